// A page with one Spine runtime and nothing of the viewer: a skeleton loaded, posed and drawn as
// the runtime's own examples do, to hold the viewer's drawing against (frame-match test).
// Imported by tests/viewer/spine-plain.html; each runtime is run the way its build is served.

// The runtime's namespace: the 3.x builds keep their GL classes under `webgl`.
async function runtime(version) {
  const { default: build } = await import(`/vendor/spine/${version}/spine-webgl.mjs`);
  const spine = build.call({}, XMLHttpRequest, Image);
  return { ...spine, ...spine.webgl };
}

async function load(spine, gl, { skeleton, atlas, binary }) {
  const assets = new spine.AssetManager(gl);
  if (binary) assets.loadBinary(skeleton);
  else assets.loadText(skeleton);
  assets.loadTextureAtlas(atlas);
  while (!assets.isLoadingComplete()) await new Promise((resolve) => setTimeout(resolve));
  const failures = Object.values(assets.errors ?? {});
  if (failures.length > 0) throw new Error(failures.join("; "));
  const loader = new spine.AtlasAttachmentLoader(assets.get(atlas));
  const reader = binary ? new spine.SkeletonBinary(loader) : new spine.SkeletonJson(loader);
  return reader.readSkeletonData(assets.get(skeleton));
}

// The pose of `animation` after `steps` steps of `seconds`, with the skin `skin` (the default
// skin alone without), drawn into a `width` × `height` canvas through `projection` (the 16
// values of a matrix). Resolves to the canvas's pixels, base64, rows top-down.
export async function drawPlain({ version, files, skin, animation, steps, seconds, width, height, projection }) {
  const spine = await runtime(version);
  const canvas = Object.assign(document.createElement("canvas"), { width, height });
  const options = { alpha: true, preserveDrawingBuffer: true };
  const gl = canvas.getContext("webgl2", options) ?? canvas.getContext("webgl", options);
  const data = await load(spine, gl, files);
  const skeleton = new spine.Skeleton(data);
  if (skin) skeleton.setSkinByName(skin);
  const state = new spine.AnimationState(new spine.AnimationStateData(data));
  state.setAnimation(0, animation, true);
  const physics = spine.Physics?.update;
  state.apply(skeleton);
  skeleton.updateWorldTransform(spine.Physics?.reset);
  for (let i = 0; i < steps; i++) {
    state.update(seconds);
    state.apply(skeleton);
    skeleton.update?.(seconds);
    skeleton.updateWorldTransform(physics);
  }

  const mvp = new spine.Matrix4();
  mvp.set(projection);

  const context = new spine.ManagedWebGLRenderingContext(gl);
  const shader = spine.Shader.newTwoColoredTextured(context);
  const batcher = new spine.PolygonBatcher(context);
  const renderer = new spine.SkeletonRenderer(context);
  gl.viewport(0, 0, width, height);
  gl.clearColor(0, 0, 0, 0);
  gl.clear(gl.COLOR_BUFFER_BIT);
  shader.bind();
  shader.setUniformi(spine.Shader.SAMPLER, 0);
  shader.setUniform4x4f(spine.Shader.MVP_MATRIX, mvp.values);
  batcher.begin(shader);
  renderer.draw(batcher, skeleton);
  batcher.end();
  shader.unbind();
  return pixelsOf(canvas);
}

export function pixelsOf(canvas) {
  const context = new OffscreenCanvas(canvas.width, canvas.height).getContext("2d");
  context.drawImage(canvas, 0, 0);
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  let text = "";
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
  return btoa(text);
}
