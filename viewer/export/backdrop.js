// What an export draws under the model (scenes/backdrop.js) for the background it was given,
// { color, imageUrl } (plan.js): a picture stretched over the whole frame, a colour, or
// nothing (undefined), which keeps the export's transparency.
import { loadPicture } from "../picture.js";

export async function exportBackdrop({ color, imageUrl }) {
  if (imageUrl) return { picture: await loadPicture(imageUrl), fit: "stretch" };
  if (color) return { color };
  return undefined;
}
