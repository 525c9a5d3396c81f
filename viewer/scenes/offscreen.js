// Offscreen targets of the scenes (see scene.js): what a GL context can draw that large, how a
// target's pixels are read back, and a target of raw WebGL for the kinds that draw with it.
import { nextTask } from "../tasks.js";

// A target's limits are the context's texture, renderbuffer and viewport limits, which a
// software renderer may set below the export's own.
export function checkTargetSize(gl, width, height) {
  const [viewportWidth, viewportHeight] = gl.getParameter(gl.MAX_VIEWPORT_DIMS);
  const side = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), gl.getParameter(gl.MAX_RENDERBUFFER_SIZE));
  const maxWidth = Math.min(side, viewportWidth);
  const maxHeight = Math.min(side, viewportHeight);
  if (width > maxWidth || height > maxHeight)
    throw new Error(`${width} × ${height} pixels is more than this system's WebGL draws (${maxWidth} × ${maxHeight})`);
}

// Once the GPU has passed `fence`, polled task by task: a frame or two later it has, as the
// next ones are drawn meanwhile.
async function passed(gl, fence) {
  while (gl.clientWaitSync(fence, 0, 0) === gl.TIMEOUT_EXPIRED) await nextTask();
  gl.deleteSync(fence);
}

// The pixels of the framebuffer bound for reading, width × height of them: read(pixels) reads
// them now; start() (WebGL 2) sets them copying into a pixel-pack buffer behind a fence and
// resolves to them, in an array of their own, once the GPU is done, so that the next frames are
// drawn meanwhile instead of waiting for each. Reads resolve in the order started. dispose()
// releases the buffers once every read started has resolved.
export function createReadback(gl, width, height) {
  const bytes = width * height * 4;
  const buffers = [];
  const free = [];
  const read = (pixels) => gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return {
    read,
    start() {
      if (!(gl instanceof WebGL2RenderingContext)) {
        const pixels = new Uint8Array(bytes);
        read(pixels);
        return Promise.resolve(pixels);
      }
      let buffer = free.pop();
      if (!buffer) {
        buffer = gl.createBuffer();
        buffers.push(buffer);
        gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buffer);
        gl.bufferData(gl.PIXEL_PACK_BUFFER, bytes, gl.STREAM_READ);
      } else {
        gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buffer);
      }
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, 0);
      gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
      const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
      gl.flush();
      return passed(gl, fence).then(() => {
        const pixels = new Uint8Array(bytes);
        gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buffer);
        gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, pixels);
        gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
        free.push(buffer);
        return pixels;
      });
    },
    dispose: () => buffers.forEach((buffer) => gl.deleteBuffer(buffer)),
  };
}

function createFramebuffer(gl, attach) {
  const framebuffer = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  attach();
  const complete = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  return { framebuffer, complete };
}

// A framebuffer of width × height into which `draw()` draws, with as many samples a pixel as
// the context's own drawing buffer (WebGL 2), so that edges come out as on screen. Its draw
// reads the result as targets give it: rows bottom-up, as drawn.
export function createFramebufferTarget(gl, width, height, draw) {
  checkTargetSize(gl, width, height);
  const released = [];
  const texture = gl.createTexture();
  released.push(() => gl.deleteTexture(texture));
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
  gl.bindTexture(gl.TEXTURE_2D, null);
  const resolved = createFramebuffer(gl, () =>
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0),
  );
  released.push(() => gl.deleteFramebuffer(resolved.framebuffer));
  const samples = gl instanceof WebGL2RenderingContext ? gl.getParameter(gl.SAMPLES) : 0;
  let sampled;
  if (samples > 0) {
    const renderbuffer = gl.createRenderbuffer();
    released.push(() => gl.deleteRenderbuffer(renderbuffer));
    gl.bindRenderbuffer(gl.RENDERBUFFER, renderbuffer);
    gl.renderbufferStorageMultisample(gl.RENDERBUFFER, samples, gl.RGBA8, width, height);
    gl.bindRenderbuffer(gl.RENDERBUFFER, null);
    sampled = createFramebuffer(gl, () =>
      gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, renderbuffer),
    );
    released.push(() => gl.deleteFramebuffer(sampled.framebuffer));
  }
  const readback = createReadback(gl, width, height);
  released.push(readback.dispose);
  const dispose = () => released.forEach((release) => release());
  if (!resolved.complete || (sampled && !sampled.complete)) {
    dispose();
    throw new Error(`${width} × ${height} pixels cannot be drawn offscreen here`);
  }
  // Draws the pose and reads the result through `take()`.
  function drawAndRead(take) {
    try {
      gl.bindFramebuffer(gl.FRAMEBUFFER, (sampled ?? resolved).framebuffer);
      draw();
      if (sampled) {
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, sampled.framebuffer);
        gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, resolved.framebuffer);
        gl.blitFramebuffer(0, 0, width, height, 0, 0, width, height, gl.COLOR_BUFFER_BIT, gl.NEAREST);
        gl.bindFramebuffer(gl.FRAMEBUFFER, resolved.framebuffer);
      }
      return take();
    } finally {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    }
  }
  return {
    draw: (pixels) => drawAndRead(() => readback.read(pixels)),
    capture: () => drawAndRead(readback.start),
    dispose,
  };
}
