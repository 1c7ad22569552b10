#!/usr/bin/env bash
# Builds optimised and runs every benchmark program under bench/ (each prints its figures and the
# targets it is measured against, beside the peer tools timed in the same run), then repeats the
# lines that name a target as one closing summary.
#
#   bench.sh                                   every program
#   bench.sh NAME [ARGS...] [NAME [ARGS...]]   only those, each with the options after its name,
#                                              e.g. bench.sh bench_scale --files 100000 bench_query
#
# The peers are plocate (with updatedb) and find; a program leaves out a peer that is not
# installed with a line saying so (apt-get install plocate).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" >&2
"$top/scripts/build.sh" "$top/build" -DFSC_BUILD_TESTS=OFF >&2

# A word that names a program under bench/ starts its list; the words after it are its options.
names=()
declare -A options=()
for arg in "$@"; do
  if [ -f "$top/bench/$arg.cpp" ]; then
    names+=("$arg")
  elif [ ${#names[@]} -gt 0 ]; then
    last=${names[${#names[@]} - 1]}
    options[$last]+="$arg"$'\n'
  else
    echo "bench.sh: no benchmark program $arg (bench/$arg.cpp)" >&2
    exit 64
  fi
done
if [ ${#names[@]} -eq 0 ]; then
  for src in "$top"/bench/*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
command -v plocate >/dev/null 2>&1 || echo "peer plocate is not installed: its comparisons are skipped"
command -v find >/dev/null 2>&1 || echo "peer find is not installed: its comparisons are skipped"

summary=$(mktemp)
output=$(mktemp)
trap 'rm -f "$summary" "$output"' EXIT
status=0
for name in "${names[@]}"; do
  args=()
  if [ -n "${options[$name]:-}" ]; then
    mapfile -t args < <(printf '%s' "${options[$name]}")
  fi
  echo "== $name ${args[*]:-}"
  set +e
  "$top/build/bin/$name" "${args[@]}" | tee "$output"
  rc=${PIPESTATUS[0]}
  set -e
  grep -i 'target' "$output" | sed "s/^/$name: /" >>"$summary" || true
  # 2: ran, but a target was missed; anything else non-zero is a failure of the run.
  if [ "$rc" -ne 0 ]; then
    echo "== $name exited with $rc"
    if [ "$rc" -ne 2 ] || [ "$status" -eq 0 ]; then status=$rc; fi
  fi
done
echo "== summary: the targets, as measured in this run"
cat "$summary"
exit "$status"
