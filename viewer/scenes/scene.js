// The Scene contract that every kind of scene implements, and the switcher, which starts
// and ends scenes and owns the one frame loop. SCENE_CALLS below lists the calls as code;
// tests/viewer/scene-contract.test.mjs holds every kind of scenes/kinds.js to it.
//
// A kind (scenes/spine-scene.js, scenes/live2d-scene.js, listed in scenes/kinds.js) is
//   { name, surface, accepts(entry), createScene() }
// `name` names it on the diagnostic log ("Spine"), `surface` is the canvas its scenes draw on,
// `accepts(entry)` tells whether an entry of the scene map is one of its own, and
// `createScene()` makes a Scene.
//
// A Scene is one model on its kind's surface, from its load to its dispose. What the page
// shows of it (its details, options, keys, panels, which animations export) comes from its
// Description, never from the kind's name.
// Required calls:
//   load(dirName, entry, { signal, carried, fit, requestFrame }) → Promise of a Description
//       Reads the entry's files. Rejects with one Error whose message names the failing file
//       and the reason, or with `signal.reason` once `signal` aborts (a newer request came).
//       `carried` is what the scene before chose (state.choices); the scene keeps what applies
//       to it. `fit` is the fit mode (state.fit) it starts with. `requestFrame()` asks for a
//       frame when what the scene draws changed on its own (a Live2D motion that finished loading).
//   Description: { kind, version, animations: [{ value, label }], animation (the value playing),
//       expressions: [{ value, label }], panels: { [panel]: rows }, options: [drawing option
//       names], originalSize: { width, height }, details: { format ("Spine 3.7.94", "Live2D
//       Cubism 4 (moc3 v3)"), encoding (the text key "binary" or "JSON", where the format has
//       two), pictures: { count, textKey } (the text key of the line that counts them,
//       "atlasPages" or "textureCount") } }. `kind` is the kind's id ("spine", "live2d"),
//       which the page never decides by. An animation marked `exportable: false` is left out
//       of exports (a Live2D "(none)", which plays no motion). A row is { key, name, checked }
//       (a checkbox) or { key, name, value, min, max, step } (a slider), in the order the panel shows them;
//       the first panel is shown first, and with a single panel there is nothing to choose
//       between. An option may carry `textKey`, the key of its translated label in the page's
//       texts ("(setup pose)"). A drawing option brings its checkbox and its keys (the debug
//       view's "b") with it; a scene that lists none has neither.
//       Optional: `overlays: [{ value, label }]` (the animations that can play over the main
//       one, "" for none), `overlay` (the value playing), `modelOptions` { [option]:
//       value }: drawing options the model's own files set (a page marked premultiplied),
//       over the user's choice until the user changes that option, `hitAreas: [names]` (the
//       places a tap starts an animation), and `sound: true` when animations play sounds.
//       The option "followPointer" turns the model to the pointer (lookAt), on screen only.
//   render()                   draws the current pose on the surface, over its background.
//   setBackground(background)  what the surface shows under the model (scenes/backdrop.js):
//                              { color }, { checkerboard: true } or { picture, fit: "cover" }.
//                              It is drawn into the model's GL surface first, so that additive
//                              and screen blending add to it as the runtimes mean.
//   resize(width, height)      the surface's new size in layout pixels.
//   applyView(view)            zoom, pan and turn as state.view holds them.
//   setFit(fit)                the fit mode changed (state.fit): "contain", the whole model
//                              inside the surface, or "portrait", a framing of a figure's top
//                              that fills the surface's width (Live2D). Spine always shows its
//                              whole model: it fits it anew at each call.
//   play(value) → panels?      starts an animation at time 0; returns the panels anew if it changes them.
//   target(width, height, view, background) → Target
//       An offscreen target of `width` × `height` pixels on the kind's own GL context that
//       shows the model as applyView(view) would on a surface of that size, over `background`
//       (as setBackground takes it; undefined for none); the surface and the scene's own view
//       stay as they are. Throws an Error naming the size when the context cannot draw that large.
//   Target: { draw(pixels), capture(), dispose() }
//       draw(pixels) draws the current pose into the target and reads it into `pixels`, a
//       Uint8Array of width × height × 4 bytes: RGBA, rows bottom-up, colour premultiplied by
//       alpha (what the export service takes). capture() → Promise draws it likewise and
//       resolves to such an array of its own once the GPU has done, reading back while the next
//       poses are drawn; captures resolve in order. dispose() releases the target, once every
//       capture has resolved.
//   changeRow(panel, row, value) → panels?   a row of the description's panels was ticked or
//                              slid; returns the panels anew if it changes them. The pose on
//                              show stays (a paused model shows the change at once).
//   choices() → { animation, ... } what this scene hands to the next one.
//   surface                    the canvas it draws on.
//   dispose()                  releases what the scene holds and clears what it drew; at any
//                              time, also during its load (after the load's signal aborted).
// Its time, which the live view drives through the clock and an export by whole frames:
//   update(seconds)            advances the animation (all its tracks and layers, physics,
//                              breath) by `seconds`. At the end of its cycle it starts again
//                              while `loop` is on, else it holds the last frame.
//   drawnSize() → { width, height }   what the model draws, in its own pixels: the size an
//                              export at the original size takes. Spine: the box of the poses
//                              sampled over the animation on show (and its overlay), else the
//                              size the skeleton declares; Live2D: the box its first frame shows.
//   time(), duration()         seconds into the cycle (0 to duration) and the cycle's length;
//                              0 and 0 with nothing to play. A Live2D model's idle pose (no
//                              motion) is a cycle of its own.
//   seek(seconds)              poses the animation at that time of its cycle (clamped to it)
//                              as its loop brings it there: physics start at rest at the
//                              cycle's start and run one cycle unseen, then on to the time, so
//                              that a time is posed alike however it is come to (seek(0) is
//                              an export's settled first frame). A skeleton without physics is
//                              posed at the time directly. A Live2D motion that is still
//                              loading stays at 0.
//   restart() → Promise        the animation from its start once it can play (a Live2D motion
//                              has loaded), as when its loop goes round: physics carry on from
//                              where they are. Rejects with an Error naming the file of an
//                              animation that could not be loaded.
//   loop                       read and set: whether update() starts the animation again at its end.
//   moving() → boolean         whether update() changes the pose: false while the last frame
//                              is held, and for Spine with nothing to play or an empty
//                              animation (a Live2D model breathes and blinks with no motion too).
// Optional calls, which a scene leaves out when its description offers nothing that needs
// them; the switcher answers them for it by doing nothing:
//   preload(dirName, entry, { signal }) → Promise
//                              reads what load() reads of the entry's files and makes what it
//                              makes of them (a Spine skeleton's data, a Live2D model), drawing
//                              nothing and changing nothing on show; a load of the same entry
//                              afterwards starts from there. Rejects as that load would, or with
//                              `signal.reason` once `signal` aborts. The switcher reads the
//                              scenes likely shown next so (prefetch()).
//   refine()                   once the scene's first frame is on screen, completes what that
//                              frame went without so as to come sooner.
//   restore()                  its surface's GL context came back after it was lost: makes anew
//                              what the scene keeps on it that its libraries do not (pictures,
//                              shaders, buffers), so that its next frame draws as before.
//   playOverlay(value) → panels?   needed with `overlays`: an animation of them over the main
//                              one, on the main one's clock.
//   setExpression(value)       needed with `expressions`.
//   setOption(name, value)     needed with `options`: a drawing option of the description's
//                              list; others are ignored.
//   lookAt(point)              needed with the option "followPointer": the pointer is over the
//                              view at { x, y } (layout pixels of the surface), or has left it
//                              (undefined); the model turns there, and back when it leaves.
//   follow(seconds) → boolean  eases the look by `seconds` of real time, at every frame, while
//                              paused too; tells whether it moved (another frame is needed).
//   tapAnimation(point) → value?   needed with `hitAreas`: the animation a click at `point`
//                              starts, or undefined where it starts none (the click pans).
//   setRate(rate)              needed with `sound`: how fast the scene's time runs on screen,
//                              the playback speed while its animation runs, 0 while it stands
//                              still (paused, ended, hidden, held by an export). Its sound
//                              plays at that rate, and is silent at 0.
//   sound() → Promise          needed with `sound`: the sound of the animation playing from
//                              its time 0 (an AudioBuffer), or undefined; rejects with an Error
//                              naming a sound file that cannot be read.
//
// A scene that throws as it moves or draws is ended, so that it throws no more, and its failure
// told as a load's is. A surface whose GL context is lost (a GPU reset) gets it back when the
// browser can give it: the scene on show then restores what it kept there, and a scene that
// failed to load on it meanwhile loads again.
//
// Render on demand: the switcher draws a frame only when what is drawn changes: while the
// animation runs (not paused and moving()), after each change of the state parts it follows
// (view, options, fit, background, scene, panels, playback), after each call of its own, and after each call
// through `switcher.scene`, which wraps the scene on show: every call there but the queries
// time(), duration(), moving(), choices(), tapAnimation() and sound() asks for a frame. The
// frames go on while the look at the pointer eases (follow()). Whatever else changes what is
// drawn calls `switcher.requestFrame()`. Frame listeners do not ask for frames.
import { newestOnly } from "../latest.js";
import { sceneLabel } from "../lists.js";
import { loadPicture } from "../picture.js";
import { logError } from "../shell.js";
import { nextTask } from "../tasks.js";
import { onChange, resetView, setChoices, setScene, setSceneFailed, setView, state } from "../state.js";

