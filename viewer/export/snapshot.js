// A PNG of the pose on show, drawn offscreen at the export's size over its background.
import { pictureCanvas } from "../pictures.js";

function encodePng(canvas) {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("PNG encoding failed"))), "image/png"),
  );
}

// The PNG of the scene's pose over `background` (export/backdrop.js).
export async function snapshotPng(scene, { width, height, view }, background) {
  const pixels = new Uint8Array(width * height * 4);
  const target = scene.target(width, height, view, background);
  try {
    target.draw(pixels);
  } finally {
    target.dispose();
  }
  return encodePng(pictureCanvas(pixels, width, height));
}
