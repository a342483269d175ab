#!/usr/bin/env bash
# Runs every benchmark (bench/<name>/run) against the build in $1.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
status=0
for run in "$here"/*/run; do
  [ -x "$run" ] || continue
  name=$(basename "$(dirname "$run")")
  echo "== bench/$name"
  if ! "$run" "$build"; then
    echo "bench/$name failed" >&2
    status=1
  fi
done
exit $status
