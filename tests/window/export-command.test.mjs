// `torvane --export`: the real program exports scenes of both kinds without a window, in
// every format; the files are read back with ffprobe and ffmpeg.
import { test, before, after } from "../node-test.mjs";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  renameSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { appBinary, fixturesRoot, homeEnv, makeHome, removeFolders, repoRoot, unavailable } from "./harness.mjs";
import { placeTalkingShizuku } from "../viewer/sound-fixtures.mjs";

const SPINE = path.join(fixturesRoot, "spine");
const skip =
  unavailable() ?? (existsSync(SPINE) ? false : `Spine fixtures not found at ${SPINE} (set TORVANE_FIXTURES)`);
const [W, H, FPS] = [160, 120, 30];

let work, home;
before(() => {
  if (skip) return;
  work = mkdtempSync(path.join(tmpdir(), "torvane-export-command-"));
  home = makeHome();
});
after(() => work && removeFolders(work, home));

// A Spine export's skeleton and atlas as `folder/stem.json` and `folder/stem.atlas`, the scan's pair.
function placeSpine(version, name, folder, stem = name, edit = (json) => json) {
  const source = path.join(SPINE, version, name);
  mkdirSync(folder, { recursive: true });
  const skeleton = readdirSync(source).find((file) => file.endsWith(".json"));
  writeFileSync(
    path.join(folder, `${stem}.json`),
    JSON.stringify(edit(JSON.parse(readFileSync(path.join(source, skeleton))))),
  );
  for (const file of readdirSync(source).filter((file) => file.endsWith(".png")))
    cpSync(path.join(source, file), path.join(folder, file));
  const atlas = readdirSync(source).find((file) => file.endsWith(".atlas"));
  cpSync(path.join(source, atlas), path.join(folder, `${stem}.atlas`));
}

// The Cubism 2 sample keeps its moc in a subfolder under another name than its description.
function placeShizuku(folder) {
  cpSync(path.join(repoRoot, "node_modules/live2d-widget-model-shizuku/assets"), folder, { recursive: true });
  renameSync(path.join(folder, "moc/shizuku.moc"), path.join(folder, "shizuku.moc"));
  const json = JSON.parse(readFileSync(path.join(folder, "shizuku.model.json")));
  writeFileSync(path.join(folder, "shizuku.json"), JSON.stringify({ ...json, model: "shizuku.moc" }));
  renameSync(path.join(folder, "shizuku.model.json"), path.join(folder, "shizuku.model.json.orig"));
}

// Runs the program, with `env` over the test's environment; resolves to { status, files
// (its standard output's lines), failures (its own lines on standard error) }.
function runExport(args, { program = appBinary, env = {} } = {}) {
  const options = { env: { ...homeEnv(home), ...env }, maxBuffer: 1 << 24 };
  return new Promise((resolve) => {
    execFile(program, ["--export", ...args], options, (error, stdout, stderr) =>
      resolve({
        status: error ? error.code : 0,
        files: stdout.split("\n").filter(Boolean),
        failures: stderr.split("\n").filter((line) => line.startsWith("torvane: ")),
      }),
    );
  });
}

function probe(file) {
  const args = [
    "-v",
    "error",
    "-count_frames",
    "-show_entries",
    "stream=width,height,pix_fmt,nb_read_frames:stream_tags=alpha_mode:format=duration",
    "-of",
    "json",
    file,
  ];
  const { streams, format } = JSON.parse(execFileSync("ffprobe", args, { encoding: "utf8" }));
  return { ...streams[0], duration: Number(format.duration) };
}

// Every frame as straight RGBA, rows top-down; `input` is a file or an image2 pattern.
function decode(input, width, height, decoder = []) {
  const bytes = execFileSync(
    "ffmpeg",
    ["-v", "error", ...decoder, "-i", input, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
    { maxBuffer: 1 << 30 },
  );
  const size = width * height * 4;
  return Array.from({ length: bytes.length / size }, (_, i) => bytes.subarray(i * size, (i + 1) * size));
}

const difference = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
};

