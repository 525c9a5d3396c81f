// What a Spine scene shows beyond its first animation, on the sample skeletons of every
// version through the Scene contract: the fit over the animation's cycle, after a skin change
// and on demand, the overlay animation on track 1, a skeleton without animations, the debug
// view, and premultiplied alpha from the atlas.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { inPage, showScene, skip, startSpineSession, VERSIONS } from "./spine-harness.mjs";

let spine;
before(async () => {
  spine = await startSpineSession();
});
after(async () => {
  await spine?.close();
});

// Every version's goblins in both forms (3.6 and 3.7 through our own binary reader).
const GOBLINS = VERSIONS.flatMap((version) => [".skel", ".json"].map((form) => [version, form]));

// The boxes cycleDrawn() gives of a fitted cycle: each inside the fitted frame (160 × 120 in
// the middle of the surface), and together centred in it and filling 90 % of it in its
// tighter dimension (pictures have soft edges). The fit samples other times, where physics
// step otherwise and swing a little otherwise: within 2 % of the surface.
function assertCycleFitted(boxes, label) {
  const [left, top, right, bottom] = [80, 60, 240, 180];
  for (const box of boxes) {
    const shown = `${label}: ${JSON.stringify(box)}`;
    assert.ok(box.left > left - 3 && box.top > top - 3 && box.right < right + 3 && box.bottom < bottom + 3, shown);
  }
  const around = {
    left: Math.min(...boxes.map((box) => box.left)),
    top: Math.min(...boxes.map((box) => box.top)),
    right: Math.max(...boxes.map((box) => box.right)),
    bottom: Math.max(...boxes.map((box) => box.bottom)),
  };
  const shown = `${label}: ${JSON.stringify(around)}`;
  assert.ok(Math.abs(around.left + around.right - 320) < 6 && Math.abs(around.top + around.bottom - 240) < 6, shown);
  assert.ok(around.right - around.left > 0.9 * 160 || around.bottom - around.top > 0.9 * 120, shown);
}

// The box of the pose on show [left, top, right, bottom] inside the 320 × 240 surface (by
// `by` pixels at most past its edges), and unless told, filling most of it in one dimension.
function assertInside([left, top, right, bottom], label, { filled = true, by = 0.5 } = {}) {
  const box = [left, top, right, bottom].map(Math.round).join();
  assert.ok(left > -by && top > -by && right < 320 + by && bottom < 240 + by, `${label}: inside ${box}`);
  if (filled) assert.ok(right - left > 200 || bottom - top > 150, `${label}: fitted ${box}`);
}

test("the fit follows the skins ticked unless zoomed, and fits the animation's cycle on demand", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  for (const [version, form] of GOBLINS) {
    const label = `${version}/goblins${form}`;
    assert.equal((await showScene(page, spine.prepareScene(version, "goblins", form))).error, undefined, label);
    const result = await inPage(page, (h) => {
      const { surface } = window.kind;
      const tick = (name, value) => window.scene.changeRow("skins", { key: name, name }, value);
      const frame = () => h.step(window.scene, 0);
      const poseBox = () => {
        frame();
        return h.shownBox(surface);
      };
      const goblin = poseBox();
      // The weapons alone, then goblingirl: each fitted anew.
      tick("goblin", false);
      const weapons = poseBox();
      tick("goblingirl", true);
      const girl = poseBox();
      window.scene.applyView({ scale: 2, moveX: 0, moveY: 0, rotate: 0 });
      frame();
      const zoomed = h.shown().projection.join();
      tick("goblin", true);
      frame();
      const kept = h.shown().projection.join() === zoomed;
      // Half a second into the walk, at scale 1, fitted on demand: the walk's whole cycle.
      window.scene.applyView({ scale: 1, moveX: 0, moveY: 0, rotate: 0 });
      h.step(window.scene, 0.5);
      window.scene.setFit("contain");
      return { goblin, weapons, girl, kept, cycle: h.cycleDrawn(window.scene, surface, 12) };
    });
    assertInside(result.goblin, `${label}: goblin at the start`);
    assertInside(result.weapons, `${label}: the weapons alone`);
    assertInside(result.girl, `${label}: goblingirl ticked`);
    assert.ok(result.kept, `${label}: a zoomed view keeps its fit`);
    assertCycleFitted(result.cycle, `${label}: the walk`);
  }
  await context.close();
});

