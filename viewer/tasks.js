// A promise for the next turn of the event loop, which a hidden page still gives at full speed
// (unlike its frames and timers).
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
