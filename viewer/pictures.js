// A target's pixels (scenes/scene.js: RGBA, rows bottom-up, colour premultiplied by alpha) as a
// picture on a canvas of its own: straight alpha, rows top-down, as pictures keep them.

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

export function pictureCanvas(pixels, width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  canvas.getContext("2d").putImageData(toImageData(pixels, width, height), 0, 0);
  return canvas;
}