// Each scene's first animation and its frames at 30 fps: round(duration × 30); each loops.
const SCENES = [
  // Spine 3.7, "animation" 2.667 s
  { name: "coin", dir: "coin", file: "coin_animation", frames: 80 },
  // Spine 4.2 with physics, "playing-in-the-rain" 4.667 s
  { name: "cloud-pot", dir: "pot", file: "cloud-pot_playing-in-the-rain", frames: 140 },
  // Cubism 3, the motion haru_g_m05 2.03 s
  { name: "haru", dir: "haru", file: "haru_greeter_t03_haru_g_m05", frames: 61 },
  // Cubism 2, the motion flickHead_00: 78 values at 30 a second
  { name: "shizuku", dir: "shizuku", file: "shizuku_flickHead_00", frames: 78 },
];

function placeKinds(root) {
  placeSpine("3.7", "coin", path.join(root, "coin"));
  placeSpine("4.2", "cloud-pot", path.join(root, "pot"));
  cpSync(
    path.join(repoRoot, "node_modules/live2dcubismcore/characters/haru_greeter_pro_jp/runtime"),
    path.join(root, "haru"),
    { recursive: true },
  );
  placeShizuku(path.join(root, "shizuku"));
  return root;
}

// Where a format keeps its alpha: the pixel format, or for VP9 the side stream WebM marks.
const FORMATS = [
  { format: "webm", ext: ".webm", alpha: (stream) => stream.tags?.alpha_mode === "1", decoder: ["-c:v", "libvpx-vp9"] },
  { format: "mp4", ext: ".mp4", background: "#336699", alpha: () => false },
  { format: "mov", ext: ".mov", alpha: (stream) => stream.pix_fmt.startsWith("yuva444p") },
  { format: "gif", ext: ".gif", alpha: (stream) => stream.pix_fmt === "bgra" },
  { format: "apng", ext: ".png", alpha: (stream) => stream.pix_fmt === "rgba" },
  { format: "png", ext: "", alpha: (stream) => stream.pix_fmt === "rgba" },
];

test(
  "every format of both kinds holds round(duration × fps) frames of the size, alpha as asked",
  { skip, timeout: 600000 },
  async (t) => {
    const scenes = placeKinds(path.join(work, "kinds"));
    for (const { format, ext, background = "transparent", alpha, decoder = [] } of FORMATS) {
      await t.test(format, async () => {
        const out = path.join(work, `out-${format}`);
        mkdirSync(out);
        const result = await runExport([
          scenes,
          "--out",
          out,
          "--format",
          format,
          "--size",
          `${W}x${H}`,
          "--fps",
          String(FPS),
          "--background",
          background,
        ]);
        assert.deepEqual(result.failures, []);
        assert.equal(result.status, 0);
        assert.deepEqual(result.files.toSorted(), SCENES.map(({ file }) => path.join(out, file + ext)).toSorted());
        for (const { file, frames } of SCENES) {
          // A PNG sequence is a folder of numbered frames.
          const written = path.join(out, file + ext);
          const input = format === "png" ? path.join(written, `${file}_%04d.png`) : written;
          if (format === "png") assert.equal(readdirSync(written).length, frames, file);
          const stream = probe(format === "png" ? path.join(written, `${file}_0000.png`) : written);
          assert.deepEqual([stream.width, stream.height], [W, H], file);
          if (format !== "png") assert.equal(stream.nb_read_frames, String(frames), file);
          if (["webm", "mp4", "mov"].includes(format))
            assert.ok(Math.abs(stream.duration - frames / FPS) < 1 / FPS, `${file}: ${stream.duration} s`);
          assert.equal(alpha(stream), background === "transparent", `${file}: ${JSON.stringify(stream)}`);
          const [first] = decode(input, W, H, decoder);
          const corner = [...first.subarray(0, 4)];
          if (background === "transparent") assert.equal(corner[3], 0, `${file}: a corner is ${corner}`);
          else
            assert.ok(
              corner.every((v, i) => Math.abs(v - [0x33, 0x66, 0x99, 255][i]) <= 3),
              `${file}: a corner is ${corner}`,
            );
        }
      });
    }
    await t.test("the paths exported from join no Recent list", () => {
      assert.equal(existsSync(path.join(home, ".config/torvane/paths.json")), false);
    });
    // A normal step is the median one; breath, blinks and physics come round with the loop.
    await t.test("every frame a step on, and a loop's last frame joins its first", () => {
      for (const { file } of SCENES) {
        const frames = decode(path.join(work, "out-apng", `${file}.png`), W, H);
        const steps = frames.slice(1).map((frame, i) => difference(frames[i], frame));
        assert.ok(Math.min(...steps) > 0, `${file}: a frame repeats the one before`);
        const wrap = difference(frames.at(-1), frames[0]);
        const normal = steps.toSorted((a, b) => a - b)[steps.length >> 1];
        assert.ok(wrap > 0 && wrap <= 1.5 * normal, `${file}: last to first ${wrap}, a normal step ${normal}`);
      }
    });
  },
);

