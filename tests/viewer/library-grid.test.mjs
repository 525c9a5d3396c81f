// The library's grid as rows, without a browser: the rows of each directory's tiles below its
// heading, the rows in sight, and where the keys move the selection.
import { test } from "../node-test.mjs";
import assert from "node:assert/strict";
import { gridRows, movedSelection, rowsBetween, tileRowOf } from "../../viewer/library/grid.js";

const HEIGHTS = { heading: 40, tiles: 250 };
const group = (count) => ({ entries: Array.from({ length: count }, (_, i) => [`s${i}`]) });
// Three columns: a heading and rows of 3 and 2 tiles, a heading and one row of 1, a heading
// and rows of 3, 3 and 1.
const grid = gridRows([group(5), group(1), group(7)], 3, HEIGHTS);

test("a heading for each group, then its tiles a row of columns at a time", () => {
  const shape = grid.rows.map(({ kind, group, first, count, top }) =>
    kind === "heading" ? `h${group}@${top}` : `${first}+${count}@${top}`,
  );
  assert.deepEqual(shape, [
    "h0@0",
    "0+3@40",
    "3+2@290",
    "h1@540",
    "5+1@580",
    "h2@830",
    "6+3@870",
    "9+3@1120",
    "12+1@1370",
  ]);
  assert.equal(grid.height, 1620);
  assert.equal(grid.count, 13);
  assert.equal(tileRowOf(grid, 4).first, 3);
  assert.equal(tileRowOf(grid, 12).first, 12);
});

test("the rows in sight are those that reach into the span", async (t) => {
  const cases = [
    { name: "from above the top", top: -300, bottom: 100, rows: [0, 1] },
    { name: "a heading's last pixel", top: 539, bottom: 541, rows: [2, 3] },
    { name: "inside one row", top: 900, bottom: 1000, rows: [6] },
    { name: "past the end", top: 1500, bottom: 9000, rows: [8] },
  ];
  for (const { name, top, bottom, rows } of cases) {
    await t.test(name, () =>
      assert.deepEqual(
        rowsBetween(grid, top, bottom).map((row) => grid.rows.indexOf(row)),
        rows,
      ),
    );
  }
});

test("the keys move the selection along the tiles, by rows across the groups, to the ends", async (t) => {
  const cases = [
    ["ArrowRight", 2, 3],
    ["ArrowRight", 12, 12],
    ["ArrowLeft", 0, 0],
    ["ArrowDown", 1, 4],
    ["ArrowDown", 4, 5],
    ["ArrowDown", 5, 6],
    ["ArrowUp", 8, 5],
    ["ArrowUp", 2, 2],
    ["ArrowDown", 11, 12],
    ["PageDown", 1, 5],
    ["PageUp", 12, 6],
    ["Home", 7, 0],
    ["End", 0, 12],
    ["Enter", 3, undefined],
  ];
  for (const [key, from, to] of cases) {
    await t.test(`${key} from ${from}`, () => assert.equal(movedSelection(grid, from, key, 2), to));
  }
});