// Spineboy's crosshair, which "aim" shows and aims at, flung far to the right of the body.
const flingCrosshair = (json) => {
  json.bones.find((bone) => bone.name === "crosshair").x += 4000;
};

// Skeletons whose animations move them about (cloud-pot goes 600 units to the left and back),
// show an attachment beside the body (the crosshair) or fling one away.
const CYCLES = [
  { version: "4.2", name: "cloud-pot", form: ".skel", animation: "playing-in-the-rain" },
  { version: "4.2", name: "cloud-pot", form: ".json", animation: "pot-moving-followed-by-rain" },
  { version: "4.2", name: "spineboy", form: ".skel", animation: "aim" },
  { version: "3.8", name: "spineboy", form: ".json", animation: "run" },
  { version: "4.2", name: "spineboy", form: ".json", animation: "aim", edit: flingCrosshair },
  { version: "3.8", name: "spineboy", form: ".json", animation: "aim", edit: flingCrosshair },
];

test(
  "the fit spans the animation's cycle, but for attachments so far off that the body would fill less than half",
  { skip },
  async () => {
    const { page, context } = await spine.openSpinePage();
    for (const { version, name, form, animation, edit } of CYCLES) {
      const label = `${version}/${name}${form} ${animation}${edit ? ", the crosshair flung" : ""}`;
      const scene = spine.prepareScene(version, name, form, { edit, as: edit ? "flung" : name });
      const carried = { animation, overlay: "", skins: [], hiddenAttachments: [] };
      assert.equal((await showScene(page, scene, { carried })).error, undefined, label);
      const result = await inPage(page, (h) => {
        const cycle = h.cycleDrawn(window.scene, window.kind.surface, 12);
        h.step(window.scene, 0);
        const crosshair = h.shown().skeleton.findBone("crosshair");
        return { cycle, crosshair: crosshair && h.project(window.kind.surface, crosshair.worldX, crosshair.worldY) };
      });
      // The crosshair flung lies far off to the right; the body is fitted alone.
      if (edit) assert.ok(result.crosshair[0] > 3 * 320, `${label}: the crosshair at ${result.crosshair}`);
      const body = edit ? result.cycle.map((box) => ({ ...box, right: Math.min(box.right, 240) })) : result.cycle;
      assertCycleFitted(body, label);
      // The body fills at least half the fitted frame at every time.
      for (const box of body)
        assert.ok(box.right - box.left >= 80 || box.bottom - box.top >= 60, `${label}: ${JSON.stringify(box)}`);
    }
    await context.close();
  },
);

test("4.2 mix-and-match: after a larger skin is ticked the model is drawn inside the surface", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  for (const form of [".skel", ".json"]) {
    const scene = spine.prepareScene("4.2", "mix-and-match", form);
    const carried = { animation: "", overlay: "", skins: ["accessories/bag"], hiddenAttachments: [] };
    assert.equal((await showScene(page, scene, { carried })).error, undefined);
    const boxes = await inPage(page, (h) => {
      const { surface } = window.kind;
      const poseBox = () => {
        h.step(window.scene, 0);
        return h.shownBox(surface);
      };
      const bag = poseBox();
      window.scene.changeRow("skins", { key: "full-skins/girl", name: "full-skins/girl" }, true);
      return { bag, girl: poseBox() };
    });
    assertInside(boxes.bag, `${form}: the bag alone`);
    assertInside(boxes.girl, `${form}: the whole girl`);
  }
  await context.close();
});

// A second animation for the skeletons that have one only: the head turned 40° (3.x keys an
// angle, 4.x a value).
const withNod = (json) => {
  json.animations.nod = { bones: { head: { rotate: [{ time: 0, angle: 40, value: 40 }] } } };
};

// Per case: the main animation, the overlay, a bone the overlay keys, one only the main keys.
const OVERLAYS = [
  ...VERSIONS.map((version) => ({
    version,
    name: "goblins",
    form: ".json",
    edit: withNod,
    main: "walk",
    overlay: "nod",
    keyed: "head",
    unkeyed: "left-upper-leg",
  })),
  ...["3.8", "4.0", "4.1", "4.2"].map((version) => ({
    version,
    name: "spineboy",
    form: ".skel",
    main: "walk",
    overlay: "aim",
    keyed: "rear-upper-arm",
    unkeyed: "front-thigh",
  })),
];