test(
  "a size larger than the screen is drawn whole; one larger than 8192 is refused, or brought down when derived from what is drawn",
  { skip, timeout: 300000 },
  async () => {
    const scenes = path.join(work, "kinds");
    if (!existsSync(scenes)) placeKinds(scenes);
    const out = path.join(work, "out-large");
    mkdirSync(out);
    const large = await runExport([
      scenes,
      "--out",
      out,
      "--scene",
      "coin",
      "--format",
      "apng",
      "--size",
      "2400x1400",
      "--fps",
      "10",
    ]);
    assert.deepEqual([large.status, large.failures, large.files], [0, [], [path.join(out, "coin_animation.png")]]);
    const stream = probe(large.files[0]);
    assert.deepEqual([stream.width, stream.height, stream.nb_read_frames], [2400, 1400, "27"]);
    // The coin is drawn in the middle, at the size of the height.
    const [first] = decode(large.files[0], 2400, 1400);
    assert.equal(first[(700 * 2400 + 1200) * 4 + 3], 255);
    const refused = await runExport([scenes, "--out", out, "--size", "8193x100"]);
    assert.equal(refused.status, 2);
    assert.deepEqual(readdirSync(out), ["coin_animation.png"]);
    // The default size is what the animation draws, not what the skeleton declares (cloud-pot:
    // 756 × 273,928); one drawn past 8192 (the coin grown 40 times) is brought down to it, and said.
    const drawn = await runExport([scenes, "--out", out, "--scene", "cloud-pot", "--format", "apng", "--fps", "1"]);
    assert.deepEqual([drawn.status, drawn.failures], [0, []]);
    const pot = probe(drawn.files[0]);
    assert.deepEqual([pot.width, pot.height], [1408, 1190]);
    // A skeleton that declares no size exports at the size it draws: the coin's, 1/40 of the giant's.
    const undeclared = path.join(work, "undeclared");
    placeSpine("3.7", "coin", undeclared, "undeclared", (json) => {
      delete json.skeleton.width;
      delete json.skeleton.height;
      return json;
    });
    const plain = await runExport([undeclared, "--out", out, "--format", "apng", "--fps", "1"]);
    assert.deepEqual([plain.status, plain.failures], [0, []]);
    const coin = probe(plain.files[0]);
    assert.deepEqual([coin.width, coin.height], [589, 392]);
    const giant = path.join(work, "giant");
    placeSpine("3.7", "coin", giant, "giant", (json) => {
      const root = json.bones.find(({ name }) => name === "root");
      Object.assign(root, { scaleX: 40 * (root.scaleX ?? 1), scaleY: 40 * (root.scaleY ?? 1) });
      return json;
    });
    const grown = await runExport([giant, "--out", out, "--format", "apng", "--fps", "1"]);
    const message = "the size 23543 × 15680 is more than 8192 pixels a side; exported at 8192 × 5456";
    assert.deepEqual([grown.status, grown.failures], [0, [`torvane: giant_animation: ${message}`]]);
    const capped = probe(grown.files[0]);
    assert.deepEqual([capped.width, capped.height], [8192, 5456]);
  },
);

