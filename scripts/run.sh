#!/usr/bin/env bash
# The main job: set up, build, and let fscanner list the shared libraries under /usr/lib from
# its cache (the first run builds the cache, later runs answer from it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" >&2
"$top/scripts/build.sh" "$top/build" -DFSC_BUILD_TESTS=OFF >&2
target=${1:-/usr/lib}
shift || true
exec "$top/build/bin/fscanner" --name '*.so' --name '*.so.*' "$target" "$@"
