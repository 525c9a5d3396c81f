// A PNG of the pose on show, drawn offscreen at the export's size over its background.
import { pictureCanvas } from "../pictures.js";
import { createBackdrop } from "./backdrop.js";

function encodePng(canvas) {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("PNG encoding failed"))), "image/png"),
  );
}

// `isCurrent()` tells whether the scene is still on show once the background has loaded.
// Resolves to the PNG, or to undefined when the scene has gone meanwhile.
export async function snapshotPng(scene, { width, height, view }, background, isCurrent) {
  const backdrop = await createBackdrop(background, width, height);
  if (!isCurrent()) return undefined;
  const pixels = new Uint8Array(width * height * 4);
  const target = scene.target(width, height, view);
  try {
    target.draw(pixels);
  } finally {
    target.dispose();
  }
  backdrop.compose(pixels);
  return encodePng(pictureCanvas(pixels, width, height));
}
