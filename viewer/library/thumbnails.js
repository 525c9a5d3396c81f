// The library's thumbnails: read from the file service's cache, or drawn offscreen one scene at a
// time by the scene's own target (the drawing path of the view and the exports) on kinds of
// their own, then kept in the cache for the next time. A thumbnail shows the first frame of
// the scene's first animation, the whole model by the scene's own "contain" fit (a Live2D
// model's by what that frame shows, a Spine skeleton's over its animation's cycle). The page
// has no WebGL off its own thread, so each step of a drawing starts just after a frame: the
// grid goes on moving meanwhile. Those in sight come first, then the rest in the library's order.
import { sceneFilePaths } from "../lists.js";
import { pictureCanvas } from "../pictures.js";
import { invoke, logError } from "../shell.js";
import { DEFAULT_VIEW } from "../state.js";

// Pixels a side: sharp on a tile of 180 layout pixels at up to 1.4 device pixels each.
export const THUMBNAIL_SIZE = 256;
// Pictures kept in the page once out of sight, the most recently shown kept: enough to scroll
// back and forth, few enough to keep the page's memory flat over thousands of scenes.
const KEPT_IN_PAGE = 300;
// The longest a library waits for its first screen's pictures before it shows.
const PREPARING_MS = 400;
// Scenes asked of the cache in one call.
const CACHE_BATCH = 500;
// What no scene before chose: a thumbnail shows a scene as it first opens.
const NOTHING_CARRIED = { animation: "", overlay: "", skins: [], hiddenAttachments: [] };

// A promise for the next turn of the event loop.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Just after the next frame, which leaves the most of a frame's time to what comes.
async function afterFrame(signal) {
  await new Promise((resolve) => requestAnimationFrame(resolve));
  await nextTask();
  signal.throwIfAborted();
}

function batches(items) {
  const parts = [];
  for (let start = 0; start < items.length; start += CACHE_BATCH) parts.push(items.slice(start, start + CACHE_BATCH));
  return parts;
}

