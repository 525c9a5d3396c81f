#!/usr/bin/env bash
# The command line: version, help, errors, a scan that needs no window module, and the
# libraries each part loads.
# Usage: command-line.sh PROGRAM VERSION
set -euo pipefail
program=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$program" --version)" = "torvane $version" ] || fail "--version does not print 'torvane $version'"

help=$("$program" --help) || fail "--help exits non-zero"
for option in --scan --automation --version --help; do
  grep -q -- "$option" <<<"$help" || fail "--help does not list $option"
done

status=0
"$program" --no-such-option 2>"$work/err" >/dev/null || status=$?
[ "$status" = 2 ] || fail "an unknown option exits $status, not 2"
grep -q 'unknown option --no-such-option' "$work/err" || fail "an unknown option is not named"
grep -q 'usage:' "$work/err" || fail "an unknown option does not print the usage"

# The program itself links neither the toolkit nor FFmpeg: loading them would cost
# every scan far more than its work. They belong to the modules.
if readelf -d "$program" | grep -E 'NEEDED.*(gtk|webkit|gdk|glib|gio|libav|libsw)'; then
  fail "the program links the window's libraries"
fi
# Nor does the window module, with all it loads, link FFmpeg: the window opens without it,
# and the encoder module brings it for the first export.
if ldd "$(dirname "$program")/../lib/torvane/window.so" | grep -E 'lib(avcodec|avformat|avfilter|avutil|swscale)\.'; then
  fail "the window module loads FFmpeg"
fi

# A copy without its module still scans, and says why it cannot open a window.
mkdir -p "$work/bin" "$work/empty"
cp "$program" "$work/bin/torvane"
[ "$("$work/bin/torvane" --scan "$work/empty")" = "$("$program" --scan "$work/empty")" ] ||
  fail "a scan without the window module differs"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$work/bin/torvane" 2>"$work/err" || status=$?
[ "$status" = 101 ] || fail "a missing window module exits $status, not 101"
grep -q 'cannot load the window: .*lib/torvane/window.so' "$work/err" || fail "a missing window module is not named: $(cat "$work/err")"
# A signal ends a scan whose archive the library would read for minutes: exit 1,
# "Cancelled", the extraction folder gone.
mkdir -p "$work/tmp"
python3 "$(dirname "$0")/../endless_7z.py" "$work/endless.7z"
TMPDIR="$work/tmp" "$program" --scan "$work/endless.7z" 2>"$work/err" >/dev/null &
scan=$!
until compgen -G "$work/tmp/.tmp*" >/dev/null || ! kill -0 "$scan" 2>/dev/null; do sleep 0.01; done
kill -TERM "$scan"
status=0
wait "$scan" || status=$?
[ "$status" = 1 ] || fail "a signalled scan exits $status, not 1"
grep -q '^Cancelled$' "$work/err" || fail "a signalled scan does not say Cancelled: $(cat "$work/err")"
[ -z "$(ls -A "$work/tmp")" ] || fail "a signalled scan left $(ls -A "$work/tmp")"
echo "command line: all checks passed"
