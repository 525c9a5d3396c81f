// What the Live2D display layer draws, caught at its own render call: the models it renders
// and where the view has placed them. Also defines `__afterDisplayLayer(install)` in the page,
// which runs `install` once the display layer is there: the page runs it with its first Live2D
// scene, and a capturing listener sees its script's load before the page's own handler does.
export function watchLive2D(page) {
  return page.evaluate(() => {
    const waiting = [];
    window.__afterDisplayLayer = (install) => (globalThis.PIXI?.live2d ? install() : waiting.push(install));
    const onLoad = () => {
      if (!globalThis.PIXI?.live2d) return;
      document.removeEventListener("load", onLoad, true);
      for (const install of waiting.splice(0)) install();
    };
    document.addEventListener("load", onLoad, true);

    const seen = (window.__live2d = { rendered: new Set(), last: undefined });
    // The display layer's render pipe draws each model it is given.
    window.__afterDisplayLayer(() => {
      const { Live2DModel, Live2DPlugin } = PIXI.live2d;
      const execute = Live2DPlugin.prototype.execute;
      Live2DPlugin.prototype.execute = function (instruction) {
        if (instruction instanceof Live2DModel) {
          seen.rendered.add(instruction);
          seen.last = instruction;
        }
        return execute.call(this, instruction);
      };
    });
  });
}

// The model drawn last and its placement: the scale over the one that fits its original size
// (what it shows) inside the surface with the margin, position, rotation and scale.
export function shownModel(page) {
  return page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const model = window.__live2d.last;
    const surface = document.getElementById("live2dCanvas");
    const { originalSize } = await globalThis.sceneReady();
    const fit = 0.95 * Math.min(surface.width / originalSize.width, surface.height / originalSize.height);
    return {
      relativeScale: model.scale.x / fit,
      scale: [model.scale.x, model.scale.y],
      position: [model.position.x, model.position.y],
      rotation: model.rotation,
    };
  });
}

// In the page (a function to evaluate there): playback paused, and the model back at the start
// of its motion, posed as it was fitted when its scene opened.
export function pauseAtFirstFrame() {
  return import("/state.js").then(({ setPlayback }) => {
    setPlayback({ paused: true });
    const timeline = document.getElementById("timeline");
    timeline.value = "0";
    timeline.dispatchEvent(new Event("input"));
  });
}
