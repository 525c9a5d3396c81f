// Sounds for the tests, made here: a WAV file of tone bursts, whose loudness is known to the
// sample, and a Cubism 2 widget package given one for its tap motions (none ships a sound).
import { cp, mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { widgetPackage } from "./scene-tree.mjs";

const RATE = 44100;

// A mono 16-bit WAV file `seconds` long: a 220 Hz tone at half scale within each of `bursts`
// ([from, to] seconds), silence elsewhere.
export function toneWav(seconds, bursts) {
  const count = Math.round(seconds * RATE);
  const data = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i++) {
    const time = i / RATE;
    const on = bursts.some(([from, to]) => time >= from && time < to);
    data.writeInt16LE(on ? Math.round(16383 * Math.sin(2 * Math.PI * 220 * time)) : 0, i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// The sound of the talking package: two bursts, the second ending at its last sample.
export const TALK = {
  seconds: 1.2,
  bursts: [
    [0.1, 0.4],
    [0.8, 1.2],
  ],
};

// shizuku as it ships, its tap_body motions each with the sound `sounds/talk.wav` (TALK), in
// `folder`. Resolves to the entry of its scene map: [stem, ".moc"].
export async function placeTalkingShizuku(folder) {
  await cp(path.join(widgetPackage("shizuku"), "assets"), folder, { recursive: true });
  await mkdir(path.join(folder, "sounds"));
  await writeFile(path.join(folder, "sounds/talk.wav"), toneWav(TALK.seconds, TALK.bursts));
  const description = path.join(folder, "shizuku.model.json");
  const json = JSON.parse(await readFile(description, "utf8"));
  for (const motion of json.motions.tap_body) motion.sound = "sounds/talk.wav";
  await writeFile(description, JSON.stringify(json));
  return ["moc/shizuku", ".moc"];
}
