// A PNG of the pose on show, drawn offscreen at the export's size over its background.

// Straight RGBA, rows top-down, from a target's premultiplied rows bottom-up.
function toImageData(pixels, width, height) {
  const image = new ImageData(width, height);
  const { data } = image;
  const rowBytes = width * 4;
  for (let y = 0; y < height; y++) {
    const from = (height - 1 - y) * rowBytes;
    const to = y * rowBytes;
    for (let x = 0; x < rowBytes; x += 4) {
      const alpha = pixels[from + x + 3];
      const scale = alpha === 0 ? 0 : 255 / alpha;
      for (let c = 0; c < 3; c++) data[to + x + c] = Math.min(255, Math.round(pixels[from + x + c] * scale));
      data[to + x + 3] = alpha;
    }
  }
  return image;
}

function encodePng(image) {
  const canvas = document.createElement("canvas");
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext("2d").putImageData(image, 0, 0);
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
  return encodePng(toImageData(pixels, width, height));
}
