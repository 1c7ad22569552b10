#!/usr/bin/env python3
"""One set of queries, asked of fscanner on Linux and of fscanner.exe under Wine on one tree.

    samequery.py LINUX_FSCANNER LINUX_PROVIDER WINE_RUN WINDOWS_FSCANNER WINDOWS_PROVIDER DRIVE_C

The tree is made in DRIVE_C (the Wine prefix's drive_c), where both programs see it as
C:\\fsc_query\\tree: under Wine directly, on Linux through the drive table (C: = DRIVE_C, fixed
NTFS, as Wine reports its C:). It holds names beyond the ANSI code page, beyond 16 bits and in
decomposed form beside the composed one, spaces, dots, read-only and hidden files.

Every query must give, on both systems, the answer that a walk of the tree gives (computed here,
from the query's own description of what it selects): the same sorted raw paths and sizes, and
for the checksum queries the same sums, which are computed here too. The two programs' full
tab-separated lines must also agree with each other (attributes included). Differences the
systems are allowed: 8.3 short names (Wine makes them, Linux has none; no compared column shows
them), the order in which a folder's entries come (every answer is sorted), and letter case of
paths where the Linux file system tells it apart (a query's "linux_selects" then says what Linux
answers).

Queries in KNOWN_TO_DIFFER are asked and reported like the others but do not fail the stage: they
meet faults that are being fixed elsewhere. Each one's entry says which.
"""

import fnmatch
import hashlib
import os
import shutil
import subprocess
import sys
import zlib
from collections import Counter

ROOT = "C:\\fsc_query\\tree"

# name (relative path with '/'), content; directories are implied. Names chosen so that a '?' in
# place of each character beyond the ANSI code page would match something else: "ro" and "ab"
# have as many characters as "漢字", "ro.txt" as "漢字.txt".
FILES = {
    "a.txt": b"hello",
    ".hidden": b"secret",
    "name with spaces.txt": b"spaces",
    "dots.in.name.tar.gz": b"dots",
    "漢字/漢字.txt": b"kanji",
    "漢字/note.txt": b"note",
    "ro/ro.txt": b"read only",
    "ro/ab.txt": b"ab",
    "😀/😀.bin": b"\x7f" * 1500,
    "😀/x😀y.txt": b"xy",
    "caf\u00e9.txt": b"composed",
    "cafe\u0301.txt": b"decomposed",
    "e\u0301/inside.txt": b"in a decomposed folder",
    "sub/deeper/x.dat": b"x" * 5000,
    "sub/y.txt": b"y",
    "sub/.dotdir/z.txt": b"z",
}
READ_ONLY = ["ro/ro.txt"]


def md5(data):
    return hashlib.md5(data).hexdigest()


def crc(data):
    return "%08x" % zlib.crc32(data)


def q32(data):
    return "%08x" % zlib.crc32(data[:1024])


def name_of(rel):
    return rel.rsplit("/", 1)[-1]


def folder_of(rel):
    return rel.rsplit("/", 1)[0] if "/" in rel else ""


def glob(pattern):
    """A --name pattern: '*' and '?' (one character), without letter case."""
    return lambda rel: fnmatch.fnmatchcase(name_of(rel).casefold(), pattern.casefold())


def below(folder):
    return lambda rel: rel.startswith(folder + "/")


def every(rel):
    return True


