// Offscreen targets of the scenes (see scene.js): what a GL context can draw that large, and a
// target of raw WebGL for the kinds that draw with it.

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
  const dispose = () => released.forEach((release) => release());
  if (!resolved.complete || (sampled && !sampled.complete)) {
    dispose();
    throw new Error(`${width} × ${height} pixels cannot be drawn offscreen here`);
  }
  return {
    draw(pixels) {
      try {
        gl.bindFramebuffer(gl.FRAMEBUFFER, (sampled ?? resolved).framebuffer);
        draw();
        if (sampled) {
          gl.bindFramebuffer(gl.READ_FRAMEBUFFER, sampled.framebuffer);
          gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, resolved.framebuffer);
          gl.blitFramebuffer(0, 0, width, height, 0, 0, width, height, gl.COLOR_BUFFER_BIT, gl.NEAREST);
          gl.bindFramebuffer(gl.FRAMEBUFFER, resolved.framebuffer);
        }
        gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      } finally {
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      }
    },
    dispose,
  };
}
