// What a ctest run did not run, and why: reads the run's log (Testing/Temporary/LastTest.log),
// prints each skipped test with its reason, and ends with one line counting them. A node file
// counts its tests as its TAP summary does; any other ctest test (a GoogleTest case, a script)
// is one test.
import { readFileSync } from "node:fs";

const log = readFileSync(process.argv[2], "utf8");

// Each ctest test's name, its output, and whether ctest took it as skipped.
function ctestRuns(text) {
  const runs = [];
  const starts = [...text.matchAll(/^\d+\/\d+ Testing: (.+)$/gm)];
  for (const [index, start] of starts.entries()) {
    const block = text.slice(start.index, starts[index + 1]?.index);
    const output = block.match(/^Output:\n-+\n([\s\S]*?)<end of output>/m)?.[1] ?? "";
    runs.push({ name: start[1], output, skipped: block.includes("Skip regular expression found in output") });
  }
  return runs;
}

// The skipped cases of one output, each with its reason: TAP's "ok N - name # SKIP reason",
// GoogleTest's "file:line: Skipped", the reason, then "[  SKIPPED ] name".
function skippedCases(output) {
  const tap = [...output.matchAll(/^\s*ok \d+ - (.*?) # SKIP ?(.*)$/gm)].map(([, name, reason]) => ({ name, reason }));
  const gtest = [...output.matchAll(/: Skipped\n([\s\S]*?)\n*\[ {2}SKIPPED \] (\S+) \(/g)].map(([, reason, name]) => ({
    name,
    reason,
  }));
  return [...tap, ...gtest];
}

const testsIn = (output) => Number(output.match(/^# tests (\d+)$/m)?.[1] ?? 1);

const runs = ctestRuns(log).sort((a, b) => a.name.localeCompare(b.name));
let skipped = 0;
let total = 0;
let skippedRuns = 0;
for (const run of runs) {
  total += testsIn(run.output);
  if (!run.skipped) continue;
  skippedRuns += 1;
  const reasons = new Map();
  for (const { reason } of skippedCases(run.output)) reasons.set(reason, (reasons.get(reason) ?? 0) + 1);
  for (const [reason, count] of reasons) {
    console.log(`skipped: ${run.name}: ${count} ${count === 1 ? "test" : "tests"}: ${reason || "(no reason given)"}`);
    skipped += count;
  }
}
console.log(`${skipped} of ${total} tests skipped, in ${skippedRuns} of ${runs.length} ctest tests.`);
