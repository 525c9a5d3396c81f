// The box a Spine skeleton is fitted by: what it draws in its pose, in its setup pose, or the
// size the export gives where it draws nothing.
import { PHYSICS_UPDATE } from "./physics.js";

// The box { x, y, width, height } around what a skeleton draws in its pose; undefined when
// it draws nothing (an empty skin, say).
export function drawnBounds(spine, skeleton) {
  const offset = new spine.Vector2();
  const size = new spine.Vector2();
  skeleton.getBounds(offset, size, []);
  const box = { x: offset.x, y: offset.y, width: size.x, height: size.y };
  const usable = Object.values(box).every(Number.isFinite) && (box.width > 0 || box.height > 0);
  return usable ? box : undefined;
}

// The setup pose's box with the skeleton's skin, on a skeleton of its own, so that the pose
// on show and its physics stay as they are.
export function setupPoseBounds(spine, skeleton) {
  const probe = new spine.Skeleton(skeleton.data);
  probe.setSkin(skeleton.skin);
  probe.setToSetupPose();
  probe.updateWorldTransform(PHYSICS_UPDATE);
  return drawnBounds(spine, probe);
}

// The box that fits the surface: the one around the given boxes. With none the view would
// not be finite: the exported skeleton size stands in (placed by its x, y where the format
// keeps them, else centred on the origin), or a unit box about the origin.
export function fitBox({ data }, boxes) {
  const drawn = boxes.filter(Boolean);
  if (drawn.length > 0) {
    const left = Math.min(...drawn.map((box) => box.x));
    const bottom = Math.min(...drawn.map((box) => box.y));
    const right = Math.max(...drawn.map((box) => box.x + box.width));
    const top = Math.max(...drawn.map((box) => box.y + box.height));
    return { x: left, y: bottom, width: right - left, height: top - bottom };
  }
  const { x, y, width, height } = data;
  if (width > 0 && height > 0) {
    return { x: Number.isFinite(x) ? x : -width / 2, y: Number.isFinite(y) ? y : -height / 2, width, height };
  }
  return { x: -0.5, y: -0.5, width: 1, height: 1 };
}
