// Pixels as the user would see them: PNG files (screenshots, saved snapshots) decoded in the
// page, and the viewer's drawing surfaces read back.

// Reads pixels and the shares of opaque and transparent pixels of a PNG by decoding it in the page.
export async function readPng(page, png, points = []) {
  return page.evaluate(
    async ({ base64, points }) => {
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
      return {
        width: bitmap.width,
        height: bitmap.height,
        colors,
        opaqueShare: opaque / pixels,
        transparentShare: transparent / pixels,
      };
    },
    { base64: Buffer.from(png).toString("base64"), points },
  );
}

export const near = (actual, expected, tolerance = 3) =>
  actual.length === expected.length && actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);

// A surface (canvas id) after the page's next frame: the share of its pixels the model draws
// (neither left transparent nor the checkerboard under it), the share drawn in colour (a model
// whose textures are gone draws black), the box around the drawn pixels (x and y in surface
// pixels), and a digest that two equal pictures share.
export function readSurface(page, id) {
  return page.evaluate(async (id) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const surface = document.getElementById(id);
    const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
    context.drawImage(surface, 0, 0);
    const { data } = context.getImageData(0, 0, surface.width, surface.height);
    // How far a pixel is from the page's checkerboard, which the surface draws under the model
    // (squares of 16 pixels, #ccc at the top left, then #fff).
    const offBackdrop = (i, x, y) => {
      const square = (Math.floor(x / 16) + Math.floor(y / 16)) % 2 === 0 ? 204 : 255;
      return Math.max(...[0, 1, 2].map((c) => Math.abs(data[i + c] - square)));
    };
    let drawn = 0;
    let coloured = 0;
    const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] === 0) continue;
      const x = (i / 4) % surface.width;
      const y = Math.floor(i / 4 / surface.width);
      const off = offBackdrop(i, x, y);
      if (off <= 2) continue;
      drawn++;
      if (Math.max(data[i], data[i + 1], data[i + 2]) > 40) coloured++;
      if (off < 16) continue;
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
    const pixels = data.length / 4;
    return {
      width: surface.width,
      height: surface.height,
      drawnShare: drawn / pixels,
      colouredShare: coloured / pixels,
      box,
      digest: Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join(""),
    };
  }, id);
}

// A surface's RGBA pixels (rows top-down) after the page's next frame.
export async function surfacePixels(page, id) {
  const base64 = await page.evaluate(async (id) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const surface = document.getElementById(id);
    const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
    context.drawImage(surface, 0, 0);
    const { data } = context.getImageData(0, 0, surface.width, surface.height);
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  }, id);
  return Buffer.from(base64, "base64");
}

// A surface's pixels as its GL context holds them after the page's next frame: premultiplied,
// rows bottom-up, as an export's frames are.
export async function surfaceFrame(page, id) {
  const pixels = await page.evaluate(async (id) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const canvas = document.getElementById(id);
    const gl = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
    const pixels = new Uint8Array(canvas.width * canvas.height * 4);
    gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    let text = "";
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return btoa(text);
  }, id);
  return Buffer.from(pixels, "base64");
}

// The sum of a picture's colour channels: darker edges give less.
export function brightness(pixels) {
  let sum = 0;
  for (let i = 0; i < pixels.length; i += 4) sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
  return sum;
}

// Pictures of a surface's regions are kept and compared in the page: sending one to the test
// at every frame would take longer than the frames. `steadyRegion` answers the picture's
// number, `changedShare` compares two of them.

// The picture of a region { x, y, width, height } of a surface once it holds still: two
// pictures `span` frames apart (a slow fade changes little from one frame to the next) that
// differ in at most `noise` of its pixels (an eye blink, say). Fails after `tries`
// pictures.
export function steadyRegion(page, id, region, { noise = 0, span = 10, tries = 100 } = {}) {
  return page.evaluate(
    async ({ id, region, noise, span, tries }) => {
      // The share of the pixels of two pictures of one size that differ by more than `by` in a channel.
      window.__changedShare ??= (a, b, by) => {
        let changed = 0;
        for (let i = 0; i < a.length; i += 4) {
          const most = Math.max(...[0, 1, 2, 3].map((channel) => Math.abs(a[i + channel] - b[i + channel])));
          if (most > by) changed++;
        }
        return changed / (a.length / 4);
      };
      window.__pictures ??= [];
      // Physics never quite come to rest: a pixel that moves by this much at most holds still.
      const STILL = 8;
      const surface = document.getElementById(id);
      const context = new OffscreenCanvas(surface.width, surface.height).getContext("2d");
      const read = async () => {
        for (let frame = 0; frame < span; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
        context.drawImage(surface, 0, 0);
        return context.getImageData(region.x, region.y, region.width, region.height).data;
      };
      let last = await read();
      for (let i = 0; i < tries; i++) {
        const next = await read();
        if (window.__changedShare(last, next, STILL) <= noise) return window.__pictures.push(next) - 1;
        last = next;
      }
      throw new Error(`the region ${JSON.stringify(region)} of ${id} never held still`);
    },
    { id, region, noise, span, tries },
  );
}

// The share of the pixels of two pictures of steadyRegion that differ as the eye sees it, by
// more than 40 in a channel.
export function changedShare(page, a, b) {
  return page.evaluate(([a, b]) => window.__changedShare(window.__pictures[a], window.__pictures[b], 40), [a, b]);
}

// The straight RGBA pixels (rows top-down) of a PNG, decoded in the page.
export async function pngPixels(page, png) {
  const base64 = await page.evaluate(async (base64) => {
    const blob = new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: "image/png" });
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  }, Buffer.from(png).toString("base64"));
  return Buffer.from(base64, "base64");
}

// The peak signal-to-noise ratio of two pictures of one size, in decibels over every channel
// (Infinity for equal ones): 40 dB and more is a difference the eye does not see.
export function psnr(a, b) {
  if (a.length !== b.length) throw new Error(`pictures of ${a.length} and ${b.length} bytes`);
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += (a[i] - b[i]) ** 2;
  return sum === 0 ? Infinity : 10 * Math.log10((255 * 255 * a.length) / sum);
}