test("an overlay animation on track 1 poses the bones it keys while the main one plays", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  for (const { version, name, form, edit, ...names } of OVERLAYS) {
    const label = `${version}/${name}${form}`;
    const description = await showScene(page, spine.prepareScene(version, name, form, { edit, as: `${name}-overlay` }));
    assert.deepEqual(description.overlays[0], { value: "", label: "(none)", textKey: "noOverlay" }, label);
    assert.deepEqual(description.overlays.slice(1), description.animations, label);
    assert.equal(description.overlay, "", label);
    const result = await inPage(
      page,
      async (h, { main, overlay, keyed, unkeyed }) => {
        // 0.3 s into the main animation from its start, with or without the overlay.
        const poseAt = async (value) => {
          window.scene.playOverlay(value);
          await window.scene.restart();
          h.step(window.scene, 0.3);
          const { skeleton, state } = h.shown();
          const rotation = (bone) => skeleton.findBone(bone).rotation;
          return {
            keyed: rotation(keyed),
            unkeyed: rotation(unkeyed),
            tracks: state.tracks.filter(Boolean).map((track) => [track.animation.name, track.loop, track.trackTime]),
          };
        };
        window.scene.play(main);
        const alone = await poseAt("");
        const layered = await poseAt(overlay);
        const choices = window.scene.choices();
        return { alone, layered, choices, none: await poseAt("") };
      },
      names,
    );
    assert.deepEqual(result.alone.tracks, [[names.main, true, 0.3]], label);
    assert.deepEqual(
      result.layered.tracks,
      [
        [names.main, true, 0.3],
        [names.overlay, true, 0.3],
      ],
      label,
    );
    assert.notEqual(result.layered.keyed, result.alone.keyed, `${label}: ${names.keyed} follows the overlay`);
    assert.equal(result.layered.unkeyed, result.alone.unkeyed, `${label}: ${names.unkeyed} follows the main one`);
    assert.equal(result.choices.overlay, names.overlay, label);
    assert.deepEqual(result.none, result.alone, `${label}: "(none)" plays the main animation alone`);

    // The next skeleton plays the overlay if it has an animation of that name.
    const carried = result.choices;
    const same = await showScene(page, spine.prepareScene(version, name, form, { edit, as: `${name}-overlay` }), {
      carried,
    });
    assert.equal(same.overlay, names.overlay, label);
    const other = await showScene(page, spine.prepareScene(version, "coin", ".json"), { carried });
    assert.equal(other.overlay, "", label);
    const overlayTrack = await inPage(page, (h) => {
      h.step(window.scene);
      return h.shown().state.tracks[1] ?? null;
    });
    assert.equal(overlayTrack, null, label);
  }
  await context.close();
});

test("a skeleton without animations shows its setup pose", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  for (const version of VERSIONS) {
    const scene = spine.prepareScene(version, "goblins", ".json", {
      as: "still",
      edit: (json) => delete json.animations,
    });
    const description = await showScene(page, scene);
    assert.deepEqual(description.animations, [{ value: "", label: "(setup pose)", textKey: "setupPose" }], version);
    assert.deepEqual([description.animation, description.overlays], ["", []], version);
    const shown = await inPage(page, (h) => {
      const frames = [1, 2].map(() => {
        h.step(window.scene, 0.25);
        return h.drawnBox(window.kind.surface);
      });
      const { skeleton, state } = h.shown();
      return {
        frames,
        tracks: state.tracks.filter(Boolean).length,
        setup: skeleton.bones.every((bone) => bone.rotation === bone.data.rotation && bone.x === bone.data.x),
        duration: window.scene.duration(),
      };
    });
    assert.ok(shown.frames[0].count > 1000, `${version}: drawn`);
    assert.deepEqual(shown.frames[1], shown.frames[0], `${version}: still`);
    assert.deepEqual([shown.tracks, shown.setup, shown.duration], [0, true, 0], version);
  }
  await context.close();
});

