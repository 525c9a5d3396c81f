// Local files as the file service gives them, and in words that name the file what is wrong
// when it gives one not: it answers 404 for a file that is missing, 422 with the reason for
// a picture that does not decode, and 403 for a path it gives the page no file from.
import { convertFileSrc } from "./shell.js";

// `path →` the response of the file the service gives; rejects with why it gives none.
// `namedBy` is the path of the file that names it ("hero.atlas" for its page).
export async function readLocalFile(path, namedBy) {
  let response;
  try {
    response = await fetch(convertFileSrc(path));
  } catch (error) {
    throw new Error(`${path} could not be read: ${error.message}`);
  }
  if (!response.ok) throw new Error(await reasonOf(response, path, namedBy));
  return response;
}

// Why the service gives no `path`, which a runtime failed to load (runtimes tell no reason:
// "Couldn't load image", "Network error."); undefined when it gives it, and the runtime
// failed on what it holds.
export async function whyNotGiven(path, namedBy) {
  const response = await fetch(convertFileSrc(path)).catch(() => undefined);
  if (!response) return `${path} could not be read`;
  if (response.ok) {
    response.body?.cancel();
    return undefined;
  }
  return reasonOf(response, path, namedBy);
}

async function reasonOf(response, path, namedBy) {
  const text = await response.text().catch(() => "");
  switch (response.status) {
    case 404:
      return namedBy ? `${path} is missing beside ${namedBy}` : `${path} is missing`;
    case 422:
      return `${path} could not be read as a picture: ${text}`;
    case 403:
      return `${path} is not given to the viewer: only a model's files inside the opened folders are`;
    default:
      return `${path} could not be read: ${text || `status ${response.status}`}`;
  }
}

// The value of the JSON `text`, of the file `what` names; a text that does not parse throws
// invalidJson().
export async function parseJson(text, what) {
  try {
    return JSON.parse(text);
  } catch (error) {
    throw await invalidJson(text, error, what);
  }
}

// The error of JSON.parse on `text`, naming the line where it goes wrong, which the engine's
// own message does not. Only then is the parser that knows positions loaded.
export async function invalidJson(text, error, what) {
  return new Error(`${what} is not valid JSON${await errorLine(text)} (${error.message})`);
}

async function errorLine(text) {
  try {
    const { parse } = await import("/vendor/momoa/momoa.js");
    parse(text);
  } catch (error) {
    if (Number.isInteger(error.line)) return ` at line ${error.line}`;
  }
  // Nested too deep for that parser to follow.
  return "";
}
