#!/usr/bin/env bash
# The demo run by `make demo`: hello, then the image examples on a bundled photo.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
kiv="$build/bin/kiv"
out="$build/demo"
mkdir -p "$out"
sample="$here/data/demo.jpg"

"$kiv" "$here/hello.js" kiv
"$kiv" "$here/hello.mjs" kiv

if [ -f "$here/thumbnail.js" ]; then
  "$kiv" "$here/thumbnail.js" "$sample" "$out/thumbnail.jpg" 160
  echo "demo: thumbnail written to $out/thumbnail.jpg"
fi
if [ -f "$here/exif.js" ]; then
  "$kiv" "$here/exif.js" "$sample" | head -n 40
  echo "demo: the EXIF above was read from $sample"
fi
