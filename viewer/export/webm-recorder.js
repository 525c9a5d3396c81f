// A WebM/VP8 recorder of a canvas for hosts whose MediaRecorder cannot write WebM but
// that have WebCodecs (WebKitGTK with GStreamer 1.22). It takes MediaRecorder's shape:
// start(), stop(), state, and the ondataavailable / onstop / onerror callbacks.
//
// Frames are taken when the caller asks (captureFrame, once per display frame) and are
// stamped with the animation time they show, counted from the start of the recording,
// not with the wall clock: a slow or dropped display frame then lengthens the previous
// frame instead of speeding up or shortening the video. The first frame opens the video at 0.
import { ArrayBufferTarget, Muxer } from "../vendor/webm-muxer/webm-muxer.mjs";

const KEY_FRAME_INTERVAL = 120;
// Frames waiting for the encoder beyond this are skipped, so a slow encoder cannot
// pile up frames without bound; the timestamps keep the video's speed.
const MAX_QUEUED_FRAMES = 8;

let mediaStackPrimed = false;

// WebKitGTK: the first VideoEncoder.isConfigSupported of a fresh web process crashes it
// unless GStreamer is already set up, which this query does.
function primeMediaStack() {
  if (mediaStackPrimed) return;
  mediaStackPrimed = true;
  globalThis.MediaRecorder?.isTypeSupported("video/mp4");
}

function encoderConfig(width, height, bitrate, framerate) {
  return { codec: "vp8", width, height, bitrate, framerate };
}

export async function canRecordWithWebCodecs(width, height, bitrate, framerate) {
  if (typeof VideoEncoder === "undefined" || typeof VideoFrame === "undefined") return false;
  primeMediaStack();
  try {
    const { supported } = await VideoEncoder.isConfigSupported(encoderConfig(width, height, bitrate, framerate));
    return supported === true;
  } catch {
    return false;
  }
}

export class WebCodecsRecorder {
  state = "inactive";
  ondataavailable = null;
  onstop = null;
  onerror = null;

  #canvas;
  #width;
  #height;
  #bitrate;
  #framerate;
  #encoder;
  #muxer;
  #frameCount = 0;
  // The video's own clock and the animation time last seen, in seconds.
  #videoTime = 0;
  #lastAnimationTime = 0;
  #lastStamp = -1;
  #failed = false;
  // WebKit makes the frame of a WebGL canvas upside down; that of a 2D copy comes out
  // upright in every engine, so frames are taken from a copy.
  #upright;

  constructor(canvas, { bitrate, frameRate }) {
    this.#canvas = canvas;
    this.#width = canvas.width;
    this.#height = canvas.height;
    this.#bitrate = bitrate;
    this.#framerate = frameRate;
  }

  start() {
    if (this.state !== "inactive") throw new DOMException("The recorder is already recording.", "InvalidStateError");
    this.#muxer = new Muxer({
      target: new ArrayBufferTarget(),
      video: { codec: "V_VP8", width: this.#width, height: this.#height, frameRate: this.#framerate },
    });
    this.#encoder = new VideoEncoder({
      output: (chunk, meta) => this.#mux(chunk, meta),
      error: (error) => this.#fail(error),
    });
    this.#encoder.configure(encoderConfig(this.#width, this.#height, this.#bitrate, this.#framerate));
    this.state = "recording";
  }

  // Encodes the canvas as it is now, showing `animationTime` seconds of animation since
  // the start. The video time follows the animation's advance; a clock that goes back
  // (an animation started again) carries on from where the video is.
  captureFrame(animationTime) {
    if (this.state !== "recording") return;
    const last = this.#lastAnimationTime;
    this.#videoTime += animationTime >= last ? animationTime - last : animationTime;
    this.#lastAnimationTime = animationTime;
    const stamp = this.#frameCount === 0 ? 0 : Math.round(this.#videoTime * 1e6);
    // Nothing new to show, or the encoder is behind.
    if (stamp <= this.#lastStamp || this.#encoder.encodeQueueSize > MAX_QUEUED_FRAMES) return;
    this.#encode(stamp);
  }

  // The caller stops in the frame step of its last capture, so that frame is still on the
  // canvas. If it was not encoded (skipped for a busy encoder, or it was the first and so
  // stamped 0), it goes in now at the time it shows: the video keeps the recording's length.
  async stop() {
    if (this.state !== "recording") return;
    const end = Math.round(this.#videoTime * 1e6);
    if (this.#frameCount > 0 && end > this.#lastStamp) this.#encode(end);
    if (this.#failed) return;
    this.state = "stopping";
    try {
      await this.#encoder.flush();
      if (this.#failed) return;
      this.#encoder.close();
      this.#muxer.finalize();
    } catch (error) {
      this.#fail(error);
      return;
    }
    this.state = "inactive";
    const data = this.#frameCount > 0 ? new Blob([this.#muxer.target.buffer], { type: "video/webm" }) : new Blob([]);
    this.ondataavailable?.({ data });
    this.onstop?.();
  }

  #encode(stamp) {
    this.#lastStamp = stamp;
    let frame;
    try {
      this.#upright ??= new OffscreenCanvas(this.#width, this.#height).getContext("2d");
      this.#upright.clearRect(0, 0, this.#width, this.#height);
      this.#upright.drawImage(this.#canvas, 0, 0);
      frame = new VideoFrame(this.#upright.canvas, { timestamp: stamp });
      this.#encoder.encode(frame, { keyFrame: this.#frameCount % KEY_FRAME_INTERVAL === 0 });
      this.#frameCount++;
    } catch (error) {
      this.#fail(error);
    } finally {
      frame?.close();
    }
  }

  #mux(chunk, meta) {
    if (this.#failed) return;
    try {
      this.#muxer.addVideoChunk(chunk, meta);
    } catch (error) {
      this.#fail(error);
    }
  }

  // The first failure ends the recording; no data and no stop notification follow it.
  #fail(error) {
    if (this.#failed) return;
    this.#failed = true;
    this.state = "inactive";
    if (this.#encoder?.state === "configured") this.#encoder.close();
    this.onerror?.({ error });
  }
}