// The Scene contract as code (see above): the calls every scene answers, the optional ones,
// each with whether a description needs it, and the properties.
export const SCENE_CALLS = {
  required: [
    "load",
    "render",
    "setBackground",
    "resize",
    "applyView",
    "setFit",
    "play",
    "target",
    "changeRow",
    "choices",
    "dispose",
    "update",
    "time",
    "duration",
    "seek",
    "restart",
    "moving",
    "drawnSize",
  ],
  optional: {
    preload: () => false,
    refine: () => false,
    restore: () => false,
    playOverlay: (description) => description.overlays?.length > 0,
    setExpression: (description) => description.expressions.length > 0,
    setOption: (description) => description.options.length > 0,
    lookAt: (description) => description.options.includes("followPointer"),
    follow: (description) => description.options.includes("followPointer"),
    tapAnimation: (description) => description.hitAreas?.length > 0,
    setRate: (description) => description.sound === true,
    sound: (description) => description.sound === true,
  },
  properties: ["surface", "loop"],
};
// What every description tells: the page reads each of them.
const DESCRIPTION_PARTS = [
  "kind",
  "version",
  "animations",
  "animation",
  "expressions",
  "panels",
  "options",
  "originalSize",
  "details.format",
  "details.pictures",
];

// What `scene` leaves out of the contract, by name: its required calls and properties and,
// given the `description` it loaded, the parts missing there ("description.details.pictures")
// and the optional calls that what it offers needs.
export function contractGaps(scene, description) {
  const gaps = [
    ...SCENE_CALLS.required.filter((name) => typeof scene[name] !== "function"),
    ...SCENE_CALLS.properties.filter((name) => !(name in scene)),
  ];
  if (!description) return gaps;
  const partOf = (path) => path.split(".").reduce((value, key) => value?.[key], description);
  for (const path of DESCRIPTION_PARTS) if (partOf(path) === undefined) gaps.push(`description.${path}`);
  for (const [name, needed] of Object.entries(SCENE_CALLS.optional)) {
    if (needed(description) && typeof scene[name] !== "function") gaps.push(name);
  }
  return gaps;
}

