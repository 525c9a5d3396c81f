// "Only the newest request counts", written once. Each call of the function that
// newestOnly() returns starts a request and aborts the one before, so a request whose
// answer arrives late sees from its signal that it has been overtaken.
export function newestOnly() {
  let controller = new AbortController();
  return () => {
    controller.abort();
    controller = new AbortController();
    return controller.signal;
  };
}
