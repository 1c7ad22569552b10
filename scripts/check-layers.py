#!/usr/bin/env python3
"""The layer rule: every quoted include points down, never up.

Order (each may use what is below it):
  include/host                 the host interfaces
  src/platform                 the operating-system layer
  src/host/*                   the companion libraries, beside the platform layer
  fscommon base <- store <- criteria; base <- paths; all of them <- cache
  src/fscanner/provider_remote_cache2, on the cache engine
  src/program                  the program, which meets the provider only at run time

Nothing includes the program's own headers but the program and its tests (tests/fscanner).
An include is resolved as the compiler would find it: beside the including file, from the
fscommon root, then the folders of the host interfaces, the platform layer, the companion
libraries, the provider and the program. Exit status 1 and one line per upward include.
"""
import os
import re
import sys

TOP = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
FSCOMMON = "src/fscanner/fscommon"
SEARCH = [FSCOMMON, "include/host", "src/platform", "src/host/vellog", "src/host/corebase",
          "src/host/quilcfg", "src/fscanner/provider_remote_cache2", "src/program/fscanner"]
LAYERS = ["base", "store", "criteria", "paths", "cache"]
BELOW = {"hostapi": set(), "platform": {"hostapi"}, "hostlib": {"hostapi", "platform"}}
BELOW["base"] = {"hostapi", "platform", "hostlib"}
BELOW["store"] = BELOW["base"] | {"base"}
BELOW["criteria"] = BELOW["store"] | {"store"}
BELOW["paths"] = BELOW["base"] | {"base"}
BELOW["cache"] = BELOW["criteria"] | BELOW["paths"] | {"criteria", "paths"}
BELOW["provider"] = BELOW["cache"] | {"cache"}
BELOW["program"] = {"hostapi", "platform", "hostlib"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def area(rel):
    parts = rel.split("/")
    if rel.startswith("include/host/"):
        return "hostapi"
    if rel.startswith("src/platform/"):
        return "platform"
    if rel.startswith("src/host/"):
        return "hostlib"
    if rel.startswith(FSCOMMON + "/") and len(parts) > 4 and parts[3] in LAYERS:
        return parts[3]
    if rel.startswith("src/fscanner/provider_remote_cache2/"):
        return "provider"
    if rel.startswith("src/program/"):
        return "program"
    if rel.startswith("tests/fscanner/"):
        return "program tests"
    return "outside"  # other tests, benchmarks, fuzzers: anything but the program


def resolve(including, name):
    for folder in [os.path.dirname(including)] + SEARCH:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(os.path.join(TOP, candidate)):
            return candidate
    return None


def allowed(source, target):
    if source == target or source == "program tests":
        return True
    if source == "outside":
        return target != "program"
    if target in ("outside", "program tests"):
        return False
    return target in BELOW.get(source, set())


def main():
    problems = []
    for root in ("src", "include", "tests", "bench", "fuzz"):
        for folder, _, files in os.walk(os.path.join(TOP, root)):
            for file in sorted(files):
                if not file.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(folder, file), TOP)
                source = area(rel)
                with open(os.path.join(TOP, rel), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target_file = resolve(rel, match.group(1))
                        if target_file is None:
                            continue  # a header of the system or of a test's own folder
                        target = area(target_file)
                        if not allowed(source, target):
                            problems.append(f"{rel}:{number}: {source} includes {target} "
                                            f"({target_file}), which is not below it")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