# id, arguments, which files of the walk answer (a test of the relative path), options. Each
# query has a cache of its own, so that a fault of one does not show in the next, but for those
# whose option "cache" names the query whose cache they ask again: a rebuild of that cache, and
# the checksum filter with sums from the cache built with --checksums and without them (then
# read from the files).
QUERIES = [
    ("tree", [ROOT], every, {}),
    ("trailing-backslash", [ROOT + "\\"], every, {}),
    ("dot-dot", [ROOT + "\\sub\\.."], every, {}),
    ("doubled-separator", ["C:\\fsc_query\\\\tree"], every, {}),
    ("any-drive", ["?:\\fsc_query\\tree"], every, {}),
    ("local-media", ["$local::" + ROOT], every, {}),
    ("path-beyond-ansi", [ROOT + "\\漢字"], below("漢字"), {}),
    ("path-beyond-16-bits", [ROOT + "\\😀"], below("😀"), {}),
    ("path-decomposed", [ROOT + "\\e\u0301"], below("e\u0301"), {}),
    # Wine's C: lies on a Linux file system that tells letter case apart: there the folder named
    # in other letters does not exist (a PATH that is not there fails the run), while Windows
    # finds it and prints it as the disk spells it.
    ("path-other-case", ["C:\\FSC_QUERY\\Tree\\SUB"], below("sub"),
     {"linux_selects": lambda rel: False, "linux_status": 1}),
    ("path-wildcard", [ROOT + "\\s?b"], below("sub"), {}),
    ("flat", ["--flat", ROOT], lambda rel: "/" not in rel, {}),
    ("exclude-beyond-ansi", [ROOT, "-x", ROOT + "\\漢字"], lambda rel: not below("漢字")(rel), {}),
    ("exclude-two-folders", [ROOT, "-x", ROOT + "\\ro", "-x", ROOT + "\\sub\\deeper"],
     lambda rel: not below("ro")(rel) and not below("sub/deeper")(rel), {}),
    ("name-beyond-ansi", ["--name", "漢字.txt", ROOT], glob("漢字.txt"), {}),
    ("name-beyond-16-bits", ["--name", "*😀*", ROOT], glob("*😀*"), {}),
    ("name-composed", ["--name", "caf\u00e9.txt", ROOT], glob("caf\u00e9.txt"), {}),
    ("name-decomposed", ["--name", "cafe\u0301.txt", ROOT], glob("cafe\u0301.txt"), {}),
    ("name-letter-case", ["--name", "*.TXT", "--name", "DOTS*", ROOT],
     lambda rel: glob("*.txt")(rel) or glob("dots*")(rel), {}),
    ("name-question-mark", ["--name", "??.txt", ROOT], glob("??.txt"), {}),
    ("name-question-mark-beyond-16-bits", ["--name", "x?y.txt", ROOT], glob("x?y.txt"), {}),
    ("criteria-pattern", ["-c", '[FILENAME] == "漢*"', ROOT], glob("漢*"), {}),
    ("criteria-set", ["-c", '[FILENAME] == {"*.gz" "😀*"}', ROOT],
     lambda rel: glob("*.gz")(rel) or glob("😀*")(rel), {}),
    ("criteria-concatenation", ["-c", '[FILENAME] == "漢" + "字" + ".txt"', ROOT],
     glob("漢字.txt"), {}),
    ("criteria-size", ["-c", "[SIZE] > 1000 || [FILENAME] == \"*.gz\"", ROOT],
     lambda rel: len(FILES[rel]) > 1000 or glob("*.gz")(rel), {}),
    ("criteria-and-name", ["-c", "[SIZE] < 5", "--name", "*.txt", ROOT],
     lambda rel: len(FILES[rel]) < 5 and glob("*.txt")(rel), {}),
    ("rebuilt", ["--max-age", "0", ROOT], every, {"cache": "tree"}),
    # {here} is the folder above the tree, natively on Linux and as C:\fsc_query under Wine.
    ("config-and-log-beyond-ansi", ["--config", "{here}/漢😀.ini", "--log", "{here}/漢😀-{system}.log",
                                    ROOT + "\\ro"], below("ro"), {"writes": "漢😀-{system}.log"}),
    ("cache-home-from-environment", [ROOT + "\\漢字"], below("漢字"), {"home": "environment"}),
    ("checksums", ["--checksums", ROOT], every, {"sums": True}),
    ("match-md5", ["--match-md5", md5(FILES["漢字/漢字.txt"]), ROOT],
     lambda rel: FILES[rel] == FILES["漢字/漢字.txt"], {"sums": True, "cache": "checksums"}),
    ("match-crc32", ["--match-crc32", crc(FILES["😀/😀.bin"]), ROOT],
     lambda rel: FILES[rel] == FILES["😀/😀.bin"], {"sums": True, "cache": "checksums"}),
    ("match-q32", ["--match-q32", q32(FILES["cafe\u0301.txt"]), ROOT],
     lambda rel: FILES[rel][:1024] == FILES["cafe\u0301.txt"][:1024],
     {"sums": True, "cache": "checksums"}),
    ("match-md5-uncached", ["--match-md5", md5(FILES["😀/x😀y.txt"]), ROOT],
     lambda rel: FILES[rel] == FILES["😀/x😀y.txt"], {"cache": "tree"}),
]

# Asked and reported, not failing the stage, until the named fault is fixed.
KNOWN_TO_DIFFER = {}