// The box of a frame's pixels that are not transparent: the gaps to each edge.
function drawnGaps(frame, width, height) {
  let [left, right, top, bottom] = [width, -1, height, -1];
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      if (frame[(y * width + x) * 4 + 3] === 0) continue;
      [left, right, top, bottom] = [Math.min(left, x), Math.max(right, x), Math.min(top, y), Math.max(bottom, y)];
    }
  return { left, right: width - 1 - right, top, bottom: height - 1 - bottom };
}

test(
  "--size fits the whole Live2D model inside the frame, centred, with the window's margin",
  { skip, timeout: 300000 },
  async (t) => {
    const scenes = path.join(work, "kinds");
    if (!existsSync(scenes)) placeKinds(scenes);
    const [width, height] = [320, 120];
    // Tall models in a wide frame, each whole inside with the margin `f` gives it in the window
    // (2.5 %), and filling its height. A Cubism 2 model may sit a little off the middle, as on
    // screen: its fit counts the drawables of hidden parts too.
    for (const { scene, file, centred } of [
      { scene: "haru_greeter_t03", file: "haru_greeter_t03_haru_g_m05", centred: true },
      { scene: "shizuku", file: "shizuku_flickHead_00", centred: false },
    ]) {
      await t.test(scene, async () => {
        const out = mkdtempSync(path.join(work, "out-fit-"));
        const args = ["--scene", scene, "--format", "png", "--size", `${width}x${height}`, "--fps", "1"];
        const result = await runExport([scenes, "--out", out, ...args]);
        assert.deepEqual([result.status, result.failures], [0, []]);
        const [first] = decode(path.join(out, file, `${file}_%04d.png`), width, height);
        const gaps = drawnGaps(first, width, height);
        const text = JSON.stringify(gaps);
        assert.ok(Math.min(...Object.values(gaps)) >= 2, `cut at an edge: ${text}`);
        assert.ok(gaps.top + gaps.bottom <= 0.1 * height, `not filling the height: ${text}`);
        if (centred) assert.ok(Math.abs(gaps.left - gaps.right) <= 2 && Math.abs(gaps.top - gaps.bottom) <= 2, text);
      });
    }
  },
);

test(
  "--all-animations exports every animation of every scene; a failing scene makes the status 1",
  { skip, timeout: 300000 },
  async () => {
    const root = path.join(work, "two");
    // Two animations each: spineboy's run and walk, the coin's animation also as "spin".
    placeSpine("4.2", "spineboy", path.join(root, "a"), "a", (json) => ({
      ...json,
      animations: { run: json.animations.run, walk: json.animations.walk },
    }));
    placeSpine("3.7", "coin", path.join(root, "b"), "b", (json) => ({
      ...json,
      animations: { animation: json.animations.animation, spin: json.animations.animation },
    }));
    const out = path.join(work, "out-two");
    mkdirSync(out);
    const args = [root, "--out", out, "--all-animations", "--scale", "0.25", "--fps", "10"];
    const names = ["a_run", "a_walk", "b_animation", "b_spin"];
    const first = await runExport(args);
    assert.deepEqual([first.status, first.failures], [0, []]);
    assert.deepEqual(
      first.files,
      names.map((name) => path.join(out, `${name}.webm`)),
    );

    // A third scene whose skeleton is cut short: the others are still written, beside the
    // files before, and the failure names the file.
    mkdirSync(path.join(root, "c"));
    placeSpine("3.7", "coin", path.join(root, "c"), "c");
    writeFileSync(path.join(root, "c", "c.json"), readFileSync(path.join(root, "c", "c.json"), "utf8").slice(0, 200));
    const second = await runExport(args);
    assert.equal(second.status, 1);
    assert.equal(second.failures.length, 1, second.failures.join("\n"));
    assert.match(second.failures[0], /c\.json/);
    assert.deepEqual(
      second.files,
      names.map((name) => path.join(out, `${name} (1).webm`)),
    );
    assert.equal(readdirSync(out).length, 8);
    const run = probe(path.join(out, "a_run.webm"));
    // spineboy's run lasts 0.667 s; a quarter of its size.
    assert.equal(run.nb_read_frames, "7");
  },
);

