// The library: every scene of the opened path as a tile (its thumbnail, its name, what it is),
// grouped by directory in natural order, filtered by the search, which the sidebar's selectors
// follow too. Only the rows in sight are in the page, so thousands of scenes scroll as a few.
// A click or Enter opens a tile's scene, the arrows move the selection, Esc or the key that
// opened it returns to the view. While it is open the scene on show waits behind it: its
// clock held, nothing of it drawn.
import { onLanguage, t } from "../i18n.js";
import { gridRows, movedSelection, rowsBetween, tileRowOf } from "../library/grid.js";
import { sceneLabel, searchScenes } from "../lists.js";
import { onChange, setSearch, state } from "../state.js";
import { focusPage } from "./input.js";

// Layout pixels (style.css draws the tiles to these).
const TILE_WIDTH = 200;
const HEIGHTS = { heading: 40, tiles: 250 };
const PADDING = 16;
// Rows drawn beyond the edges of the view, so that a scroll shows tiles already there.
const MARGIN_ROWS = 1;
// The keys that keep their meaning while the library is open; others do nothing behind it.
const PASSED_KEYS = new Set(["g", "?", "F1", "Tab", "Shift", "Control", "Alt", "AltGraph", "Meta"]);
// The keys a field keeps for its text.
const FIELD_KEYS = new Set(["ArrowLeft", "ArrowRight", "Home", "End"]);

