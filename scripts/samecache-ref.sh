#!/usr/bin/env bash
# samecache-ref.sh [REF]: the cache files of this tree's build are byte for byte those of another
# commit's build (REF, default a29b2a6). Both builds' fscanner programs build caches of one
# fixture tree, each in a cache folder of its own, through the same sequence of queries (plain,
# with checksums, with exclusions and name patterns, after the tree changed, after a rebuild);
# after every step the two cache folders are compared with tests/samecache's cache_compare, which
# compares every byte but the scan times (CREATIONTIME) of the directory records.
#
# As in the same-cache check of scripts/windows.sh, each build's provider_samecache is used where
# the commit has it: one order of a folder's entries whatever the file system returns.
#
# Not part of the test command: it builds another commit. Work folders go below
# ${FSC_SAMECACHE_WORK:-/tmp/fsc-samecache-ref}; FSC_JOBS (default 6) parallel compile jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:-a29b2a6}
work=${FSC_SAMECACHE_WORK:-/tmp/fsc-samecache-ref}
jobs=${FSC_JOBS:-6}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The reference commit in a worktree of its own, detached, removed again at the end.
refsrc="$work/ref-src"
git -C "$top" worktree remove --force "$refsrc" >/dev/null 2>&1 || rm -rf "$refsrc"
git -C "$top" worktree add --detach "$refsrc" "$ref" >/dev/null
cleanup() { git -C "$top" worktree remove --force "$refsrc" >/dev/null 2>&1 || true; }
trap cleanup EXIT

# build SOURCE BUILD: the program, the providers and the comparer of that source tree.
build() {
  local source=$1 out=$2
  if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$source" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFSC_BUILD_BENCH=OFF \
      >/dev/null
  fi
  local targets=(fscanner provider_remote_cache2) known
  known=$(cmake --build "$out" --target help)
  if grep -q '^provider_samecache:' <<<"$known"; then targets+=(provider_samecache); fi
  if grep -q '^cache_compare:' <<<"$known"; then targets+=(cache_compare); fi
  cmake --build "$out" -j "$jobs" --target "${targets[@]}" >/dev/null
}
echo "samecache-ref: building $ref ($(git -C "$top" rev-parse --short "$ref"))" >&2
build "$refsrc" "$work/build-ref"
echo "samecache-ref: building the current tree" >&2
build "$top" "$work/build-new"

provider_of() {  # build folder: the provider library the scans load
  if [ -f "$1/bin/libprovider_samecache.so" ]; then
    echo "$1/bin/libprovider_samecache.so"
  else
    echo "$1/bin/libprovider_remote_cache2.so"
  fi
}
compare="$work/build-new/bin/cache_compare"
[ -x "$compare" ] || compare="$work/build-ref/bin/cache_compare"

# The fixture: one drive C: in the work folder, the tree below C:\tree.
drive="$work/drive"
rm -rf "$drive"
t="$drive/tree"
mkdir -p "$t/café/漢字/deep" "$t/emoji😀" "$t/plain" "$t/empty folder" "$t/skip/inner" \
  "$t/odd" "$t/$(printf 'l%.0s' {1..60})/$(printf 'm%.0s' {1..60})/$(printf 'n%.0s' {1..60})"
printf 'secret' >"$t/.hidden"
printf 'hello' >"$t/a.txt"
printf 'x' >"$t/plain/one.txt"
: >"$t/plain/empty"
head -c 1024 /dev/zero | tr '\0' 'k' >"$t/plain/exactly 1k"
head -c 5000 /dev/zero | tr '\0' 'b' >"$t/café/big.bin"
: >"$t/café/漢字/empty"
printf 'deep' >"$t/café/漢字/deep/d😀.txt"
head -c 3000 /dev/zero | tr '\0' 'e' >"$t/emoji😀/note 😀 é.txt"
printf 'colon' >"$t/odd/co:lon"
printf 'ask' >"$t/odd/q?x"
printf 'star' >"$t/odd/st*r.txt"
printf 'skipped' >"$t/skip/inner/s.txt"
awk 'BEGIN { for (i = 0; i < 400; i++) printf "%05d\n", i }' | while read -r i; do
  printf '%s' "$i" >"$t/plain/f$i.dat"
done
# Every file and folder of the fixture with one fixed time, so that both builds see the same
# tree whenever they look.
find "$t" -exec touch -h -d '2024-05-01 12:00:00' {} +

export FSCANNER_DRIVES="C:=$drive|fixed|ext4"
# Both builds work in the one cache folder C:\cache, so that every path they store is the same:
# each build's cache is moved there for its scan and back to a folder of its own after it.
scan() {  # which (ref or new), then fscanner options
  local which=$1 rc=0
  shift
  mv "$work/cache-$which" "$drive/cache"
  "$work/build-$which/bin/fscanner" --provider "$(provider_of "$work/build-$which")" \
    --global-cache --cache-dir "$drive/cache" -q "$@" >/dev/null || rc=$?
  mv "$drive/cache" "$work/cache-$which"
  return "$rc"
}
rm -rf "$work/cache-ref" "$work/cache-new" "$drive/cache"
mkdir -p "$work/cache-ref" "$work/cache-new"

failures=0
step() {  # what, then fscanner options for both
  local what=$1 rc=0
  shift
  scan ref "$@" || rc=$?
  scan new "$@" || rc=$((rc + $?))
  if [ "$rc" -ne 0 ]; then
    echo "samecache-ref: $what: a query failed" >&2
    failures=$((failures + 1))
    return
  fi
  if "$compare" "$work/cache-ref" "$work/cache-new" >"$work/compare.out" 2>&1; then
    echo "samecache-ref: $what: same bytes ($(tail -n 1 "$work/compare.out"))" >&2
  else
    echo "samecache-ref: $what: the caches differ:" >&2
    cat "$work/compare.out" >&2
    failures=$((failures + 1))
  fi
}

step "first build" 'C:\tree'
step "from the cache" 'C:\tree'
step "names and criteria" --name '*.txt' -c '[SIZE] > 1' 'C:\tree'
step "an exclusion" -x 'C:\tree\skip' 'C:\tree'
step "a sub-tree" 'C:\tree\café'
sleep 1  # a tree is older than --max-age 0 one second after its build
step "checksums, rebuilt" --checksums --max-age 0 'C:\tree'
sleep 1
printf 'more' >>"$t/a.txt"
mkdir -p "$t/new folder"
printf 'new' >"$t/new folder/n.txt"
rm -f "$t/plain/f00007.dat"
find "$t" -exec touch -h -d '2024-05-02 12:00:00' {} +
sleep 1
step "after the tree changed, rebuilt" --max-age 0 'C:\tree'
step "two roots" 'C:\tree\plain' 'C:\tree\odd'
step "the flat root" --flat 'C:\tree'

if [ "$failures" -ne 0 ]; then
  echo "samecache-ref: $failures step(s) differ from $ref" >&2
  exit 1
fi
echo "samecache-ref: every cache file is byte for byte that of $ref" >&2