// `kinds`: a set of kinds on surfaces of the thumbnails' own (scenes/kinds.js).
export function createThumbnails({ kinds }) {
  // Entry -> { format, picture }, the most recently shown last; and entry -> the reason a
  // scene was not drawn.
  const pictures = new Map();
  const failures = new Map();
  // Entry -> whether the cache holds its thumbnail, once asked or drawn.
  const cached = new Map();
  const reading = new Set();
  const listeners = { thumbnail: new Set(), progress: new Set() };
  // The library's scenes ({ dir, entry }) in its order, those in sight, and while it is open
  // the controller of what it started.
  let scenes = [];
  let inSight = [];
  let running;
  let drawing = false;

  const kindOf = (entry) => kinds.find((kind) => kind.accepts(entry));
  const has = (entry) => pictures.has(entry) || failures.has(entry);
  const toDraw = ({ entry }) => cached.get(entry) === false && !has(entry) && !reading.has(entry);

  function progress() {
    const missing = scenes.filter(({ entry }) => !has(entry) && cached.get(entry) !== true).length;
    for (const listener of listeners.progress) listener({ missing, total: scenes.length });
  }

  function keep(entry, thumbnail) {
    if (thumbnail.failure) {
      failures.set(entry, thumbnail.failure);
    } else {
      pictures.delete(entry);
      pictures.set(entry, thumbnail);
      const sighted = new Set(inSight.map((item) => item.entry));
      for (const old of pictures.keys()) {
        if (pictures.size <= KEPT_IN_PAGE) break;
        if (!sighted.has(old)) pictures.delete(old);
      }
    }
    for (const listener of listeners.thumbnail) listener(entry, thumbnail);
  }

  async function askCache(items) {
    if (!running) return;
    const signal = running.signal;
    for (const part of batches(items)) {
      let answers;
      try {
        answers = await invoke("thumbnails_cached", {
          scenes: part.map(({ dir, entry }) => sceneFilePaths(dir, entry)),
        });
      } catch (error) {
        logError("The thumbnail cache could not be asked:", error);
        answers = part.map(() => false);
      }
      if (signal.aborted) return;
      part.forEach(({ entry }, index) => cached.set(entry, answers[index]));
      progress();
      drawMissing();
    }
  }

  // The reads of the tiles in sight, which the cache answers before it is asked about the rest.
  let readsInSight = Promise.resolve();

  async function read(items) {
    for (const { entry } of items) reading.add(entry);
    let answers;
    try {
      answers = await invoke("read_thumbnails", { scenes: items.map(({ dir, entry }) => sceneFilePaths(dir, entry)) });
    } catch (error) {
      logError("Thumbnails could not be read from the cache:", error);
      answers = items.map(() => null);
    }
    items.forEach(({ entry }, index) => {
      reading.delete(entry);
      const thumbnail = answers[index];
      cached.set(entry, thumbnail !== null);
      if (thumbnail) keep(entry, thumbnail);
    });
    progress();
    drawMissing();
  }

  // The first frame of the scene's first animation, as a PNG.
  async function drawScene({ dir, entry }, signal) {
    const scene = kindOf(entry).createScene();
    try {
      const options = { signal, carried: NOTHING_CARRIED, fit: "contain", requestFrame() {} };
      const { details } = await scene.load(dir, entry, options);
      await afterFrame(signal);
      scene.refine?.();
      await scene.restart();
      signal.throwIfAborted();
      scene.update(0);
      const pixels = new Uint8Array(THUMBNAIL_SIZE * THUMBNAIL_SIZE * 4);
      const target = scene.target(THUMBNAIL_SIZE, THUMBNAIL_SIZE, DEFAULT_VIEW);
      try {
        target.draw(pixels);
      } finally {
        target.dispose();
      }
      await afterFrame(signal);
      return {
        format: details.format,
        picture: pictureCanvas(pixels, THUMBNAIL_SIZE, THUMBNAIL_SIZE).toDataURL("image/png"),
      };
    } finally {
      scene.dispose();
    }
  }

  async function draw(item, signal) {
    let thumbnail;
    try {
      thumbnail = await drawScene(item, signal);
    } catch (error) {
      if (signal.aborted) return;
      logError(`Thumbnail of ${item.dir + item.entry[0]} not drawn:`, error.message);
      thumbnail = { failure: error.message };
    }
    keep(item.entry, thumbnail);
    if (thumbnail.failure) return progress();
    cached.set(item.entry, true);
    progress();
    const { format, picture } = thumbnail;
    invoke("save_thumbnail", { files: sceneFilePaths(item.dir, item.entry), format, picture }).catch((error) =>
      logError("Thumbnail not kept:", error),
    );
  }

  // One scene at a time, those in sight first, while the library is open.
  async function drawMissing() {
    if (drawing || !running) return;
    drawing = true;
    const { signal } = running;
    try {
      for (;;) {
        const next = inSight.find(toDraw) ?? scenes.find(toDraw);
        if (!next || signal.aborted) return;
        await afterFrame(signal);
        await draw(next, signal);
      }
    } catch (error) {
      if (!signal.aborted) throw error;
    } finally {
      drawing = false;
      // A start after a stop may have come while the last drawing ended.
      if (running && running.signal !== signal) drawMissing();
    }
  }

  return {
    // The library's scenes, [{ dir, entry }] in its order, anew at each change: the cache is
    // asked which it holds, and the others are drawn until stop().
    start(items) {
      running ??= new AbortController();
      scenes = items;
      progress();
      const unasked = items.filter(({ entry }) => !has(entry) && !cached.has(entry));
      readsInSight.then(() => askCache(unasked));
      drawMissing();
    },

    // The scenes in sight, whose thumbnails are read first, then drawn first.
    show(items) {
      inSight = items;
      const unread = items.filter(({ entry }) => !has(entry) && !reading.has(entry) && cached.get(entry) !== false);
      if (unread.length > 0) readsInSight = read(unread);
    },

    // As show(), and resolves once the pictures of `items` the cache holds are in the page and
    // decoded, or after PREPARING_MS at the most: a frame that shows them then has them whole.
    async prepare(items) {
      this.show(items);
      const decoded = readsInSight.then(() =>
        Promise.all(
          items.flatMap(({ entry }) => {
            const picture = pictures.get(entry)?.picture;
            if (!picture) return [];
            const image = new Image();
            image.src = picture;
            return [image.decode().catch(() => {})];
          }),
        ),
      );
      await Promise.race([decoded, new Promise((resolve) => setTimeout(resolve, PREPARING_MS))]);
    },

    // The library closed: the drawing under way ends at its next step, and no other starts.
    stop() {
      running?.abort();
      running = undefined;
      inSight = [];
    },

    // { format, picture } (a PNG as a data: URL), { failure } (why it could not be drawn), or
    // undefined while the page holds neither.
    get(entry) {
      if (failures.has(entry)) return { failure: failures.get(entry) };
      return pictures.get(entry);
    },

    // The name of the entry's kind ("Spine"), until its thumbnail tells more.
    kindName: (entry) => kindOf(entry).name,

    // `listener(entry, thumbnail)` as each thumbnail arrives.
    onThumbnail: (listener) => listeners.thumbnail.add(listener),
    // `listener({ missing, total })`: the library's scenes whose thumbnails are neither in the
    // page nor in the cache, as that changes.
    onProgress: (listener) => listeners.progress.add(listener),
  };
}
