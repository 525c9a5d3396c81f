// The background of exported pictures, laid under the model's pixels: nothing (they keep
// their transparency), a colour, or a picture stretched over the whole frame. Pixels are
// RGBA with rows bottom-up and colour premultiplied by alpha, as a target draws them.

// under[a][v]: what a background value v adds under a pixel of alpha a, v × (255 − a) / 255, rounded.
const under = Array.from({ length: 256 }, (_, alpha) =>
  Uint8Array.from({ length: 256 }, (_, value) => Math.round((value * (255 - alpha)) / 255)),
);

function loadPicture(url) {
  return new Promise((resolve, reject) => {
    const picture = new Image();
    picture.onload = () => resolve(picture);
    picture.onerror = () => reject(new Error("the background picture could not be loaded"));
    picture.src = url;
  });
}

// The picture stretched over width × height, rows bottom-up, premultiplied.
async function pictureLayer(url, width, height) {
  const picture = await loadPicture(url);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.translate(0, height);
  context.scale(1, -1);
  context.drawImage(picture, 0, 0, width, height);
  const { data } = context.getImageData(0, 0, width, height);
  for (let i = 0; i < data.length; i += 4) {
    const alpha = data[i + 3];
    for (let c = i; c < i + 3; c++) data[c] = Math.round((data[c] * alpha) / 255);
  }
  return data;
}

const saturating = (pixels) => new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.length);

function colorChannels(color) {
  return [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16));
}

// `background`: { color: "#rrggbb" or "", imageUrl: URL or "" }; the picture wins. Resolves to
// { opaque, compose(pixels) }: opaque when something covers the whole frame.
export async function createBackdrop({ color, imageUrl }, width, height) {
  if (imageUrl) {
    const layer = await pictureLayer(imageUrl, width, height);
    return {
      opaque: true,
      compose(frame) {
        const pixels = saturating(frame);
        for (let i = 0; i < pixels.length; i += 4) {
          const add = under[pixels[i + 3]];
          pixels[i] += add[layer[i]];
          pixels[i + 1] += add[layer[i + 1]];
          pixels[i + 2] += add[layer[i + 2]];
          pixels[i + 3] += add[layer[i + 3]];
        }
      },
    };
  }
  if (color) {
    const [red, green, blue] = colorChannels(color).map((value) => under.map((add) => add[value]));
    return {
      opaque: true,
      compose(frame) {
        const pixels = saturating(frame);
        for (let i = 0; i < pixels.length; i += 4) {
          const alpha = pixels[i + 3];
          pixels[i] += red[alpha];
          pixels[i + 1] += green[alpha];
          pixels[i + 2] += blue[alpha];
          pixels[i + 3] = 255;
        }
      },
    };
  }
  return { opaque: false, compose() {} };
}
