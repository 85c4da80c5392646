#!/usr/bin/env python3
"""Writes report.html and timeline.png beside a virtual-board run.

Usage: vboard_report.py DIR   (what `vboard report DIR` runs)

The timeline shows the charge the fuel gauge gave against the gate's limit
over simulated time, the gate's decision, stalls, timer ticks and screen
passes, and which bus was busy when: each I2C controller, the I2C bus
protocol and the message bus. The page adds the screens as an animation and
the summary's tables. Nothing is fetched from the network.
"""
import argparse
import glob
import html
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# Colours of the lanes, one per source of activity.
LANE_COLOURS = {
    "stall": "#9e9e9e",
    "timer": "#e65100",
    "pass": "#1565c0",
    "controller": "#2e7d32",
    "bus protocol": "#6a1b9a",
    "message bus": "#c62828",
}
IMAGE_COLOURS = ["#fff3e0", "#e3f2fd", "#f1f8e9", "#fce4ec"]


# The kinds the timeline draws; the rest of a trace (register accesses,
# memory writes, often millions of lines) is read past, not kept.
DRAWN_KINDS = {"image_start", "image_return", "pmic_call_start", "pmic_call", "blt", "i2c_bus_request", "i2c_cmd",
               "i2c", "sideband", "stall", "timer"}


def read_run(folder):
    """The drawn events, and the run's last event whatever its kind (the timeline's end)."""
    events, last = [], None
    with open(os.path.join(folder, "trace.jsonl")) as f:
        for line in f:
            if not line.strip():
                continue
            last = json.loads(line)
            if last["kind"] in DRAWN_KINDS:
                events.append(last)
    if last is not None and (not events or events[-1] is not last):
        events.append({"kind": "end_of_trace", "t_us": last["t_us"], "caller": last.get("caller", "")})
    with open(os.path.join(folder, "summary.json")) as f:
        summary = json.load(f)
    return events, summary


def image_spans(events):
    """(name, start_s, end_s) per image run, and per PMIC call."""
    spans, open_at = [], {}
    for e in events:
        t = e["t_us"] / 1e6
        if e["kind"] in ("image_start", "pmic_call_start"):
            open_at[e["caller"]] = t
        elif e["kind"] in ("image_return", "pmic_call") and e["caller"] in open_at:
            spans.append((e["caller"], open_at.pop(e["caller"]), t))
    end = events[-1]["t_us"] / 1e6 if events else 0
    spans += [(name, start, end) for name, start in open_at.items()]
    return spans


def screen_passes(events):
    """Start times of the charging screen's passes: each draws the battery's terminal first."""
    return [e["t_us"] / 1e6 for e in events if e["kind"] == "blt" and e.get("width") == 10 and e.get("height") == 10]


def bus_lanes(events):
    """{lane name: [(start_s, length_s)]} for every bus that carried something."""
    lanes = {}

    def add(name, start_us, length_us):
        lanes.setdefault(name, []).append((start_us / 1e6, max(length_us, 0) / 1e6))

    last_cmd = {}
    for e in events:
        kind = e["kind"]
        if kind == "i2c_cmd":
            last_cmd.setdefault(e["controller"], e["t_us"])
        elif kind == "i2c":
            start = last_cmd.pop(e["controller"], e["t_us"])
            add("I2C controller %d" % e["controller"], start, e["t_us"] - start)
        elif kind == "i2c_bus_request":
            # The request is traced when it ends; its wire time went before.
            length = 2.1e3 if e.get("read_length") else 50.0
            add("I2C bus protocol", e["t_us"] - length, length)
        elif kind == "sideband":
            add("message bus", e["t_us"], 1.0)
    return lanes


def draw_lanes(ax, lanes, min_width):
    names = sorted(lanes, key=lambda n: (not n.startswith("I2C controller"), n))
    for row, name in enumerate(names):
        colour = LANE_COLOURS["controller"] if name.startswith("I2C controller") else (
            LANE_COLOURS["bus protocol"] if name == "I2C bus protocol" else LANE_COLOURS["message bus"])
        bars = [(start, max(length, min_width)) for start, length in lanes[name]]
        ax.broken_barh(bars, (row - 0.35, 0.7), color=colour)
    ax.set_yticks(range(len(names)))
    ax.set_yticklabels(names, fontsize=8)
    ax.set_ylim(-0.6, max(len(names), 1) - 0.4)