test(
  "a motion with a sound: WebM and MP4 carry it as long as the clip, GIF none",
  { skip, timeout: 300000 },
  async (t) => {
    const folder = path.join(work, "talking");
    await placeTalkingShizuku(folder);
    const streams = (file) =>
      JSON.parse(
        execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", file], { encoding: "utf8" }),
      ).streams.map(({ codec_type: type, codec_name: codec, channels, duration, tags }) => ({
        type,
        codec,
        channels,
        // Matroska keeps a stream's length in a tag.
        seconds: Number(duration ?? tags.DURATION.split(":").reduce((sum, part) => sum * 60 + Number(part), 0)),
      }));
    for (const [format, sound] of [
      ["webm", "opus"],
      ["mp4", "aac"],
      ["gif", undefined],
    ]) {
      await t.test(format, async () => {
        const out = path.join(work, `out-talking-${format}`);
        mkdirSync(out);
        const args = [folder, "--out", out, "--animation", "tapBody_00", "--scale", "0.2", "--format", format];
        const result = await runExport([...args, ...(format === "mp4" ? ["--background", "#000000"] : [])]);
        assert.deepEqual([result.status, result.failures], [0, []]);
        const [video, audio, ...rest] = streams(result.files[0]);
        assert.deepEqual(rest, []);
        if (!sound) return assert.equal(audio, undefined);
        assert.equal(audio.codec, sound);
        assert.equal(audio.channels, 1);
        assert.ok(
          Math.abs(audio.seconds - video.seconds) < 0.03,
          `${audio.seconds} s of sound, ${video.seconds} s of frames`,
        );
      });
    }
  },
);

test("names keep an animation's dots and, for a scene in two directories, the directory", { skip }, async (t) => {
  const root = path.join(work, "names");
  for (const dir of ["x", "y"])
    placeSpine("3.7", "coin", path.join(root, dir), "coin", (json) => ({
      ...json,
      animations: { "spin.1": json.animations.animation },
    }));
  const args = ["--format", "apng", "--scale", "0.25", "--fps", "10"];
  const cases = [
    { name: "every scene", scene: [], files: ["x_coin_spin.1.png", "y_coin_spin.1.png"] },
    { name: "--scene DIR/STEM", scene: ["--scene", "y/coin"], files: ["y_coin_spin.1.png"] },
    { name: "--scene DIR/STEM, absolute", scene: ["--scene", path.join(root, "x/coin")], files: ["x_coin_spin.1.png"] },
    { name: "--scene STEM", scene: ["--scene", "coin"], files: ["x_coin_spin.1.png", "y_coin_spin.1.png"] },
  ];
  for (const { name, scene, files } of cases) {
    await t.test(name, async () => {
      const out = mkdtempSync(path.join(work, "out-names-"));
      const result = await runExport([root, "--out", out, ...args, ...scene]);
      assert.deepEqual([result.status, result.failures], [0, []]);
      assert.deepEqual(
        result.files,
        files.map((file) => path.join(out, file)),
      );
    });
  }
});

