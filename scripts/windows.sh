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
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DFSC_WERROR=ON \
    "$@" >/dev/null
fi
# The machine may be shared: at most eight jobs unless FSC_JOBS says otherwise.
jobs=${FSC_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
cmake --build "$dir" -j "$jobs"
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
log="$dir/windows-ctest.log"
if ! (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log"; then status=1; fi
# Now and then, on a loaded machine, the Wine process of a test program dies of a segmentation
# fault as the program ends, its tests all passed (seen in tests that share nothing else). When
# every failure of the run is such a crash, those tests run once more, and any failure then fails
# the run; a test that fails its checks is never run again.
if [ "$status" -ne 0 ]; then
  failed=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\) (\([A-Za-z]*\))$/\2 \1/p' "$log")
  if [ -n "$failed" ] && ! printf '%s\n' "$failed" | grep -qv '^SEGFAULT '; then
    echo "windows.sh: crashed under Wine, run again:" $(printf '%s\n' "$failed" | cut -d' ' -f2)
    (cd "$dir" && ctest --output-on-failure --rerun-failed) && status=0
  fi
fi
tested=$(date +%s)

# ---- The same tree under Linux and under Windows ----
# Trees in the Wine prefix's C: drive, seen as C:\fsc_same\<tree> by both builds: under Wine
# directly, on Linux through the drive table (C: = the prefix's drive_c, fixed NTFS, as Wine
# reports its C:). Both fscanner programs, the Linux one and the Windows one under Wine, build a
# cache of each tree in folders of their own.
#  1. With the provider built for this check (tests/samecache: one order of a folder's entries,
#     no 8.3 names; see there why), the two caches must agree byte for byte, all but the
#     CREATIONTIME values (the time of each scan): tests/samecache/tool/cache_compare.
#  2. With the provider itself, both programs must answer the same query the same way: their
#     sorted --raw-paths tsv outputs must be equal.
# The tree "names" holds names beyond the ANSI code page (漢, 😀), the tree "sums" keeps to names
# that code page can write; both are scanned with --checksums.
#  3. One set of queries (scripts/samequery.py): paths in every form, exclusions, name patterns,
#     criteria, checksums and their filter, rebuilds, on a tree of awkward names; both programs
#     must answer each as a walk of the tree does.
linux=${FSC_LINUX_BUILD:-$dir-linux}
if [ ! -f "$linux/build.ninja" ]; then
  cmake -S "$top" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFSC_WERROR=ON \
    -DFSC_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$linux" -j "$jobs" --target fscanner provider_remote_cache2 provider_samecache \
  cache_compare >/dev/null
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'\$/\1/p" "$run")
same="$prefix/drive_c/fsc_same"
rm -rf "$same"

t="$same/names"
mkdir -p "$t/café/漢字/deep" "$t/emoji😀" "$t/plain" "$t/empty 😀 folder"
printf 'secret' >"$t/.hidden"  # hidden on both: a leading dot here, and Wine marks it hidden
printf 'hello' >"$t/a.txt"
printf 'x' >"$t/plain/one.txt"
head -c 5000 /dev/zero | tr '\0' 'b' >"$t/café/big.bin"
: >"$t/café/漢字/empty"
printf 'deep' >"$t/café/漢字/deep/d😀.txt"
head -c 3000 /dev/zero | tr '\0' 'e' >"$t/emoji😀/note 😀 é.txt"
awk 'BEGIN { for (i = 0; i < 7000; i++) printf "line %5d\n", i }' >"$t/plain/lines.dat"

t="$same/sums"
mkdir -p "$t/café/deeper/deepest" "$t/plain"
printf 'secret' >"$t/.hidden"
printf 'hello' >"$t/a.txt"
: >"$t/plain/empty"
head -c 1024 /dev/zero | tr '\0' 'k' >"$t/plain/exactly 1k"
head -c 5000 /dev/zero | tr '\0' 'b' >"$t/café/big.bin"
printf 'été' >"$t/café/deeper/été.txt"
awk 'BEGIN { for (i = 0; i < 7000; i++) printf "line %5d\n", i }' >"$t/café/deeper/deepest/lines.dat"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
linux_scan() {  # cache folder (native), provider library, then fscanner options
  local cache=$1 provider=$2
  shift 2
  mkdir -p "$cache"
  FSCANNER_DRIVES="C:=$prefix/drive_c|fixed|NTFS" "$linux/bin/fscanner" --provider "$provider" \
    --global-cache --cache-dir "$cache" --raw-paths --format tsv -q "$@"
}
windows_scan() {  # cache folder (below C:\fsc_same), provider library, then fscanner options
  local cache=$1 provider=$2
  shift 2
  mkdir -p "$same/$cache"
  # Standard error (with Wine's own notes) goes to a file, shown when something fails.
  "$run" "$dir/bin/fscanner.exe" --provider "$(winpath "$provider")" --global-cache \
    --cache-dir "C:\\fsc_same\\$cache" --raw-paths --format tsv -q "$@" </dev/null \
    2>"$same/$cache.stderr" | tr -d '\r'
}
same_tree() {  # tree name, then fscanner options for both
  local tree=$1 rc=0 files
  shift
  files=$(find "$same/$tree" -type f | wc -l)
  linux_scan "$same/$tree-linux" "$linux/bin/libprovider_samecache.so" "$@" \
    "C:\\fsc_same\\$tree" >/dev/null || rc=$?
  windows_scan "$tree-windows" "$dir/bin/provider_samecache.dll" "$@" "C:\\fsc_same\\$tree" \
    >/dev/null || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "windows.sh: same tree '$tree': a scan failed (status $rc)" >&2
    cat "$same/$tree-windows.stderr" >&2
    return 1
  fi
  "$linux/bin/cache_compare" "$same/$tree-linux" "$same/$tree-windows" || {
    echo "windows.sh: same tree '$tree': the Linux and the Windows cache differ" >&2
    return 1
  }
  linux_scan "$same/$tree-linux-query" "$linux/bin/libprovider_remote_cache2.so" "$@" \
    "C:\\fsc_same\\$tree" | LC_ALL=C sort >"$same/$tree-linux.tsv" || rc=$?
  windows_scan "$tree-windows-query" "$dir/bin/provider_remote_cache2.dll" "$@" \
    "C:\\fsc_same\\$tree" | LC_ALL=C sort >"$same/$tree-windows.tsv" || rc=$?
  if [ "$rc" -ne 0 ] || [ "$(wc -l <"$same/$tree-linux.tsv")" -ne "$files" ]; then
    echo "windows.sh: same tree '$tree': the query failed or missed files (status $rc):" >&2
    cat "$same/$tree-linux.tsv" "$same/$tree-windows-query.stderr" >&2
    return 1
  fi
  diff -u --label linux "$same/$tree-linux.tsv" --label windows "$same/$tree-windows.tsv" || {
    echo "windows.sh: same tree '$tree': fscanner on Linux and fscanner.exe under Wine answer" \
      "the same query differently" >&2
    return 1
  }
  echo "windows.sh: same tree '$tree': the caches agree and so do the answers ($files files)"
}
same_tree names --checksums || status=1
same_tree sums --checksums || status=1
python3 "$top/scripts/samequery.py" "$linux/bin/fscanner" "$linux/bin/libprovider_remote_cache2.so" \
  "$run" "$dir/bin/fscanner.exe" "$dir/bin/provider_remote_cache2.dll" "$prefix/drive_c" ||
  status=1
finished=$(date +%s)

# End this prefix's Wine session now rather than when it times out.
wineserver=$(sed -n 's/^FSC_WINESERVER:FILEPATH=//p' "$dir/CMakeCache.txt")
if [ -n "$wineserver" ] && [ -n "$prefix" ]; then
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
fi

echo "windows.sh: build $((built - started)) s, tests under Wine $((tested - built)) s," \
  "same-tree and same-query checks $((finished - tested)) s"
exit "$status"
