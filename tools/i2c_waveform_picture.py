#!/usr/bin/python3
"""Draws an I2C wire from a VCD file the way a logic-analyser viewer shows
it: SCL and SDA as traces, and under them what sigrok-cli's I2C decoder
reads from them (START, address, data, ACK/NACK, STOP).

usage: i2c_waveform_picture.py FILE.vcd OUT.png [--transfers N] [--skip K]

Shows transfers K+1 to K+N (default the first three), from just before the
first START to just after the last STOP.
"""
import argparse
import bisect
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from system_python import require  # noqa: E402

matplotlib = require("matplotlib", "python3-matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# sigrok's VCD input shortens idle stretches longer than this (ns); its
# sample numbers are mapped back to the file's times.
COMPRESS_NS = 100_000

COLOURS = {"Start": "#2e7d32", "Start repeat": "#2e7d32", "Stop": "#c62828", "ACK": "#1565c0",
           "NACK": "#c62828", "Address": "#ef6c00", "Data": "#6a1b9a", "Read": "#757575", "Write": "#757575"}


def read_changes(path):
    """{wire name: [(t, level)]} and the sorted list of change times."""
    codes, changes, times, t = {}, {}, [], 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("$var"):
                parts = line.split()
                codes[parts[3]] = parts[4]
                changes[parts[4]] = []
            elif line.startswith("#"):
                t = int(line[1:])
                if not times or times[-1] != t:
                    times.append(t)
            elif line[:1] in "01" and line[1:] in codes:
                changes[codes[line[1:]]].append((t, int(line[0])))
    return changes, times


def decode(path, times):
    if shutil.which("sigrok-cli") is None:
        sys.exit("i2c_waveform_picture.py: needs the program sigrok-cli: install the Debian package sigrok-cli "
                 "(scripts/deps.sh does)")
    out = subprocess.run(["sigrok-cli", "-I", "vcd:compress=%d" % COMPRESS_NS, "-i", path, "-P",
                          "i2c:scl=scl:sda=sda", "-A", "i2c=addr-data", "--protocol-decoder-samplenum"],
                         check=True, capture_output=True, text=True).stdout
    samples = [0]
    for previous, t in zip(times, times[1:]):
        samples.append(samples[-1] + min(t - previous, COMPRESS_NS))

    def time_ns(sample):
        k = bisect.bisect_right(samples, sample) - 1
        return times[k] + sample - samples[k]

    annotations = []
    for line in out.splitlines():
        span, _, text = line.partition(" ")
        first, last = span.split("-")
        annotations.append((time_ns(int(first)), time_ns(int(last)), text.split(": ", 1)[1]))
    return annotations


def window(annotations, skip, count):
    starts = [a[0] for a in annotations if a[2] == "Start"]
    stops = [a[0] for a in annotations if a[2] == "Stop"]
    first = starts[skip]
    last = stops[min(skip + count, len(stops)) - 1]
    margin = (last - first) * 0.03
    return first - margin, last + margin


def level_at(changes, t):
    level = 1
    for when, value in changes:
        if when > t:
            break
        level = value
    return level


def draw(path, out, skip, count):
    changes, times = read_changes(path)
    annotations = decode(path, times)
    lo, hi = window(annotations, skip, count)
    fig, ax = plt.subplots(figsize=(18, 3.6))
    ax.set_facecolor("#1e1e1e")
    rows = {"scl": 3.0, "sda": 1.6}
    for name, y in rows.items():
        xs, ys = [lo / 1000], [y + 0.8 * level_at(changes[name], lo)]
        for t, value in changes[name]:
            if lo < t < hi:
                xs += [t / 1000, t / 1000]
                ys += [ys[-1], y + 0.8 * value]
        xs.append(hi / 1000)
        ys.append(ys[-1])
        ax.plot(xs, ys, color="#7cd67c", linewidth=1.2)
    for start, end, text in annotations:
        if end < lo or start > hi:
            continue
        kind = text.split(":")[0].split(" ")[0] if text not in COLOURS else text
        colour = COLOURS.get(kind, "#9e9e9e")
        label = {"Start": "S", "Start repeat": "Sr", "Stop": "P", "ACK": "A", "NACK": "N"}.get(text, text)
        if text.startswith("Address"):
            label = ("R " if "read" in text else "W ") + "0x" + text.rsplit(" ", 1)[1]
        elif text.startswith("Data"):
            label = "0x" + text.rsplit(" ", 1)[1]
        if text in ("Read", "Write"):
            continue
        width = max(end - start, (hi - lo) * 0.004)
        ax.add_patch(plt.Rectangle((start / 1000, 0.2), width / 1000, 0.9, color=colour, alpha=0.85))
        ax.text((start + width / 2) / 1000, 0.65, label, color="white", ha="center", va="center", fontsize=8)
    ax.set_xlim(lo / 1000, hi / 1000)
    ax.set_ylim(0, 4.2)
    ax.set_yticks([rows["scl"] + 0.4, rows["sda"] + 0.4, 0.65], ["SCL", "SDA", "I2C"])
    ax.set_xlabel("simulated time (us)")
    ax.ticklabel_format(axis="x", useOffset=False, style="plain")
    ax.set_title("%s, decoded by sigrok-cli's I2C decoder" % path.split("/")[-1])
    fig.tight_layout()
    fig.savefig(out, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("vcd")
    parser.add_argument("png")
    parser.add_argument("--transfers", type=int, default=3)
    parser.add_argument("--skip", type=int, default=0)
    args = parser.parse_args()
    draw(args.vcd, args.png, args.skip, args.transfers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