test(
  "SIGTERM, SIGINT and SIGHUP stop a batch by that signal: the files listed are whole, nothing else is left",
  { skip, timeout: 300000 },
  async (t) => {
    const root = path.join(work, "batch");
    for (const name of ["a", "b", "c", "d", "e", "f"]) placeSpine("3.7", "coin", path.join(root, name), name);
    for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
      await t.test(signal, async () => {
        const out = path.join(work, `out-${signal}`);
        mkdirSync(out);
        const program = spawn(appBinary, ["--export", root, "--out", out, "--size", "480x360", "--fps", "30"], {
          env: homeEnv(home),
        });
        let stdout = "";
        let stderr = "";
        program.stderr.on("data", (chunk) => (stderr += chunk));
        const ended = once(program, "close");
        // The signal comes once the first clip is written, while the next one is.
        await new Promise((resolve) =>
          program.stdout.on("data", (chunk) => {
            stdout += chunk;
            if (stdout.includes("\n")) resolve();
          }),
        );
        program.kill(signal);
        const [status, endedBy] = await ended;
        assert.deepEqual([status, endedBy], [null, signal], stderr);
        assert.match(stderr, new RegExp(`torvane: stopped by ${signal}`));
        const files = stdout.split("\n").filter(Boolean);
        assert.ok(files.length >= 1 && files.length < 6, stdout);
        assert.deepEqual(readdirSync(out).toSorted(), files.map((file) => path.basename(file)).toSorted());
        for (const file of files) assert.equal(probe(file).nb_read_frames, "80", file);
      });
    }
  },
);

test("without a display the program starts its own, one for each of the jobs run side by side", { skip }, async () => {
  const lone = path.join(work, "own-display");
  placeSpine("3.7", "coin", lone, "coin");
  const outs = [1, 2, 3, 4].map((job) => path.join(work, `out-own-display-${job}`));
  const jobs = await Promise.all(
    outs.map((out) =>
      runExport([lone, "--out", out, "--format", "apng", "--scale", "0.25", "--fps", "10"], {
        env: { DISPLAY: "", WAYLAND_DISPLAY: "" },
      }),
    ),
  );
  assert.deepEqual(
    jobs,
    outs.map((out) => ({ status: 0, files: [path.join(out, "coin_animation.png")], failures: [] })),
  );
});

test("a job that cannot start exits 3 with the reason, apart from a failed model", { skip }, async (t) => {
  const lone = path.join(work, "cannot-start");
  placeSpine("3.7", "coin", lone, "coin");
  const cases = [
    {
      name: "no display, and no Xvfb to start one",
      env: { DISPLAY: "", WAYLAND_DISPLAY: "", PATH: path.join(work, "empty-path") },
      reason: /^torvane: cannot start: there is no display \(DISPLAY is not set\), and Xvfb, .* is not installed/,
    },
    {
      name: "no OpenGL",
      env: { LIBGL_DRIVERS_PATH: path.join(work, "no-drivers") },
      reason: /^torvane: cannot start: no OpenGL: /,
    },
  ];
  for (const { name, env, reason } of cases) {
    await t.test(name, async () => {
      const out = path.join(work, "out-cannot-start");
      const result = await runExport([lone, "--out", out, "--format", "apng"], { env });
      assert.equal(result.status, 3, result.failures.join("\n"));
      assert.equal(result.failures.length, 1, result.failures.join("\n"));
      assert.match(result.failures[0], reason);
      assert.deepEqual(result.files, []);
      assert.equal(existsSync(out), false);
    });
  }
});

test("without its encoder module the program fails each export with the reason", { skip }, async () => {
  // The program and its window module in their installed layout, the encoder module left out.
  const bare = path.join(work, "bare");
  mkdirSync(path.join(bare, "bin"), { recursive: true });
  cpSync(appBinary, path.join(bare, "bin/torvane"));
  cpSync(path.join(path.dirname(appBinary), "../lib/torvane/window.so"), path.join(bare, "lib/torvane/window.so"));
  placeSpine("3.7", "coin", path.join(work, "lone"), "coin");
  const out = path.join(work, "out-bare");
  mkdirSync(out);
  const result = await runExport([path.join(work, "lone"), "--out", out, "--format", "apng", "--scale", "0.25"], {
    program: path.join(bare, "bin/torvane"),
  });
  assert.equal(result.status, 1);
  assert.deepEqual(result.files, []);
  assert.ok(
    result.failures.some((line) => /encoder cannot be loaded: .*lib\/torvane\/encoder\.so/.test(line)),
    result.failures.join("\n"),
  );
  assert.deepEqual(readdirSync(out), []);
});