def make_tree(base):
    shutil.rmtree(base, ignore_errors=True)
    for rel, content in FILES.items():
        path = os.path.join(base, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for rel in READ_ONLY:
        os.chmod(os.path.join(base, *rel.split("/")), 0o444)


def walk(base):
    """The relative paths of every file below base, as the system lists them."""
    found = []
    for folder, _, names in os.walk(base):
        for name in names:
            rel = os.path.relpath(os.path.join(folder, name), base).replace(os.sep, "/")
            found.append(rel)
    return sorted(found)


def expected_lines(files, sums):
    lines = []
    for rel in files:
        data = FILES[rel]
        line = ROOT + "\\" + rel.replace("/", "\\") + "\t" + str(len(data))
        if sums:
            line += "\t" + md5(data) + "\t" + crc(data) + "\t" + q32(data)
        lines.append(line)
    return sorted(lines)


def compared(tsv_lines, sums):
    """Path and size, and the sums of the checksum queries: what a walk can tell."""
    out = []
    for line in tsv_lines:
        cols = line.split("\t")
        keep = [cols[0], cols[1]] + (cols[3:6] if sums else [])
        out.append("\t".join(keep))
    return sorted(out)


def main():
    if len(sys.argv) != 7:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 64
    (linux_fscanner, linux_provider, wine_run, windows_fscanner, windows_provider,
     drive_c) = sys.argv[1:7]
    base = os.path.join(drive_c, "fsc_query")
    tree = os.path.join(base, "tree")
    # Caches of an earlier run would answer from what they hold: every run starts afresh.
    shutil.rmtree(base, ignore_errors=True)
    make_tree(tree)
    with open(os.path.join(base, "漢😀.ini"), "w", encoding="utf-8") as f:
        f.write("[common]\ntrace_nested_folder_limit = 4\n")
    for qid, _, _, _ in QUERIES:
        for system in ("linux", "windows"):
            os.makedirs(os.path.join(base, "cache-%s-%s" % (qid, system)), exist_ok=True)

    walked = walk(tree)
    if walked != sorted(FILES):
        print("samequery: the tree on disk is not the one described: %r" % walked)
        return 1

    def z_path(native):
        return "Z:" + native.replace("/", "\\")

    env_linux = dict(os.environ, FSCANNER_DRIVES="C:=%s|fixed|NTFS" % drive_c)
    # Wine reads the arguments in the Unix locale: UTF-8 lets every name through to it.
    env_wine = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")

    def ask(system, cache, args, home):
        common = ["--raw-paths", "--format", "tsv", "-q"]
        # The cache home: named on the command line, or by the environment (a per-user cache
        # below the user's cache folder, whose name goes beyond ASCII).
        if system == "linux":
            folder = os.path.join(base, "cache-%s-linux" % cache)
            cmd = [linux_fscanner, "--provider", linux_provider]
            env = dict(env_linux)
            if home == "environment":
                env["XDG_CACHE_HOME"] = os.path.join(base, "caché-%s-linux" % cache)
            else:
                cmd += ["--global-cache", "--cache-dir", folder]
        else:
            cmd = [wine_run, windows_fscanner, "--provider", z_path(windows_provider)]
            env = env_wine
            if home != "environment":
                cmd += ["--global-cache", "--cache-dir",
                        "C:\\fsc_query\\cache-%s-windows" % cache]
        here = base if system == "linux" else "C:\\fsc_query"
        sep = "/" if system == "linux" else "\\"
        cmd += common + [a.replace("{here}/", here + sep).replace("{system}", system) for a in args]
        if system == "windows" and home == "environment":
            # Wine sets LOCALAPPDATA itself when a program starts from Linux: it is set in
            # cmd, which starts the program (arguments without blanks or quotes only).
            assert all(" " not in a and '"' not in a for a in cmd[2:])
            cmd = [wine_run, "cmd", "/c", "set LOCALAPPDATA=C:\\fsc_query\\caché-%s-windows&& %s"
                   % (cache, " ".join([z_path(windows_fscanner)] + cmd[2:]))]
        done = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        out = done.stdout.decode("utf-8", "surrogateescape").replace("\r", "")
        err = done.stderr.decode("utf-8", "replace")
        return done.returncode, [l for l in out.split("\n") if l], err

    failed = []
    known = []
    for qid, args, selects, options in QUERIES:
        sums = options.get("sums", False)
        problems = []
        answers = {}
        for system in ("linux", "windows"):
            chosen = options.get("linux_selects", selects) if system == "linux" else selects
            expected = expected_lines([rel for rel in walked if chosen(rel)], sums)
            status, lines, err = ask(system, options.get("cache", qid), args,
                                     options.get("home"))
            answers[system] = sorted(lines)
            wanted = options.get("linux_status", 0) if system == "linux" else 0
            if status != wanted:
                problems.append("%s: exit status %d: %s" % (system, status, err.strip()[-400:]))
            elif compared(lines, sums) != expected:
                got = compared(lines, sums)
                problems.append("%s answers differently from the walk:\n  missing %r\n  extra %r"
                                % (system, sorted((Counter(expected) - Counter(got)).elements()),
                                   sorted((Counter(got) - Counter(expected)).elements())))
        for system in ("linux", "windows"):
            written = options.get("writes", "").replace("{system}", system)
            if written and not os.path.exists(os.path.join(base, written)):
                problems.append("%s wrote no %s" % (system, written))
        if not problems and "linux_selects" not in options and \
                answers["linux"] != answers["windows"]:
            linux, windows = Counter(answers["linux"]), Counter(answers["windows"])
            problems.append("the two systems' lines differ:\n  linux only %r\n  windows only %r"
                            % (sorted((linux - windows).elements()),
                               sorted((windows - linux).elements())))
        if qid in KNOWN_TO_DIFFER:
            state = "differs (known: %s)" % KNOWN_TO_DIFFER[qid] if problems else \
                "agrees now (listed as known to differ: %s)" % KNOWN_TO_DIFFER[qid]
            known.append("%s: %s" % (qid, state))
            for p in problems:
                print("samequery:   %s: %s" % (qid, p))
            continue
        if problems:
            failed.append(qid)
            print("samequery: FAILED %s (fscanner %s)" % (qid, " ".join(args)))
            for p in problems:
                print("samequery:   " + p)
        else:
            print("samequery: ok %s (%d files)" % (qid, len(expected)))

    print("samequery: known to differ until fixed:")
    for line in known:
        print("samequery:   " + line)
    print("samequery: %d queries, %d failed, %d known to differ"
          % (len(QUERIES), len(failed), len(KNOWN_TO_DIFFER)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
