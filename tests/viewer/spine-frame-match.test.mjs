// Frame match: what a Spine scene draws, stepped frame by frame, against the same runtime alone
// in a plain page (spine-plain-page.mjs) posing and drawing the same skeleton as its own
// examples do, through the scene's projection (its fit is held by spine-view.test.mjs). Any
// drift in the loading, the posing (physics and 4.3's constraints included) or the blending
// lowers the match.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import path from "node:path";
import { inPage, skip, spineFixtures, startSpineSession } from "./spine-harness.mjs";

const SIZE = { width: 240, height: 240 };
const STEPS = 20;
const SECONDS = 1 / 30;
// Peak signal-to-noise ratio over the RGBA bytes; equal pictures give Infinity.
const MATCH_DB = 45;

// [version, fixture, form, animation]: each version's runtime, both forms where it reads both;
// a named skin's fixture (goblins, its first skin ticked), 4.2's physics and 4.3's slider,
// path and transform constraints.
const CASES = [
  ["3.6", "coin", ".json", "rotate"],
  ["3.7", "goblins", ".json", "walk"],
  ["3.8", "spineboy", ".skel", "walk"],
  ["4.0", "spineboy", ".json", "run"],
  ["4.1", "goblins", ".skel", "walk"],
  ["4.2", "cloud-pot", ".skel", "playing-in-the-rain"],
  ["4.2", "spineboy", ".json", "jump"],
  ["4.3", "spineboy", ".json", "run"],
  ["4.3", "slider", ".json", "slide"],
  ["4.3", "skeleton2", ".json", "TRANSFORM"],
  ["4.3", "xtra-01", ".json", "XTRA01"],
];

let spine;
before(async () => {
  spine = await startSpineSession();
});
after(async () => {
  await spine?.close();
});

function psnr(a, b) {
  assert.equal(a.length, b.length);
  let squares = 0;
  for (let i = 0; i < a.length; i++) squares += (a[i] - b[i]) ** 2;
  return squares === 0 ? Infinity : 10 * Math.log10((255 * 255 * a.length) / squares);
}

const drawnPixels = (pixels) => pixels.filter((_, i) => i % 4 === 3 && pixels[i] > 0).length;

// The files of a fixture in one form, as the plain page's asset manager takes them (URLs).
function plainFiles(origin, version, name, form) {
  const folder = path.join(spineFixtures, version, name);
  const files = readdirSync(folder);
  const url = (file) => `${origin}/@fs${path.join(folder, file)}`;
  return {
    skeleton: url(files.find((file) => file.endsWith(form))),
    atlas: url(files.find((file) => file.endsWith(".atlas"))),
    binary: form === ".skel",
  };
}

test("every runtime's scene draws the frames the runtime alone draws", { skip }, async () => {
  const { page, context, errors } = await spine.openSpinePage();
  const plain = await context.newPage();
  const origin = new URL(page.url()).origin;
  await plain.goto(`${origin}/@tests/spine-plain.html`);
  for (const [version, name, form, animation] of CASES) {
    const label = `${version}/${name}${form} ${animation}`;
    const viewer = await inPage(
      page,
      async (h, { scene: files, animation, size, steps, seconds }) => {
        const { pixelsOf } = await import("/@tests/spine-plain-page.mjs");
        const kind = h.createKind(size);
        const carried = { ...h.NOTHING_CARRIED, animation };
        const { scene, description, error } = await h.load(kind, files, { carried });
        if (error) return { error };
        for (let i = 0; i < steps; i++) scene.update(seconds);
        const { projection } = h.step(scene, 0).at(-1);
        const pixels = pixelsOf(kind.surface);
        scene.dispose();
        return {
          pixels,
          projection,
          animation: description.animation,
          skin: description.panels.skins?.find((row) => row.checked)?.name,
        };
      },
      { scene: spine.prepareScene(version, name, form), animation, size: SIZE, steps: STEPS, seconds: SECONDS },
    );
    assert.equal(viewer.error, undefined, label);
    assert.equal(viewer.animation, animation, label);
    const alone = await plain.evaluate(
      async (request) => (await import("/@tests/spine-plain-page.mjs")).drawPlain(request),
      {
        version,
        files: plainFiles(origin, version, name, form),
        skin: viewer.skin,
        projection: viewer.projection,
        animation,
        ...SIZE,
        steps: STEPS,
        seconds: SECONDS,
      },
    );
    const [shown, expected] = [viewer.pixels, alone].map((base64) => Buffer.from(base64, "base64"));
    assert.ok(drawnPixels(expected) > 500, `${label}: the runtime alone draws (${drawnPixels(expected)} pixels)`);
    const match = psnr(shown, expected);
    assert.ok(match >= MATCH_DB, `${label}: ${match.toFixed(1)} dB`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});
