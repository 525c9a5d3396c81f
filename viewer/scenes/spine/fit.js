// The box a Spine skeleton is fitted by: what it draws over the animation on show, from poses
// sampled across its cycle as the official player samples them, and the box that fills a
// surface of it: the whole, or the body alone where attachments far from it (a crosshair, an
// effect flung away) would draw the body smaller than half the surface.
import { PHYSICS_RESET, PHYSICS_UPDATE } from "./physics.js";

// Poses sampled over a cycle.
const SAMPLES = 100;
// An attachment nearer to the body than this share of the body's larger side is part of it.
const REACH = 0.5;
// The body keeps at least this share of the surface, on its limiting side.
const LEAST_BODY_SHARE = 0.5;

const area = (box) => (box.right - box.left) * (box.top - box.bottom);

function union(a, b) {
  if (!a) return b;
  return {
    left: Math.min(a.left, b.left),
    bottom: Math.min(a.bottom, b.bottom),
    right: Math.max(a.right, b.right),
    top: Math.max(a.top, b.top),
  };
}

// The distance between two boxes along the axis they lie furthest apart on; 0 when they meet.
function gap(a, b) {
  return Math.max(0, a.left - b.right, b.left - a.right, a.bottom - b.top, b.bottom - a.top);
}

// The box of each slot that draws in the skeleton's pose, as getBounds reads it one slot at a
// time: every runtime version reads the slots of the draw order (an array up to 4.2, 4.3's in
// the applied pose of its own), and leaves a slot without an attachment out. A slot made
// transparent draws nothing.
function slotBoxes(spine, skeleton) {
  const offset = new spine.Vector2();
  const size = new spine.Vector2();
  const temp = [];
  const [holder, key] = Array.isArray(skeleton.drawOrder)
    ? [skeleton, "drawOrder"]
    : [skeleton.drawOrder, "appliedPose"];
  const order = holder[key];
  const boxes = [];
  try {
    for (const slot of order) {
      if ((slot.appliedPose ?? slot).color?.a === 0) continue;
      holder[key] = [slot];
      skeleton.getBounds(offset, size, temp);
      if (![offset.x, offset.y, size.x, size.y].every(Number.isFinite) || (size.x <= 0 && size.y <= 0)) continue;
      boxes.push({ left: offset.x, bottom: offset.y, right: offset.x + size.x, top: offset.y + size.y });
    }
  } finally {
    holder[key] = order;
  }
  return boxes;
}

// The body of one pose: the largest attachment's box, grown by every attachment within reach
// of what it has grown to.
function bodyOf(boxes) {
  let body = boxes.reduce((largest, box) => (area(box) > area(largest) ? box : largest));
  let rest = boxes.filter((box) => box !== body);
  for (;;) {
    const reach = REACH * Math.max(body.right - body.left, body.top - body.bottom);
    const near = rest.filter((box) => gap(box, body) <= reach);
    if (near.length === 0) return body;
    body = near.reduce(union, body);
    rest = rest.filter((box) => !near.includes(box));
  }
}

const asBox = ({ left, bottom, right, top }) => ({ x: left, y: bottom, width: right - left, height: top - bottom });

// What `skeleton` draws with its skin over the animations named by track (`names`, "" for
// none), sampled on a skeleton of its own so that the pose on show and its physics stay as
// they are: { whole, body }, each { x, y, width, height }; undefined when it draws nothing.
// 4.2's physics run from rest in the first pose on through the samples.
export function animationBounds(spine, skeleton, names) {
  const probe = new spine.Skeleton(skeleton.data);
  probe.setSkin(skeleton.skin);
  const state = new spine.AnimationState(new spine.AnimationStateData(skeleton.data));
  const entries = names.flatMap((name, track) =>
    name && skeleton.data.findAnimation(name) ? [state.setAnimation(track, name, true)] : [],
  );
  const duration = Math.max(0, ...entries.map((entry) => entry.animationEnd - entry.animationStart));
  const samples = duration > 0 ? SAMPLES : 1;
  let whole;
  let body;
  for (let sample = 0; sample < samples; sample++) {
    probe.setToSetupPose();
    for (const entry of entries) entry.trackTime = (duration * sample) / samples;
    state.apply(probe);
    if (sample > 0) probe.update?.(duration / samples);
    probe.updateWorldTransform(sample === 0 ? PHYSICS_RESET : PHYSICS_UPDATE);
    const boxes = slotBoxes(spine, probe);
    if (boxes.length === 0) continue;
    whole = boxes.reduce(union, whole);
    body = union(body, bodyOf(boxes));
  }
  return whole && { whole: asBox(whole), body: asBox(body) };
}

// The box that fills a surface of `width` × `height` at scale 1: the whole of what the
// animation draws (`bounds`), unless the body would then fill less than half the surface on
// its limiting side, when the body alone. With nothing drawn the view would not be finite:
// the exported skeleton size of `data` stands in (placed by its x, y where the format keeps
// them, else centred on the origin), or a unit box about the origin.
export function framedBox(bounds, data, width, height) {
  if (bounds) {
    const { whole, body } = bounds;
    const scale = Math.min(width / whole.width, height / whole.height);
    const bodyShare = Math.max((body.width * scale) / width, (body.height * scale) / height);
    return bodyShare < LEAST_BODY_SHARE ? body : whole;
  }
  const { x, y, width: dataWidth, height: dataHeight } = data;
  if (dataWidth > 0 && dataHeight > 0) {
    return {
      x: Number.isFinite(x) ? x : -dataWidth / 2,
      y: Number.isFinite(y) ? y : -dataHeight / 2,
      width: dataWidth,
      height: dataHeight,
    };
  }
  return { x: -0.5, y: -0.5, width: 1, height: 1 };
}
