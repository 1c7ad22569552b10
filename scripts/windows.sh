#!/usr/bin/env bash
# windows.sh [DIR [cmake options...]]: cross-builds everything for 32-bit Windows (mingw-w64,
# i686) into DIR (default build-win) and runs the test suite there under Wine.
#
# Wine runs in a prefix of its own inside DIR; the build's wine-run script (written by the
# toolchain file and used by ctest for every test program) creates it on first use and keeps one
# Wine session for the whole run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-win}
[ $# -gt 0 ] && shift

FSC_WITH_WINDOWS=1 "$top/scripts/setup.sh"
for tool in i686-w64-mingw32-g++-posix flock; do
  command -v "$tool" >/dev/null || { echo "windows.sh: $tool is missing" >&2; exit 1; }
done
if ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine ]; then
  echo "windows.sh: Wine is missing (Debian packages wine32:i386 and wine)" >&2
  exit 1
fi

started=$(date +%s)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DFSC_WERROR=ON -DFSC_BUILD_BENCH=OFF \
    "$@" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)"
built=$(date +%s)

run="$dir/wine-run"
if [ ! -x "$run" ]; then
  echo "windows.sh: $run was not written; is Wine found by cmake/mingw-i686.cmake?" >&2
  exit 1
fi
export WINEDEBUG=-all
# First use makes the prefix (wineboot -i) and starts the session.
"$run" cmd /c exit >/dev/null 2>&1 </dev/null

status=0
(cd "$dir" && ctest --output-on-failure -j "$(nproc)") || status=$?
finished=$(date +%s)

# End this prefix's Wine session now rather than when it times out.
wineserver=$(sed -n 's/^FSC_WINESERVER:FILEPATH=//p' "$dir/CMakeCache.txt")
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'\$/\1/p" "$run")
if [ -n "$wineserver" ] && [ -n "$prefix" ]; then
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
fi

echo "windows.sh: build $((built - started)) s, tests under Wine $((finished - built)) s"
exit "$status"
