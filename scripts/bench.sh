#!/usr/bin/env bash
# Builds optimised and runs every benchmark program under bench/ (each prints its figures and the
# targets it is measured against). bench.sh NAME... runs only those.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" >&2
"$top/scripts/build.sh" "$top/build" -DFSC_BUILD_TESTS=OFF >&2
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$top"/bench/*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
for name in "${names[@]}"; do
  echo "== $name"
  "$top/build/bin/$name"
done
