// A picture from a URL (the page's background, say), decoded: resolves to the image element,
// or rejects with an Error that says the picture could not be loaded.
export async function loadPicture(url) {
  const picture = new Image();
  picture.src = url;
  try {
    await picture.decode();
  } catch {
    throw new Error("the background picture could not be loaded");
  }
  return picture;
}