def draw_timeline(events, summary, path):
    end_s = events[-1]["t_us"] / 1e6 if events else 1.0
    spans = image_spans(events)
    gate = summary.get("gate") or {}
    lanes = bus_lanes(events)
    tail_start = max((s[2] for s in spans if s[0] == "BatteryGate"), default=None)
    zoom = tail_start is not None and end_s - tail_start > 0 and tail_start > 0.5 and any(
        start >= tail_start for lane in lanes.values() for start, _ in lane)
    rows = 4 if zoom else 3
    fig, axes = plt.subplots(rows, 1, figsize=(11, 2.4 * rows + 0.6),
                             gridspec_kw={"height_ratios": [3, 1.4, 1.6] + ([1.6] if zoom else [])})
    charge_ax, events_ax, bus_ax = axes[0], axes[1], axes[2]
    for ax in (charge_ax, events_ax, bus_ax):
        ax.set_xlim(0, end_s * 1.01 if end_s > 0 else 1)
        for i, (name, start, stop) in enumerate(spans):
            if not name.startswith("pmic_call"):
                ax.axvspan(start, stop, color=IMAGE_COLOURS[i % len(IMAGE_COLOURS)], zorder=0)

    # Charge against the limit.
    reads = [(e["t_us"] / 1e6, e["soc"]) for e in events if e["kind"] == "i2c_bus_request" and "soc" in e]
    if reads:
        charge_ax.step([t for t, _ in reads], [s for _, s in reads], where="post", color="#1565c0",
                       marker=".", label="charge the gate read")
    limit = gate.get("limit")
    if limit is not None and limit >= 0:
        charge_ax.axhline(limit, color="#c62828", linestyle="--", label="limit %d" % limit)
    for key, label, colour in (("decided_us", "gate decided", "#000000"),
                               ("charged_us", "charge at the limit seen", "#2e7d32")):
        if key in gate:
            charge_ax.axvline(gate[key] / 1e6, color=colour, linestyle=":", linewidth=1.5, label=label)
    for name, start, stop in spans:
        if not name.startswith("pmic_call"):
            charge_ax.text(start, 1.01, " " + name, transform=charge_ax.get_xaxis_transform(), fontsize=8,
                           va="bottom")
    title = "gate: %s" % gate["decision"] if gate else "no gate in this run"
    charge_ax.set_title("%s; outcome: %s" % (title, summary.get("outcome")), fontsize=10, loc="left", pad=14)
    charge_ax.set_ylabel("state of charge")
    if reads or limit is not None:
        charge_ax.legend(loc="lower right", fontsize=8)
    else:
        charge_ax.text(0.5, 0.5, "no fuel-gauge read in this run", transform=charge_ax.transAxes, ha="center")

    # Stalls, timer ticks and screen passes.
    min_width = end_s / 800 if end_s > 0 else 1e-6
    stalls = [(e["t_us"] / 1e6, e["us"] / 1e6) for e in events if e["kind"] == "stall"]
    events_ax.broken_barh(stalls, (1.65, 0.7), color=LANE_COLOURS["stall"], edgecolor="white", linewidth=0.8)
    ticks = [e["t_us"] / 1e6 for e in events if e["kind"] == "timer" and e["action"] == "notify"]
    events_ax.vlines(ticks, 0.65, 1.35, color=LANE_COLOURS["timer"])
    passes = screen_passes(events)
    gate_end = next((stop for name, _, stop in spans if name == "BatteryGate"), end_s)
    pass_bars = [(start, (passes[i + 1] if i + 1 < len(passes) else gate_end) - start) for i, start in enumerate(passes)]
    events_ax.broken_barh([(s, max(w - min_width, min_width)) for s, w in pass_bars], (-0.35, 0.7),
                          color=LANE_COLOURS["pass"], edgecolor="white", linewidth=0.8)
    events_ax.set_yticks([0, 1, 2])
    events_ax.set_yticklabels(["screen passes", "timer ticks", "stalls"], fontsize=8)
    events_ax.set_ylim(-0.6, 2.6)

    draw_lanes(bus_ax, lanes, min_width)
    (axes[-1] if zoom else bus_ax).set_xlabel("simulated time (s)")
    if zoom:
        tail_ax = axes[3]
        tail_lanes = {name: [(s, w) for s, w in bars if s >= tail_start] for name, bars in lanes.items()}
        tail_lanes = {name: bars for name, bars in tail_lanes.items() if bars}
        draw_lanes(tail_ax, tail_lanes, (end_s - tail_start) / 800)
        tail_ax.set_xlim(tail_start, end_s + (end_s - tail_start) * 0.01)
        for name, start, stop in spans:
            if stop >= tail_start:
                tail_ax.axvline(start, color="#555555", linestyle=":", linewidth=0.8)
                tail_ax.text(start, 1.01 if name.startswith("pmic_call") else 1.12, " " + name,
                             transform=tail_ax.get_xaxis_transform(), fontsize=8, va="bottom")
        tail_ax.set_title("after BatteryGate returned (zoomed)", fontsize=9, loc="left", pad=24)
    fig.subplots_adjust(left=0.13, right=0.91, top=0.92, bottom=0.07, hspace=0.55)
    fig.savefig(path, dpi=90)
    plt.close(fig)


def table(headers, rows):
    head = "".join("<th>%s</th>" % html.escape(h) for h in headers)
    body = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % html.escape(str(c)) for c in row) for row in rows)
    return "<table><tr>%s</tr>%s</table>" % (head, body)