// The scene's calls that only read: they change nothing drawn, so they ask for no frame.
const QUERIES = new Set(["time", "duration", "moving", "choices", "drawnSize", "tapAnimation", "sound"]);

// What the switcher answers for an optional call that a scene leaves out.
const doNothing = () => undefined;

// The optional preload() of a scene, or a promise of nothing for a scene without it.
const preloading = (scene, dirName, entry, options) =>
  scene.preload ? scene.preload(dirName, entry, options) : Promise.resolve();

// The drawing buffer and the layout size alike, in layout pixels.
function setCanvasSize(canvas, width, height) {
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
}

function applyOptions(scene, options) {
  for (const [name, value] of Object.entries(options)) scene.setOption?.(name, value);
}

// The scene as others call it: each call that may change what is drawn (and each setting of a
// property, `loop`) asks for a frame, also when it returns a promise that settles later; an
// optional call it leaves out does nothing.
function requestingFrames(scene, requestFrame) {
  return new Proxy(scene, {
    get(target, name) {
      const value = Reflect.get(target, name);
      if (value === undefined && Object.hasOwn(SCENE_CALLS.optional, name)) return doNothing;
      if (typeof value !== "function") return value;
      if (QUERIES.has(name)) return value.bind(target);
      return (...args) => {
        const result = value.apply(target, args);
        requestFrame();
        if (result instanceof Promise) result.finally(requestFrame).catch(() => {});
        return result;
      };
    },
    set(target, name, value) {
      const done = Reflect.set(target, name, value);
      requestFrame();
      return done;
    },
  });
}