test("the debug view is drawn over the model by the runtime's debug renderer, and goes again", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  const cases = [...GOBLINS.map(([version, form]) => [version, "goblins", form]), ["3.6", "coin", ".skel"]];
  cases.push(["4.2", "spineboy", ".json"], ["4.2", "cloud-pot", ".skel"], ["4.3", "spineboy", ".json"]);
  for (const [version, name, form] of cases) {
    const label = `${version}/${name}${form}`;
    assert.equal((await showScene(page, spine.prepareScene(version, name, form))).error, undefined, label);
    const result = await inPage(page, async (h) => {
      const { surface } = window.kind;
      const frame = async () => {
        h.step(window.scene, 0);
        return { digest: await h.digest(surface), debugged: h.debugDrawn.includes(h.shown().skeleton) };
      };
      const before = await frame();
      window.scene.setOption("debug", true);
      const on = await frame();
      window.scene.setOption("debug", false);
      return { before, on, off: await frame() };
    });
    assert.equal(result.before.debugged, false, label);
    assert.equal(result.on.debugged, true, label);
    assert.notEqual(result.on.digest, result.before.digest, `${label}: the debug view changes pixels`);
    assert.deepEqual(result.off, result.before, `${label}: and goes again`);
  }
  await context.close();
});

test("an atlas that marks its pages premultiplied sets premultiplied alpha for the scene", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  for (const version of ["4.0", "4.1", "4.2"]) {
    for (const form of [".skel", ".json"]) {
      const label = `${version}${form}`;
      const straight = await showScene(page, spine.prepareScene(version, "goblins", form));
      assert.deepEqual(straight.modelOptions, {}, label);
      const marked = await showScene(page, spine.prepareScene(version, "goblins", form, { premultiplied: true }));
      assert.deepEqual(marked.modelOptions, { premultipliedAlpha: true }, label);
    }
  }
  // The 3.x atlas format has no such mark: their pages are straight.
  for (const version of ["3.6", "3.7", "3.8"])
    assert.deepEqual(
      (await showScene(page, spine.prepareScene(version, "goblins", ".skel"))).modelOptions,
      {},
      version,
    );
  await context.close();
});

test(
  "4.3 premultiplies by the atlas itself: no option to choose, and both kinds of pages draw alike",
  { skip },
  async () => {
    const { page, context } = await spine.openSpinePage();
    const pictures = [];
    for (const premultiplied of [false, true]) {
      const description = await showScene(page, spine.prepareScene("4.3", "spineboy", ".json", { premultiplied }));
      assert.deepEqual(
        [description.options, description.modelOptions],
        [["debug"], {}],
        `premultiplied ${premultiplied}`,
      );
      pictures.push(
        await inPage(page, async (h) => {
          h.step(window.scene, 0);
          return (await import("/@tests/spine-plain-page.mjs")).pixelsOf(window.kind.surface);
        }),
      );
    }
    const [straight, marked] = pictures.map((base64) => Buffer.from(base64, "base64"));
    // The premultiplied pages lose a little of the colour of their faintest pixels.
    const off = straight.filter((value, i) => Math.abs(value - marked[i]) > 8).length;
    assert.ok(off < straight.length * 0.002, `${off} of ${straight.length} bytes differ`);
    await context.close();
  },
);

test("4.3's slider constraint poses from the bone it reads: the square grows as it slides", { skip }, async () => {
  const { page, context } = await spine.openSpinePage();
  const described = await showScene(page, spine.prepareScene("4.3", "slider", ".json"), {
    carried: { animation: "slide", overlay: "", skins: [], hiddenAttachments: [] },
  });
  assert.equal(described.animation, "slide");
  // Surface pixels a unit through the scene's projection, and the square's width and centre.
  const { unit, widths } = await inPage(page, (h) => {
    const widths = [0, 0.5, 0.75].map((time) => {
      window.scene.seek(time);
      h.step(window.scene, 0);
      const box = h.drawnBox(window.kind.surface);
      return { width: box.right - box.left + 1, centre: (box.left + box.right) / 2 };
    });
    const { surface } = window.kind;
    return { unit: h.project(surface, 1, 0)[0] - h.project(surface, 0, 0)[0], widths };
  });
  // The slide moves the bone 200 units right over a second, and the slider plays the scale
  // animation (1 × to 4 × over a second) at that x / 200; the square is 10 units at 0.
  [0, 0.5, 0.75].forEach((time, i) => {
    const { width, centre } = widths[i];
    assert.ok(Math.abs(width - 10 * unit * (1 + 3 * time)) <= 2, `width at ${time} s: ${width}`);
    assert.ok(Math.abs(centre - widths[0].centre - 200 * unit * time) <= 2, `centre at ${time} s: ${centre}`);
  });
  await context.close();
});