const byId = (id) => document.getElementById(id);

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// `thumbnails`: library/thumbnails.js; `clock`: the switcher's, held while the library is open;
// `chosen()` is the scene the sidebar chose last ({ dir, entry }, or undefined), and
// `openScene(dir, entry)` shows a scene chosen here.
export function createLibrary({ thumbnails, clock, chosen, openScene }) {
  const dialog = byId("library");
  const grid = byId("libraryGrid");
  const space = byId("librarySpace");
  const search = byId("librarySearch");
  // What the search leaves: the groups, and their scenes as [{ dir, entry }] in order.
  let groups = [];
  let items = [];
  let layout = gridRows([], 1, HEIGHTS);
  let columns = 1;
  let selected = 0;
  // The elements in the page: tiles by entry, headings by directory.
  const tiles = new Map();
  const headings = new Map();
  let release;
  let renderQueued = false;

  function tileOf(index) {
    const { dir, entry } = items[index];
    const tile = element("div", "tile");
    tile.id = `libraryTile${index}`;
    tile.dataset.sceneTile = dir + entry[0];
    tile.setAttribute("role", "option");
    const picture = element("div", "picture");
    picture.append(element("img"));
    tile.append(picture, element("div", "name", sceneLabel(entry[0])), element("div", "kind"));
    fillTile(tile, entry);
    return tile;
  }

  // The tile shows the thumbnail once there is one, or why there is none.
  function fillTile(tile, entry) {
    const thumbnail = thumbnails.get(entry);
    const image = tile.querySelector("img");
    tile.classList.toggle("failed", Boolean(thumbnail?.failure));
    tile.classList.toggle("waiting", !thumbnail);
    tile.title = [entry[0], thumbnail?.failure].filter(Boolean).join("\n");
    if (thumbnail?.picture && image.getAttribute("src") !== thumbnail.picture) image.src = thumbnail.picture;
    tile.querySelector(".kind").textContent = thumbnail?.failure
      ? t("thumbnailFailed")
      : (thumbnail?.format ?? thumbnails.kindName(entry));
  }

  function headingOf(group) {
    const { label, entries } = groups[group];
    const heading = element("div", "heading", label);
    heading.append(element("span", "count", ` ${entries.length}`));
    return heading;
  }

  function place(made, left, top, width) {
    made.style.left = `${left}px`;
    made.style.top = `${top}px`;
    if (width) made.style.width = `${width}px`;
  }

  function measure() {
    const width = grid.clientWidth - 2 * PADDING;
    const fitting = Math.max(1, Math.floor(width / TILE_WIDTH));
    if (fitting !== columns || layout.count !== items.length) {
      columns = fitting;
      layout = gridRows(groups, columns, HEIGHTS);
      space.style.height = `${layout.height + 2 * PADDING}px`;
    }
  }

  // The rows in sight, with a margin.
  function rowsInSight() {
    measure();
    const top = grid.scrollTop - PADDING - MARGIN_ROWS * HEIGHTS.tiles;
    return rowsBetween(layout, top, top + grid.clientHeight + 2 * MARGIN_ROWS * HEIGHTS.tiles);
  }

  const itemsOf = (rows) =>
    rows.flatMap((row) => (row.kind === "tiles" ? items.slice(row.first, row.first + row.count) : []));

  // The rows in sight as elements, the others gone; their thumbnails asked for.
  function render() {
    renderQueued = false;
    const rows = rowsInSight();
    const left = PADDING + (grid.clientWidth - 2 * PADDING - columns * TILE_WIDTH) / 2;
    const keptTiles = new Set();
    const keptHeadings = new Set();
    for (const row of rows) {
      if (row.kind === "heading") {
        const { dir } = groups[row.group];
        if (!headings.has(dir)) headings.set(dir, space.appendChild(headingOf(row.group)));
        place(headings.get(dir), left, PADDING + row.top, columns * TILE_WIDTH);
        keptHeadings.add(dir);
        continue;
      }
      for (let index = row.first; index < row.first + row.count; index++) {
        const { entry } = items[index];
        if (!tiles.has(entry)) tiles.set(entry, space.appendChild(tileOf(index)));
        const tile = tiles.get(entry);
        tile.id = `libraryTile${index}`;
        tile.classList.toggle("selected", index === selected);
        tile.classList.toggle("current", entry === chosen()?.entry);
        place(tile, left + (index - row.first) * TILE_WIDTH, PADDING + row.top);
        keptTiles.add(entry);
      }
    }
    removeExcept(tiles, keptTiles);
    removeExcept(headings, keptHeadings);
    grid.setAttribute("aria-activedescendant", items.length > 0 ? `libraryTile${selected}` : "");
    thumbnails.show(itemsOf(rows));
  }

  // A tile's picture goes with it: its element would keep the decoded pixels until the script
  // heap is collected, which the few bytes of a tile's elements seldom ask for.
  function remove(made) {
    made.querySelector("img")?.removeAttribute("src");
    made.remove();
  }

  function removeExcept(shown, kept) {
    for (const [key, made] of shown) {
      if (kept.has(key)) continue;
      remove(made);
      shown.delete(key);
    }
  }

  function queueRender() {
    if (renderQueued || !dialog.open) return;
    renderQueued = true;
    requestAnimationFrame(render);
  }

  function clear() {
    for (const made of [...tiles.values(), ...headings.values()]) remove(made);
    tiles.clear();
    headings.clear();
  }

  function showCount() {
    const total = Object.values(state.dirFiles ?? {}).reduce((sum, entries) => sum + entries.length, 0);
    byId("libraryCount").textContent = t("libraryCount", { shown: items.length, total });
  }

  // The scenes the search leaves, the selection kept on its scene while it stays.
  function list() {
    const kept = items[selected]?.entry ?? chosen()?.entry;
    groups = searchScenes(state.dirFiles, state.search);
    items = groups.flatMap(({ dir, entries }) => entries.map((entry) => ({ dir, entry })));
    selected = Math.max(
      0,
      items.findIndex(({ entry }) => entry === kept),
    );
    clear();
    layout = gridRows([], 1, HEIGHTS);
    measure();
    showCount();
  }

  function scrollToSelected(centred) {
    const row = tileRowOf(layout, selected);
    if (!row) return;
    const top = PADDING + row.top;
    const view = grid.clientHeight;
    if (centred) grid.scrollTop = top - (view - HEIGHTS.tiles) / 2;
    else if (top < grid.scrollTop) grid.scrollTop = top - HEIGHTS.heading;
    else if (top + HEIGHTS.tiles > grid.scrollTop + view) grid.scrollTop = top + HEIGHTS.tiles - view;
  }

  function select(index) {
    selected = index;
    scrollToSelected(false);
    render();
  }

  function openSelected(index = selected) {
    const item = items[index];
    if (!item) return;
    close();
    if (item.entry !== chosen()?.entry) openScene(item.dir, item.entry);
  }

  function onKey(event) {
    // A dialog over the library (the help) keeps its keys.
    const focused = document.activeElement;
    if (focused !== document.body && !dialog.contains(focused)) return;
    const inField = event.target === search;
    if (event.key === "Escape") {
      close();
    } else if (event.key === "Enter" && (inField || !event.target.closest("button"))) {
      openSelected();
    } else if (!(inField && FIELD_KEYS.has(event.key)) && items.length > 0) {
      const rowsPerPage = Math.max(1, Math.floor(grid.clientHeight / HEIGHTS.tiles));
      const moved = movedSelection(layout, selected, event.key, rowsPerPage);
      if (moved === undefined) {
        // Typing in the field, and the keys that pass, go on; nothing else acts behind the library.
        if (!inField && !PASSED_KEYS.has(event.key)) event.stopPropagation();
        return;
      }
      select(moved);
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

  // Out of sight until the first screen's pictures are in the page: one frame then shows it
  // whole, where the frame of empty tiles before would cost as much again.
  async function open() {
    if (dialog.open || state.busy || !state.dirFiles) return;
    release = clock.hold();
    search.value = state.search;
    selected = -1;
    dialog.classList.add("opening");
    dialog.showModal();
    grid.focus();
    document.addEventListener("keydown", onKey, true);
    list();
    scrollToSelected(true);
    await thumbnails.prepare(itemsOf(rowsInSight()));
    if (!dialog.open) return;
    render();
    dialog.classList.remove("opening");
    thumbnails.start(items);
  }

  // However it closes (its close event comes a task later), the keys are the scene's at once
  // and the scene on show goes on.
  function closed() {
    if (!release) return;
    // A field of the closed library would keep the keys.
    if (dialog.contains(document.activeElement)) focusPage();
    document.removeEventListener("keydown", onKey, true);
    thumbnails.stop();
    clear();
    release();
    release = undefined;
  }

  function close() {
    if (dialog.open) dialog.close();
    closed();
  }

  dialog.addEventListener("close", closed);
  search.addEventListener("input", () => setSearch(search.value));
  onChange("search", () => {
    if (!dialog.open) return;
    list();
    grid.scrollTop = 0;
    render();
    thumbnails.start(items);
  });
  grid.addEventListener("scroll", queueRender);
  new ResizeObserver(queueRender).observe(grid);
  grid.addEventListener("click", (event) => {
    const tile = event.target.closest("[data-scene-tile]");
    if (tile) openSelected(Number(tile.id.slice("libraryTile".length)));
  });
  // The wheel scrolls the grid, never zooms the scene behind.
  dialog.addEventListener("wheel", (event) => event.stopPropagation(), { passive: true });
  byId("libraryClose").addEventListener("click", close);
  byId("libraryButton").addEventListener("click", open);
  thumbnails.onThumbnail((entry) => {
    const tile = tiles.get(entry);
    if (tile) fillTile(tile, entry);
  });
  thumbnails.onProgress(({ missing, total }) => {
    const shown = byId("libraryProgress");
    shown.hidden = missing === 0;
    shown.textContent = t("libraryProgress", { missing, total });
  });
  const translate = () => {
    search.placeholder = t("librarySearch");
    if (dialog.open) {
      showCount();
      for (const [entry, tile] of tiles) fillTile(tile, entry);
    }
  };
  onLanguage(translate);
  translate();

  return {
    toggle: () => (dialog.open ? close() : open()),
    close,
    isOpen: () => dialog.open,
  };
}
