// The dialog's export section as a user sets it, and exports started from the keyboard, for
// a page with the stand-in export service of export-fixtures.mjs.

// Sets fields of the export section by id ({ exportSize: "original", exportFps: "15" }) with
// the dialog open, in the order given, then closes it.
export async function chooseExport(page, fields) {
  await page.keyboard.press("e");
  for (const [id, value] of Object.entries(fields)) {
    const field = page.locator(`#${id}`);
    const kind = await field.evaluate((element) => (element.tagName === "SELECT" ? "select" : element.type));
    if (kind === "select") await field.selectOption(value);
    else if (kind === "checkbox") await field.setChecked(value);
    else {
      await field.fill(value);
      await field.blur();
    }
  }
  await page.keyboard.press("Escape");
}

// The page's background colour, as the dialog's colour picker sets it while the user picks.
export function pickBackgroundColor(page, color) {
  return page.evaluate((color) => {
    const picker = document.getElementById("bgColorPicker");
    picker.value = color;
    picker.dispatchEvent(new Event("input"));
  }, color);
}

// Waits until the service has an outcome for `count` exports in all and the progress has gone.
// Fails only when the exports stall: no frame and no outcome for a minute, however loaded the machine.
export async function waitForExports(page, service, count) {
  const progress = () => service.exports.map((entry) => `${entry.frames.length}${entry.outcome ?? ""}`).join();
  let last = progress();
  let since = Date.now();
  while (service.exports.length < count || service.exports.some((entry) => !entry.outcome)) {
    if (progress() !== last) [last, since] = [progress(), Date.now()];
    if (Date.now() - since > 60000) throw new Error(`${service.exports.length} of ${count} exports, stalled`);
    await page.waitForTimeout(20);
  }
  await page.waitForFunction(() => document.getElementById("progressBarContainer").hidden);
}

// Presses `key`, then waits as waitForExports; resolves to the exports started since.
export async function exportAndWait(page, service, count, key = "c") {
  const before = service.exports.length;
  await page.keyboard.press(key);
  await waitForExports(page, service, count);
  return service.exports.slice(before);
}
