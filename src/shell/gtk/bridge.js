// The shell's script interface, injected into the top frame before any page
// script runs. Requests go to the shell's message handler, which answers each
// with { value } or { error: { kind, message } }; the shell's own messages
// (backend events, file drops) arrive through the receiver below, once the
// page said ready().
// The shell calls this function with the run's token, which every request
// carries: the handler refuses messages without it (from a subframe, say), and
// whether timing marks go to the diagnostic log.
((token, timing) => {
  const handler = window.webkit.messageHandlers.torvane;
  // Bound now, before any page script could replace the method and read the token.
  const post = handler.postMessage.bind(handler);
  // Callers receive the value, or a rejection with the error as the shell made it.
  const request = (message) =>
    post({ ...message, token }).then(
      (answer) => ("error" in answer ? Promise.reject(Object.freeze(answer.error)) : answer.value),
      // The handler answers every message it takes: it rejects only those it refuses.
      (error) => Promise.reject(Object.freeze({ kind: "refused", message: error?.message ?? String(error) })),
    );

  const listeners = new Map();
  const dropHandlers = [];
  const notify = (handlers, payload) => {
    // One failing handler must not keep the message from the others.
    for (const handle of handlers) queueMicrotask(() => handle(payload));
  };

  Object.defineProperty(window, "__torvaneShellReceive", {
    value: (message) => {
      if ("drop" in message) notify(dropHandlers, message.drop);
      else notify(listeners.get(message.event) ?? [], message.payload);
    },
  });

  // Taken with the page's clock, as milliseconds since the Unix epoch, when the page reaches
  // the moment, not when the shell gets the message.
  const mark = timing
    ? (name) => void request({ op: "mark", name, at: performance.timeOrigin + performance.now() })
    : () => {};
  mark("page start");

  const encodePath = (path) => (path.startsWith("/") ? path : `/${path}`).split("/").map(encodeURIComponent).join("/");

  Object.defineProperty(window, "torvaneShell", {
    enumerable: true,
    value: Object.freeze({
      invoke: (command, args = {}) => request({ op: "invoke", command, args }),
      listen(event, handle) {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handle);
      },
      onFileDrop(handle) {
        dropHandlers.push(handle);
      },
      fileUrl: (path) => `app://localhost/@fs${encodePath(path)}`,
      exportUrl: (id, frame) => `app://localhost/@export/${id}/${frame}`,
      openDialog: (options = {}) => request({ op: "open_dialog", options }),
      innerSize: () => request({ op: "inner_size" }),
      setInnerSize: (width, height) => request({ op: "set_inner_size", width, height }).then(() => {}),
      showInFolder: (path) => request({ op: "show_in_folder", path }).then(() => {}),
      log(message) {
        request({ op: "log", message: String(message) });
      },
      ready: () => request({ op: "ready" }),
      showing: (path, dir, scene) => request({ op: "showing", path, dir, scene }).then(() => {}),
      mark,
    }),
  });
})
