#!/usr/bin/env python3
"""Runs clang-tidy with the project's .clang-tidy over every driver module
source the build compiles (its compile_commands.json) and fails on any
report. Suppressions live in the code, on the line, with their reason."""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

# Folders of driver code, relative to the source tree.
DRIVER_FOLDERS = ("shell/", "hw/", "print/", "pmic/", "battery_gate/", "charger_setup/", "images/")
# GCC options clang does not know; they change nothing the analysis sees.
GCC_ONLY_OPTIONS = ("-fno-gnu-unique", "-Wno-restrict")


def driver_entries(build_dir, source_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    out = []
    for entry in entries:
        rel = os.path.relpath(os.path.realpath(entry["file"]), source_dir)
        if rel.startswith(DRIVER_FOLDERS) and rel.endswith(".cpp"):
            command = " ".join(a for a in entry["command"].split(" ") if a not in GCC_ONLY_OPTIONS)
            out.append(dict(entry, command=command))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--clang-tidy", default=shutil.which("clang-tidy") or "clang-tidy")
    args = parser.parse_args()
    source_dir = os.path.realpath(args.source_dir)
    entries = driver_entries(args.build_dir, source_dir)
    if not entries:
        print("no driver sources in %s/compile_commands.json" % args.build_dir)
        return 1
    with tempfile.TemporaryDirectory() as db:
        with open(os.path.join(db, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f)

        def tidy(entry):
            run = subprocess.run([args.clang_tidy, "--quiet", "-p", db, entry["file"]],
                                 capture_output=True, text=True, check=False)
            return entry["file"], run.returncode, run.stdout

        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(tidy, entries))
    failed = [(f, out) for f, rc, out in results if rc != 0 or "warning:" in out or "error:" in out]
    for f, out in failed:
        print(out.strip() or "%s: clang-tidy failed" % f)
    print("clang-tidy: %d driver sources, %d with reports" % (len(entries), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
