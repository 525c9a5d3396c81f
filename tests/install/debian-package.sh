#!/usr/bin/env bash
# The Debian package: made by cpack, unpacked into a scratch root with dpkg -x, and
# the program run from there without help from the environment.
# Usage: debian-package.sh BUILD-DIR ROOT VERSION
# Leaves the unpacked package in ROOT for the tests that use it.
set -euo pipefail
build=$1 root=$2 version=$3
here=$(dirname "$0")
source "$here/model-folder.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(dirname "$root")/deb
rm -rf "$out" "$root"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$out/torvane_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$out")"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libgl1-mesa-dri libgtk-4-1 libwebkitgtk-6.0-4 libarchive13 libc6; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
# The encoder module's FFmpeg, whose package names carry its ABI version.
[[ ", $depends," =~ ,\ libavcodec[0-9]+[\ ,] ]] || fail "Depends lacks libavcodec: $depends"

dpkg -x "$deb" "$root"
for file in usr/bin/torvane usr/lib/torvane/window.so usr/lib/torvane/encoder.so \
  usr/share/applications/org.torvane.Torvane.desktop \
  usr/share/metainfo/org.torvane.Torvane.metainfo.xml usr/share/mime/packages/torvane.xml; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_model_folder "$work/models"
scan=$(env -u LD_LIBRARY_PATH "$root/usr/bin/torvane" --scan "$work/models") || fail "the packaged program cannot scan"
[ "$scan" = "$("$build/src/torvane" --scan "$work/models")" ] || fail "the packaged program scans differently: $scan"
echo "debian package: all checks passed ($(basename "$deb"), $(du -k "$deb" | cut -f1) KiB)"
