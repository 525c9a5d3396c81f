// Failures as the page tells them. The file service answers a request it could not do with
// { kind, message }: the page decides by the kind and shows the message.

// A request the file service failed: `kind` is "failed", "cancelled", "not-found", "refused",
// "damaged", "unsupported" or "invalid".
export class ShellError extends Error {
  constructor({ kind, message }) {
    super(message);
    this.name = "ShellError";
    this.kind = kind;
  }
}

// The one line a failure shows, whatever was thrown: an Error's message (or that of an object
// that carries one, as the display layers' events do), else the thrown value as text.
export function messageOf(reason) {
  return typeof reason?.message === "string" ? reason.message : String(reason);
}