// Draws on demand (see above): each frame the clock's seconds go to the scene on show while its
// animation runs, the scene draws, and then the frame's listeners run.
export function createSwitcher({ kinds, clock }) {
  const newest = newestOnly();
  const frameListeners = new Set();
  let size = { width: 0, height: 0 };
  // The scene on show (its load has resolved) as others call it, the scene itself, and the
  // one whose load is the newest request.
  let shown;
  let active;
  let activeEntry;
  let loading;
  // The newest request: { kind, dirName, entry }, and whether it failed while its kind's
  // surface had lost its GL context; the kinds whose surface has.
  let request;
  let failedWithoutContext = false;
  const contextLost = new Set();
  // Why the scene on show ended as it drew, when it did.
  let drawFailure;
  // The newest request's outcome; before the first request, a promise that takes it on.
  let current;
  // Scenes read ahead (prefetch()), by entry: { dirName, scene, controller }.
  const ahead = new Map();
  let beforeFirst = Promise.withResolvers();
  beforeFirst.promise.catch(() => {});
  // A frame has been asked of the display.
  let frameRequested = false;
  // The rate the scene on show was last told (setRate).
  let shownRate;
  // What the surfaces show under the model, for the page's background (state.background).
  let background = { checkerboard: true };
  const newestPicture = newestOnly();

  // While the clock is held, an export steps the scene, and each of its calls asks for a frame.
  // A hidden page's animation stands still.
  const runs = () =>
    active !== undefined && !document.hidden && !clock.held && !state.playback.paused && active.moving();

  function requestFrame() {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(frame);
  }

  function frame(time) {
    frameRequested = false;
    const { speed } = state.playback;
    const seconds = clock.tick(time, speed);
    let looking = false;
    if (active) {
      try {
        // The look eases in real time whatever the speed, and while the animation stands still.
        looking = !clock.held && active.follow?.(seconds / speed) === true;
        if (runs()) active.update(seconds);
        showRate();
        active.render();
      } catch (error) {
        end();
        drawFailure = failed(request, error, "failed while drawing");
      }
    }
    for (const listener of [...frameListeners]) listener();
    if (runs() || looking) requestFrame();
    else clock.stop();
  }

  // The scene hears how fast its time runs on screen whenever that changes.
  function showRate() {
    const rate = runs() ? state.playback.speed : 0;
    if (rate === shownRate) return;
    shownRate = rate;
    active.setRate?.(rate);
  }

  onChange("view", (view) => {
    active?.applyView(view);
    requestFrame();
  });
  onChange("options", (options, name) => {
    active?.setOption?.(name, options[name]);
    requestFrame();
  });
  // A new fit undoes zoom and pan.
  onChange("fit", (fit) => {
    setView({ scale: 1, moveX: 0, moveY: 0 });
    active?.setFit(fit);
    requestFrame();
  });
  onChange("playback", ({ loop }) => {
    if (active) active.loop = loop;
    requestFrame();
  });
  onChange("panels", requestFrame);
  // A picture shows once it is decoded; one that cannot be shows the checkerboard.
  onChange("background", async ({ color, imageUrl }) => {
    const signal = newestPicture();
    let next = color ? { color } : { checkerboard: true };
    if (imageUrl) {
      try {
        next = { picture: await loadPicture(imageUrl), fit: "cover" };
      } catch (error) {
        logError(`The background ${imageUrl}:`, error);
      }
      if (signal.aborted) return;
    }
    background = next;
    active?.setBackground(background);
    requestFrame();
  });
  clock.onRelease(requestFrame);
  // A hidden page gets no frames; the time it stays hidden does not count.
  document.addEventListener("visibilitychange", () => {
    clock.stop();
    if (active) showRate();
    if (!document.hidden) requestFrame();
  });

  function onFrame(listener) {
    frameListeners.add(listener);
    return () => frameListeners.delete(listener);
  }

  // Once the next frame has been drawn. A hidden page (a command-line job's, whose window never
  // shows) gets no frames from the display, so the frame is drawn in a task of its own: a scene
  // starts with a drawn frame whether the page shows or not.
  function nextFrame() {
    return new Promise((resolve) => {
      const stop = onFrame(() => {
        stop();
        resolve();
      });
      if (document.hidden) nextTask().then(() => frame(performance.now()));
      else requestFrame();
    });
  }

  function end() {
    for (const scene of [active, loading]) scene?.dispose();
    shown = active = loading = undefined;
    setScene(undefined);
  }

  const kindOf = (entry) => kinds.find((candidate) => candidate.accepts(entry));

  // The scene read ahead for the entry of `dirName`, taken out of those read ahead; or a new one.
  function sceneFor(dirName, entry) {
    const held = ahead.get(entry);
    if (held?.dirName !== dirName) return kindOf(entry).createScene();
    ahead.delete(entry);
    return held.scene;
  }

  function dropAhead(entry) {
    const { scene, controller } = ahead.get(entry);
    ahead.delete(entry);
    controller.abort();
    scene.dispose();
  }

  // Reads ahead the scenes of `items` ({ dirName, entry }) not read or on show yet.
  function readAhead(items) {
    for (const { dirName, entry } of items) {
      if (ahead.has(entry) || (active && activeEntry === entry)) continue;
      const scene = kindOf(entry).createScene();
      const controller = new AbortController();
      preloading(scene, dirName, entry, { signal: controller.signal }).catch(() => {});
      ahead.set(entry, { dirName, scene, controller });
    }
  }

  // The request's scene failed (`what` it did); logged and told. Returns the failure.
  function failed({ kind, dirName, entry }, error, what) {
    failedWithoutContext = contextLost.has(kind);
    const failure = new Error(`${kind.name} scene ${what}: ${error.message}`, { cause: error });
    logError(failure.message);
    setSceneFailed({ name: sceneLabel(entry[0]), dirName, error });
    return failure;
  }

  async function settle(kind, scene, dirName, entry, signal) {
    let description;
    try {
      description = await scene.load(dirName, entry, {
        signal,
        carried: state.choices,
        fit: state.fit,
        requestFrame,
      });
      signal.throwIfAborted();
    } catch (error) {
      scene.dispose();
      if (signal.aborted) throw signal.reason;
      loading = undefined;
      throw failed(request, error, "not loaded");
    }
    loading = undefined;
    active = scene;
    shownRate = undefined;
    activeEntry = entry;
    shown = requestingFrames(scene, requestFrame);
    scene.loop = state.playback.loop;
    scene.resize(size.width, size.height);
    scene.setBackground(background);
    scene.applyView(state.view);
    applyOptions(scene, { ...state.options, ...description.modelOptions });
    setChoices(scene.choices());
    const described = { ...description, name: sceneLabel(entry[0]), dir: dirName, entry };
    // The scene's first frame is painted before the sidebar and panels take their lists, whose
    // painting costs more than the frame itself where rendering is in software.
    await painted(scene, signal);
    setScene(described);
    if (scene.refine) {
      await painted(scene, signal);
      shown.refine();
    }
    return described;
  }

  // Once the next frame is drawn and on screen: a task queued during a frame runs after its painting.
  // Rejects when a newer request came meanwhile, or `scene` failed as it drew.
  async function painted(scene, signal) {
    await nextFrame();
    await nextTask();
    signal.throwIfAborted();
    if (active !== scene) throw drawFailure;
  }

  // Ends the scene on show (and any load still running) and loads the entry's scene, fitted.
  function show(dirName, entry) {
    const signal = newest();
    end();
    resetView();
    const kind = kindOf(entry);
    for (const each of kinds) each.surface.hidden = each !== kind;
    request = { kind, dirName, entry };
    failedWithoutContext = false;
    loading = sceneFor(dirName, entry);
    current = settle(kind, loading, dirName, entry, signal);
    current.catch(() => {});
    beforeFirst?.resolve(current);
    beforeFirst = undefined;
    return current;
  }

  // A lost context is asked back (its event's default prevented); see above for its return.
  for (const kind of kinds) {
    kind.surface.addEventListener("webglcontextlost", (event) => {
      event.preventDefault();
      contextLost.add(kind);
      logError(`${kind.name}: the drawing surface lost its GL context`);
      // What they made on the context is gone with it: they are read again when next asked.
      for (const [entry, { scene }] of ahead) if (scene.surface === kind.surface) dropAhead(entry);
    });
    kind.surface.addEventListener("webglcontextrestored", () => {
      contextLost.delete(kind);
      if (active?.surface === kind.surface) shown.restore();
      else if (failedWithoutContext && request.kind === kind) show(request.dirName, request.entry);
      requestFrame();
    });
  }

  return {
    // The scene on show, once loaded; undefined while none is.
    get scene() {
      return shown;
    },

    // Ends the scene on show (and any load still running) and loads the entry's scene, fitted.
    // Resolves to its description with its name (the scene's label), directory and entry, or
    // rejects after logging and telling the state (setSceneFailed) with the load's own error,
    // or the error it threw as its first frame was drawn.
    show,

    // The newest request's outcome: the page's one test hook.
    ready: () => current ?? beforeFirst.promise,

    // The scenes likely shown next, [{ dirName, entry }]: each is read ahead (preload()) once
    // the newest request has settled, and a show() of it starts from what was read. Those read
    // ahead before and not among them are let go.
    prefetch(items) {
      const kept = new Set(items.map(({ entry }) => entry));
      for (const entry of [...ahead.keys()]) if (!kept.has(entry)) dropAhead(entry);
      const settled = current;
      settled?.then(
        () => settled === current && readAhead(items),
        () => settled === current && readAhead(items),
      );
    },

    // Sizes every kind's surface; the scene on show follows.
    resize(width, height) {
      size = { width, height };
      for (const kind of kinds) setCanvasSize(kind.surface, width, height);
      active?.resize(width, height);
      requestFrame();
    },

    // For what changes the drawing past the state, the switcher and the scene's calls.
    requestFrame,

    onFrame,
    nextFrame,
  };
}
