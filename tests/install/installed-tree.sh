#!/usr/bin/env bash
# What `cmake --install` puts under a prefix: the program and its window and encoder modules,
# the desktop entry, icons, AppStream entry, file types and licenses.
# Usage: installed-tree.sh PREFIX BUILD-PROGRAM
set -euo pipefail
prefix=$1 build_program=$2
here=$(dirname "$0")
source "$here/model-folder.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for file in bin/torvane lib/torvane/window.so lib/torvane/encoder.so \
  share/applications/org.torvane.Torvane.desktop \
  share/metainfo/org.torvane.Torvane.metainfo.xml \
  share/mime/packages/torvane.xml \
  share/icons/hicolor/scalable/apps/org.torvane.Torvane.svg \
  share/icons/hicolor/128x128/apps/org.torvane.Torvane.png \
  share/doc/torvane/live2d/NOTICE; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/128x128/apps/org.torvane.Torvane.png")" = 128x128 ] ||
  fail "the PNG icon is not 128 px"
grep -q '^Exec=torvane %f$' "$prefix/share/applications/org.torvane.Torvane.desktop" || fail "Exec is not 'torvane %f'"

# The license of every embedded library that has one (viewer/vendor.json maps them).
licenses=$(grep -o '"vendor/[^"]*/LICENSE"' "$here/../../viewer/vendor.json" | sed 's|^"vendor/||; s|/LICENSE"$||')
[ -n "$licenses" ] || fail "viewer/vendor.json names no license"
for license in $licenses; do
  [ -s "$prefix/share/doc/torvane/$license/LICENSE" ] || fail "no license for $license"
done

# The installed program scans as the built one does.
make_model_folder "$work/models"
[ "$("$prefix/bin/torvane" --scan "$work/models")" = "$("$build_program" --scan "$work/models")" ] ||
  fail "the installed program scans differently"

# File managers see the model files as the types the desktop entry opens: build the
# system's MIME database with ours added, as installing the package does.
mkdir -p "$work/share/mime/packages" "$work/files"
cp /usr/share/mime/packages/*.xml "$prefix/share/mime/packages/torvane.xml" "$work/share/mime/packages/"
XDG_DATA_DIRS="$work/share" update-mime-database "$work/share/mime"
cd "$work/files"
printf 'x' >hero.skel
printf 'hero.png\nsize: 64,64\n' >hero.atlas
printf 'MOC3\001\000\000\000' >haru.moc3
printf '{"Version": 3}' >haru.model3.json
printf '{}' >plain.json
printf 'moc\011\201\010' >shizuku.moc
printf '/****\n** Meta object code from reading C++ file\n' >qt.moc
printf 'PK\003\004' >models.zip
printf "7z\274\257\047\034" >models.7z
printf '\037\213\010' >models.tar.gz
printf 'Rar!\032\007\000' >models.rar
expected=(
  hero.skel=application/x-spine-skeleton
  hero.atlas=text/x-spine-atlas
  haru.moc3=application/x-live2d-moc3
  haru.model3.json=application/x-live2d-model3+json
  plain.json=application/json
  shizuku.moc=application/x-live2d-moc
  qt.moc=text/x-moc
  models.zip=application/zip
  models.7z=application/x-7z-compressed
  models.tar.gz=application/x-compressed-tar
  models.rar=application/vnd.rar
)
opened=$(sed -n 's/^MimeType=//p' "$prefix/share/applications/org.torvane.Torvane.desktop")
for pair in "${expected[@]}"; do
  file=${pair%%=*} type=${pair#*=}
  found=$(XDG_DATA_HOME="$work/none" XDG_DATA_DIRS="$work/share" gio info -a standard::content-type "$file" |
    sed -n 's/^ *standard::content-type: //p')
  [ "$found" = "$type" ] || fail "$file is $found, not $type"
  case $file in
    plain.json | qt.moc) ;;
    *) [[ ";$opened" == *";$type;"* ]] || fail "the desktop entry does not open $type" ;;
  esac
done
echo "installed tree: all checks passed"
