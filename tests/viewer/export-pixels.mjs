// Reads pixels of a PNG (a screenshot or a saved snapshot) by decoding it in the page.
export async function readPng(page, png, points = []) {
  return page.evaluate(async ({ base64, points }) => {
    const blob = await (await fetch(`data:image/png;base64,${base64}`)).blob();
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const colors = points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]);
    return { width: bitmap.width, height: bitmap.height, colors };
  }, { base64: Buffer.from(png).toString("base64"), points });
}

export const near = (actual, expected, tolerance = 3) =>
  actual.length === expected.length && actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
