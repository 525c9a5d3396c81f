// The viewer's one door to the application shell. Every other module reaches
// the shell through these functions, so tests can stand a fake shell behind them.
// What the shell fails, these reject with a ShellError (errors.js), its kind and message.
//
// The shell injects a frozen global `torvaneShell` before any page script runs; its requests
// reject with the file service's error, { kind, message }:
//   invoke(command, args)        -> Promise of the JSON result
//   listen(event, handler)       backend events, handler(payload): "progress" (busy or not),
//                                "extraction" ({ path, bytesWritten, bytesTotal, entriesWritten,
//                                entriesTotal }), "saved" ({ path } of a file the program wrote),
//                                "save_failed" ({ file, reason }), "recent" (as ready's `recent`),
//                                "passed_over" ({ root, skeletons, mocs }: what a scan found but
//                                could not list or will not open, each [{ path, reason }])
//   onFileDrop(handler)          handler(paths) once per drop on the window
//   fileUrl(path)                URL under which the page can fetch a local file
//   exportUrl(id, frame)         URL to which the page POSTs frame `frame` of export `id`, its
//                                length in bytes in the header X-Body-Length: answered { frames }
//                                (accepted so far), or status 400 with { kind, message }; with
//                                `frame` "sound", a part of its sound track: answered { samples }
//   openDialog(options)          -> Promise of the chosen path, or null when cancelled;
//                                options: { directory: bool, filters: [{ name, extensions }] }
//   innerSize()                  -> Promise of { width, height } in physical pixels
//   setInnerSize(width, height)  -> Promise, resolved once the window has the new inner size
//   showInFolder(path)           -> Promise, resolved once the file manager was asked to show
//                                a file the program saved; rejects for any other path
//   log(message)                 one line on the diagnostic log (the process's standard error)
//   ready()                      the page has started; queued events and a start-up path follow.
//                                -> Promise of { opening (a path is on its way: the command
//                                line's), recent: [{ path, exists }] (the last paths opened,
//                                newest first), background (the picture last chosen, or null),
//                                restart (null, or after the page's process ended: { shown:
//                                { path, dir, scene } as showing() last told, or null; map: the
//                                scene map of that path to show it from again, or null when it
//                                is not to be shown again, the process having ended again and
//                                again) } }
//   showing(path, dir, scene)    -> Promise: the page chose scene `scene` (its stem) of directory
//                                `dir` of the map the path `path` opened into; the shell keeps
//                                it for a restart
//   mark(name)                   a timing mark on the diagnostic log, when the shell keeps them
import { ShellError } from "./errors.js";

const shell = globalThis.torvaneShell;

// A request of the shell, rejecting with a ShellError.
const request = (pending) =>
  pending.catch((error) => {
    throw new ShellError(error);
  });

export const invoke = (command, args) => request(shell.invoke(command, args));
export const listen = (event, handler) => shell.listen(event, handler);
export const onFileDrop = (handler) => shell.onFileDrop(handler);
export const convertFileSrc = (path) => shell.fileUrl(path);
export const openDialog = (options) => request(shell.openDialog(options));
export const setInnerSize = (width, height) => request(shell.setInnerSize(width, height));
export const showInFolder = (path) => request(shell.showInFolder(path));
export const signalReady = () => request(shell.ready());
export const noteShowing = (path, dir, scene) => request(shell.showing(path, dir, scene));

// Sends `body` to what `target` names of export `id`; resolves once the export service has taken it.
async function postExport(id, target, body) {
  const response = await fetch(shell.exportUrl(id, target), {
    method: "POST",
    // The service checks the length before it reads any of the body.
    headers: { "X-Body-Length": String(body.byteLength) },
    body,
  });
  if (!response.ok) throw new ShellError(await response.json());
}

// Sends frame `frame` of export `id`, raw RGBA.
export const postExportFrame = (id, frame, pixels) => postExport(id, frame, pixels);

// Sends the next part of export `id`'s sound track (a Float32Array), before its first frame.
export const postExportSound = (id, samples) => postExport(id, "sound", samples);

// Marks time the start: each moment is marked the first time the page reaches it.
const marked = new Set();
export function mark(name) {
  if (marked.has(name)) return;
  marked.add(name);
  shell.mark(name);
}

// The diagnostic log: the page console and the process's standard error. The user sees what
// the message area shows (ui/messages.js).
export function logError(...parts) {
  console.error(...parts);
  shell.log(parts.map(describe).join(" "));
}

function describe(part) {
  // The file service's errors were made there: the page's stack says nothing of them.
  if (part instanceof ShellError) return part.message;
  if (part instanceof Error) return part.stack || `${part.name}: ${part.message}`;
  if (typeof part === "string") return part;
  try {
    return JSON.stringify(part);
  } catch {
    return String(part);
  }
}
