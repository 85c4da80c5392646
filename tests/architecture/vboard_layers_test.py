#!/usr/bin/python3
"""The virtual board's folders keep to their layers (docs/architecture.md):
a file under vboard/ includes vboard/ headers of its own layer and the
layers below it only, and every file lies in a folder whose layer is known.

usage: vboard_layers_test.py SOURCE_DIR
"""
import os
import re
import sys

# Layer of each folder of vboard/, bottom first; "" is vboard/ itself.
LAYERS = {
    "base": 0, "trace": 0, "host_backend": 0,
    "scenario": 1, "board": 1, "chip": 1, "devices": 1, "firmware": 1, "waveform": 1, "executor": 1, "": 1,
    "run": 2,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"vboard/([^"]+)"', re.MULTILINE)


def folder_of(relative):
    """The part a path under vboard/ belongs to: its first folder, or "" for vboard/ itself."""
    parts = relative.split("/")
    return parts[0] if len(parts) > 1 else ""


def violations(root):
    found = []
    for directory, _, files in os.walk(os.path.join(root, "vboard")):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, os.path.join(root, "vboard"))
            own = folder_of(relative)
            if own not in LAYERS:
                found.append("vboard/%s: folder %s/ has no layer in this test and docs/architecture.md" %
                             (relative, own))
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                other = folder_of(included)
                if LAYERS.get(other, 99) > LAYERS[own]:
                    found.append("vboard/%s includes vboard/%s, a layer above it" % (relative, included))
    return found


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    found = violations(argv[1])
    for line in found:
        print(line)
    print("FAILED" if found else "passed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
