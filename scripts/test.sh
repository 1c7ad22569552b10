#!/usr/bin/env bash
# Every test: set up, the formatting and the layering checks, then the suite in a normal build and
# in an ASan+UBSan build, the walk's tests in a ThreadSanitizer build, a bounded run of each
# fuzzer, and the 32-bit Windows build with the suite under Wine (FSC_SKIP_WINDOWS=1 leaves that
# stage out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"

echo "== formatting: every source as .clang-format writes it"
find src tests bench fuzz \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run -Werror

echo "== layering: no operating-system header under src/fscanner"
if grep -rnE '#\s*include\s*<(windows\.h|winbase\.h|unistd\.h|dirent\.h|fcntl\.h|pthread\.h|dlfcn\.h|sys/[a-z_]+\.h|aclapi\.h|shlobj\.h|pwd\.h|grp\.h|semaphore\.h|signal\.h)>' src/fscanner; then
  echo "operating-system headers under src/fscanner (they belong in src/platform)" >&2
  exit 1
fi
echo "== layering: every include points down (base <- store <- criteria; base <- paths; cache; provider)"
python3 "$top/scripts/check-layers.py" "$top"

jobs=$(nproc)
echo "== normal build"
"$top/scripts/build.sh" "$top/build-test" -DFSC_WERROR=ON
(cd "$top/build-test" && ctest --output-on-failure -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
"$top/scripts/build.sh" "$top/build-asan" -DFSC_WERROR=ON -DFSC_SANITIZE=ON -DFSC_BUILD_BENCH=OFF
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")

if command -v clang++ >/dev/null; then
  # The walk's directory readers and file hashers run on threads of their own, and so does a
  # large table's scan: the walk's, the readers', the hashers' tests (test_build) and the
  # threaded scan's under ThreadSanitizer (clang's). Only those, so that the stage stays short.
  echo "== ThreadSanitizer build of the walk and the scan: readers, hashers, the cache build"
  if [ ! -f "$top/build-tsan/build.ninja" ]; then
    cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFSC_WERROR=ON \
      -DFSC_SANITIZE_THREAD=ON -DFSC_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$top/build-tsan" -j "$jobs" --target test_build test_buildfaults test_platform \
    test_table
  (cd "$top/build-tsan" && export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 &&
     ./bin/test_build && ./bin/test_buildfaults &&
     ./bin/test_platform --gtest_filter='ReadAhead*:ProcessorCount*:FindTest*:SystemCall*' &&
     ./bin/test_table --gtest_filter='*ScanThreads*:*ScanRelease*')
fi

if command -v clang++ >/dev/null && [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  echo "== fuzzers (bounded)"
  if [ ! -f "$top/build-fuzz/build.ninja" ]; then
    cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DFSC_BUILD_FUZZ=ON -DFSC_BUILD_TESTS=OFF -DFSC_BUILD_BENCH=OFF >/dev/null
  fi
  # Only the fuzzers: the rest of the project is built and tested above.
  targets=$(for src in fuzz/*.cpp; do basename "$src" .cpp; done)
  cmake --build "$top/build-fuzz" -j "$jobs" --target $targets
  secs=${FSC_FUZZ_SECONDS:-45}
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    corpus="$top/build-fuzz/corpus-$name"
    mkdir -p "$corpus"
    [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
    echo "-- $name for ${secs}s"
    (cd "$top/build-fuzz" && "./bin/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 "$corpus" 2>&1 | tail -n 3)
  done
fi
if [ "${FSC_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== 32-bit Windows: cross build and the suite under Wine"
  "$top/scripts/windows.sh" "$top/build-win"
fi
echo "== all tests passed"
