// The background drawn into a scene's GL surface or offscreen target before the model, so that
// the model's blending takes it as its runtime means: an additive or screen slot adds its light
// to what lies under it, on screen and in an opaque export alike. Colour comes out
// premultiplied, as the models draw.
//
// A background is { color: "#rrggbb" }, { checkerboard: true } (the page's own: squares of 16
// pixels, #ccc at the top left, then #fff), { picture, fit } (a decoded image, premultiplied as
// it goes up; fit "cover" scales it to cover the frame, centred, as the page shows a picture, and
// "stretch" stretches it over the frame), or undefined: nothing, the frame stays transparent.
// The drawing leaves the GL state as it found it, so the runtimes' own state tracking holds.

const VERTEX = `
attribute vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }`;

// A pixel's centre (x.5) needs more than a medium float's 11 bits past 1024 pixels.
const FRAGMENT = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform bool checkerboard;
uniform vec2 size;
uniform sampler2D picture;
// The part of the picture on show: its top left corner and size, in texture coordinates.
uniform vec4 crop;
void main() {
  vec2 fromTop = vec2(gl_FragCoord.x, size.y - gl_FragCoord.y);
  if (checkerboard) {
    vec2 square = floor(fromTop / 16.0);
    gl_FragColor = vec4(vec3(mod(square.x + square.y, 2.0) < 0.5 ? 0.8 : 1.0), 1.0);
  } else {
    gl_FragColor = texture2D(picture, crop.xy + fromTop / size * crop.zw);
  }
}`;

// One triangle over the whole frame.
const TRIANGLE = new Float32Array([-1, -1, 3, -1, -1, 3]);

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  return shader;
}

function colorChannels(color) {
  return [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16) / 255);
}

// The part of a `pictureWidth` × `pictureHeight` picture that covers `width` × `height`, centred.
function coverCrop(pictureWidth, pictureHeight, width, height) {
  const scale = Math.max(width / pictureWidth, height / pictureHeight);
  const shownWidth = width / (pictureWidth * scale);
  const shownHeight = height / (pictureHeight * scale);
  return [(1 - shownWidth) / 2, (1 - shownHeight) / 2, shownWidth, shownHeight];
}

// Draws backgrounds on `gl`, into whatever framebuffer is bound, over its viewport.
export function createBackdrop(gl) {
  let program;
  let buffer;
  let vertexArray;
  let locations;
  // The picture on the context, and the image it came from.
  let texture;
  let uploaded;

  function prepare() {
    if (program) return;
    program = gl.createProgram();
    const shaders = [compile(gl, gl.VERTEX_SHADER, VERTEX), compile(gl, gl.FRAGMENT_SHADER, FRAGMENT)];
    for (const shader of shaders) gl.attachShader(program, shader);
    gl.bindAttribLocation(program, 0, "position");
    gl.linkProgram(program);
    for (const shader of shaders) gl.deleteShader(shader);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error(`the background cannot be drawn: ${gl.getProgramInfoLog(program)}`);
    locations = Object.fromEntries(
      ["checkerboard", "size", "picture", "crop"].map((name) => [name, gl.getUniformLocation(program, name)]),
    );
    buffer = gl.createBuffer();
    const previous = gl.getParameter(gl.ARRAY_BUFFER_BINDING);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, TRIANGLE, gl.STATIC_DRAW);
    gl.bindBuffer(gl.ARRAY_BUFFER, previous);
  }

  // The picture on texture unit 0, uploaded premultiplied the first time it is drawn.
  function bindPicture(picture) {
    if (uploaded !== picture) {
      texture ??= gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      const flip = gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL);
      const premultiply = gl.getParameter(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flip);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, premultiply);
      for (const wrap of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T])
        gl.texParameteri(gl.TEXTURE_2D, wrap, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      uploaded = picture;
    } else {
      gl.bindTexture(gl.TEXTURE_2D, texture);
    }
  }

  // The triangle with the program, the state it changes put back after.
  function drawTriangle(setUniforms) {
    prepare();
    const saved = {
      program: gl.getParameter(gl.CURRENT_PROGRAM),
      buffer: gl.getParameter(gl.ARRAY_BUFFER_BINDING),
      unit: gl.getParameter(gl.ACTIVE_TEXTURE),
      blend: gl.isEnabled(gl.BLEND),
      vertexArray: gl.createVertexArray ? gl.getParameter(gl.VERTEX_ARRAY_BINDING) : undefined,
    };
    gl.activeTexture(gl.TEXTURE0);
    const savedTexture = gl.getParameter(gl.TEXTURE_BINDING_2D);
    gl.useProgram(program);
    gl.disable(gl.BLEND);
    if (gl.createVertexArray) {
      vertexArray ??= gl.createVertexArray();
      gl.bindVertexArray(vertexArray);
    }
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    setUniforms();
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    if (gl.createVertexArray) gl.bindVertexArray(saved.vertexArray);
    else gl.disableVertexAttribArray(0);
    gl.bindBuffer(gl.ARRAY_BUFFER, saved.buffer);
    gl.bindTexture(gl.TEXTURE_2D, savedTexture);
    gl.activeTexture(saved.unit);
    if (saved.blend) gl.enable(gl.BLEND);
    gl.useProgram(saved.program);
  }

  return {
    // Over a frame of `width` × `height` pixels.
    draw(background, width, height) {
      if (!background) return;
      if (background.color) {
        const clear = gl.getParameter(gl.COLOR_CLEAR_VALUE);
        gl.clearColor(...colorChannels(background.color), 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        gl.clearColor(...clear);
        return;
      }
      const { picture, fit } = background;
      drawTriangle(() => {
        gl.uniform2f(locations.size, width, height);
        gl.uniform1i(locations.checkerboard, picture ? 0 : 1);
        if (!picture) return;
        bindPicture(picture);
        gl.uniform1i(locations.picture, 0);
        const [pictureWidth, pictureHeight] = [
          picture.naturalWidth ?? picture.width,
          picture.naturalHeight ?? picture.height,
        ];
        const crop = fit === "cover" ? coverCrop(pictureWidth, pictureHeight, width, height) : [0, 0, 1, 1];
        gl.uniform4f(locations.crop, ...crop);
      });
    },

    // Releases what it made on the context.
    dispose() {
      for (const [object, remove] of [
        [program, "deleteProgram"],
        [buffer, "deleteBuffer"],
        [texture, "deleteTexture"],
        [vertexArray, "deleteVertexArray"],
      ])
        if (object) gl[remove](object);
      program = buffer = texture = vertexArray = uploaded = undefined;
    },
  };
}
