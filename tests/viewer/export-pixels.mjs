// Reads pixels and the shares of opaque and transparent pixels of a PNG (a screenshot or a saved snapshot) by decoding it in the page.
export async function readPng(page, png, points = []) {
  return page.evaluate(async ({ base64, points }) => {
    // Decoded here rather than fetched as a data: URL, which the page's policy refuses.
    const blob = new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: "image/png" });
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const colors = points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    let opaque = 0;
    let transparent = 0;
    for (let i = 3; i < data.length; i += 4) {
      if (data[i] === 255) opaque++;
      else if (data[i] === 0) transparent++;
    }
    const pixels = data.length / 4;
    return { width: bitmap.width, height: bitmap.height, colors, opaqueShare: opaque / pixels, transparentShare: transparent / pixels };
  }, { base64: Buffer.from(png).toString("base64"), points });
}

export const near = (actual, expected, tolerance = 3) =>
  actual.length === expected.length && actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