def summary_tables(summary):
    parts = ["<h2>Images</h2>", table(
        ["image", "status", "simulated us", "charge at return", "charger status at return"],
        [[i["name"], i["status"], "%.1f" % i["sim_us"], i.get("soc", ""), i.get("charger_status", "")]
         for i in summary.get("images", [])])]
    parts.append("<p>Outcome: <b>%s</b> (%s)</p>" % (html.escape(summary.get("outcome", "")),
                                                     html.escape(summary.get("outcome_reason", ""))))
    gate = summary.get("gate")
    if gate:
        parts += ["<h2>The gate</h2>", table(["decision", "reason"], [[gate["decision"], gate["reason"]]])]
    charger = summary.get("charger_setup")
    if charger:
        parts += ["<h2>ChargerSetup</h2>", table(["account", "reason"], [[charger["account"], charger["reason"]]])]
    devices = summary.get("i2c_devices", [])
    if devices:
        parts += ["<h2>I2C devices</h2>", table(
            ["device", "name", "path", "in scenario", "accesses", "refused", "by"],
            [[d["device"], d["name"], d["path"], d.get("in_scenario", ""), d["accesses"], d["refused"],
              ", ".join("%s %d" % kv for kv in d["callers"].items())] for d in devices])]
    calls = summary.get("pmic_calls", [])
    if calls:
        parts += ["<h2>PMIC calls</h2>", table(
            ["operation", "set", "result", "out", "us", "I2C accesses", "refused"],
            [[c["op"], c.get("set", ""), c["result"], json.dumps(c.get("out", "")), c.get("us", ""),
              c.get("i2c_accesses", ""), c.get("i2c_refused", "")] for c in calls])]
    parts.append("<p>Pool blocks leaked: %s; invalid frees: %s; screens: %s; simulated time: %.3f s</p>" % (
        summary.get("leaked_allocations"), summary.get("invalid_frees"), summary.get("screens"),
        summary.get("sim_us", 0) / 1e6))
    return "\n".join(parts)


ANIMATION = """
<h2>Screens</h2>
<p><img id="screen" src="%(first)s" alt="screen" style="border:1px solid #888; max-width:100%%"></p>
<p><button onclick="playing = !playing">play / pause</button>
<input id="frame" type="range" min="0" max="%(last)d" value="0" oninput="show(+this.value)">
<span id="label"></span></p>
<script>
const screens = %(screens)s;
let index = 0, playing = true;
function show(i) {
  index = i;
  document.getElementById("screen").src = screens[i];
  document.getElementById("frame").value = i;
  document.getElementById("label").textContent = screens[i];
}
setInterval(() => { if (playing) show((index + 1) %% screens.length); }, 500);
show(0);
</script>
"""


def write_page(folder, summary):
    screens = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "screen-[0-9]*.png")))
    if os.path.exists(os.path.join(folder, "screen-final.png")):
        screens.append("screen-final.png")
    animation = ANIMATION % {"first": screens[0], "last": len(screens) - 1, "screens": json.dumps(screens)} \
        if screens else "<p>No screens in this run.</p>"
    page = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>vboard run</title>
<style>body{font-family:sans-serif;margin:2em;max-width:72em} table{border-collapse:collapse;margin:.5em 0}
td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left;font-size:90%%} th{background:#eee}</style>
</head><body>
<h1>Virtual-board run</h1>
<h2>Timeline</h2>
<p><img src="timeline.png" alt="timeline of the run" style="max-width:100%%"></p>
%s
%s
<p>Files: <a href="console.txt">console.txt</a>, <a href="trace.jsonl">trace.jsonl</a>,
<a href="summary.json">summary.json</a>, <a href="scenario.json">scenario.json</a>.</p>
</body></html>
""" % (summary_tables(summary), animation)
    with open(os.path.join(folder, "report.html"), "w") as f:
        f.write(page)


# The exit statuses of every vboard command (tools/vboard_exit_status.h).
EXIT_FILE = 1
EXIT_USAGE = 2


class OneLineParser(argparse.ArgumentParser):
    """A wrong command line is one line naming the mistake, status 2."""

    def error(self, message):
        self.exit(EXIT_USAGE, "vboard report: %s\n" % message)


def main(argv):
    parser = OneLineParser(prog="vboard report",
                           description="Writes DIR/report.html and DIR/timeline.png, the timeline of a run.",
                           epilog="Exit status: 0 written; 1 a file of DIR could not be read or written; "
                                  "2 a wrong command line.")
    parser.add_argument("DIR", help="the run's folder (vboard run --out DIR)")
    folder = parser.parse_args(argv[1:]).DIR
    try:
        events, summary = read_run(folder)
    except OSError as e:
        sys.stderr.write("vboard report: no run in '%s': %s\n" % (folder, e))
        return EXIT_FILE
    draw_timeline(events, summary, os.path.join(folder, "timeline.png"))
    write_page(folder, summary)
    print("%s/report.html, %s/timeline.png" % (folder, folder))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
