// The library's grid as rows of fixed heights: for each group (a directory's scenes) a heading
// row, then its tiles, `columns` a row, each row's top in layout pixels; which rows lie in
// sight; and where a key moves the selection. Pure, so node tests it.

// `groups`: [{ entries }]; `heights`: { heading, tiles } in pixels. Rows are { kind: "heading",
// group, top } or { kind: "tiles", group, first (the index of its first tile among all),
// count, top }; `count` is the number of tiles in all.
export function gridRows(groups, columns, heights) {
  const rows = [];
  let top = 0;
  let first = 0;
  groups.forEach(({ entries }, group) => {
    rows.push({ kind: "heading", group, top });
    top += heights.heading;
    for (let start = 0; start < entries.length; start += columns) {
      const count = Math.min(columns, entries.length - start);
      rows.push({ kind: "tiles", group, first, count, top });
      first += count;
      top += heights.tiles;
    }
  });
  return { rows, tileRows: rows.filter(({ kind }) => kind === "tiles"), height: top, count: first };
}

// The index of the last of `items` whose `key(item)` is at most `value`, or -1.
function lastAtMost(items, value, key) {
  let low = 0;
  let high = items.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (key(items[middle]) <= value) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

// The rows that lie at least partly between `top` and `bottom`.
export function rowsBetween({ rows }, top, bottom) {
  const first = Math.max(
    0,
    lastAtMost(rows, top, (row) => row.top),
  );
  const last = lastAtMost(rows, bottom, (row) => row.top);
  return rows.slice(first, last + 1);
}

// The row of tiles that holds tile `index`.
export function tileRowOf({ tileRows }, index) {
  return tileRows[lastAtMost(tileRows, index, (row) => row.first)];
}

// The tile the selection moves to from tile `index` at `key`: along the tiles at the left and
// right arrows, to the same column of the row above or below (or its last tile) at the up and
// down arrows and by `rowsPerPage` rows at Page Up and Page Down, to the first and last tile
// at Home and End. Undefined for any other key.
export function movedSelection(grid, index, key, rowsPerPage) {
  const { tileRows, count } = grid;
  const clamp = (value, most) => Math.min(Math.max(value, 0), most);
  const byRows = (rows) => {
    const at = lastAtMost(tileRows, index, (row) => row.first);
    const row = tileRows[clamp(at + rows, tileRows.length - 1)];
    return row.first + Math.min(index - tileRows[at].first, row.count - 1);
  };
  switch (key) {
    case "ArrowLeft":
      return clamp(index - 1, count - 1);
    case "ArrowRight":
      return clamp(index + 1, count - 1);
    case "ArrowUp":
      return byRows(-1);
    case "ArrowDown":
      return byRows(1);
    case "PageUp":
      return byRows(-rowsPerPage);
    case "PageDown":
      return byRows(rowsPerPage);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}
