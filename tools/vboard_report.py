#!/usr/bin/python3
"""Writes report.html and timeline.png beside a virtual-board run.

Usage: vboard_report.py DIR   (what `vboard report DIR` runs)

The timeline shows the charge the gate read for its decisions against its
limit over simulated time, the gate's decision, stalls, timer ticks, screen
passes and injected faults, and which bus was busy when: each I2C
controller, the I2C bus protocol and the message bus. A panel with nothing
to show is left out. The page adds the summary's tables, the injected
faults, the console text and the screens as an animation. Nothing is
fetched from the network.
"""
import argparse
import glob
import html
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from system_python import require  # noqa: E402

matplotlib = require("matplotlib", "python3-matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter, MaxNLocator  # noqa: E402

# Colours of the lanes, one per source of activity.
LANE_COLOURS = {
    "stall": "#9e9e9e",
    "timer": "#e65100",
    "pass": "#1565c0",
    "controller": "#2e7d32",
    "bus protocol": "#6a1b9a",
    "message bus": "#c62828",
    "fault": "#d50000",
}
IMAGE_COLOURS = ["#fff3e0", "#e3f2fd", "#f1f8e9", "#fce4ec"]


# The kinds the timeline draws; the rest of a trace (register accesses,
# memory writes, often millions of lines) is read past, not kept.
DRAWN_KINDS = {"image_start", "image_return", "pmic_call_start", "pmic_call", "blt", "i2c_bus_request", "i2c_cmd",
               "i2c", "sideband", "stall", "timer", "fault"}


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


def gate_charge_reads(events):
    """(t_s, charge) of the reads the gate decided on: its first fuel-gauge
    request (the charge against the limit) and the first request after each
    timer tick (the check that ends the wait). The other requests are the
    charging screen's reads of the charger status. A failed request reads as
    charge 0, as the gate takes it."""
    reads, after_tick, seen_first = [], False, False
    for e in events:
        if e.get("caller") != "BatteryGate":
            continue
        if e["kind"] == "timer" and e.get("action") == "notify":
            after_tick = True
        elif e["kind"] == "i2c_bus_request":
            if not seen_first or after_tick:
                ok = e.get("status") == "EFI_SUCCESS"
                reads.append((e["t_us"] / 1e6, e.get("soc", 0) if ok else 0))
            seen_first, after_tick = True, False
    return reads


def fault_kind(event):
    """What the fault did: the status a service returned, or a device's misbehaviour (nak, ...)."""
    return event.get("status") or event.get("fault") or "-"


def faults(events):
    """(t_s, label) of each injected fault."""
    out = []
    for e in events:
        if e["kind"] != "fault":
            continue
        what = e.get("service") or e.get("device") or "fault"
        call = " call %s" % e["call"] if "call" in e else ""
        out.append((e["t_us"] / 1e6, "%s%s -> %s" % (what, call, fault_kind(e))))
    return out


# The unit a time axis counts in, by the span it covers: (scale from seconds, name).
TIME_UNITS = [(2.0, 1.0, "s"), (2e-3, 1e3, "ms"), (0.0, 1e6, "us")]


def time_unit(span_s):
    return next((scale, name) for least, scale, name in TIME_UNITS if span_s >= least)


class OffsetLocator(MaxNLocator):
    """Ticks at round numbers of the unit, counted from the origin."""

    def __init__(self, origin_s, scale):
        super().__init__(nbins=8, steps=[1, 2, 2.5, 5, 10])
        self.origin_s, self.scale = origin_s, scale

    def tick_values(self, vmin, vmax):
        values = super().tick_values((vmin - self.origin_s) * self.scale, (vmax - self.origin_s) * self.scale)
        return [self.origin_s + v / self.scale for v in values]


def time_axis(ax, origin_s, span_s, what=None):
    """Ticks in plain numbers of a readable unit, counted from origin_s; the label states both."""
    scale, unit = time_unit(span_s)
    ax.xaxis.set_major_locator(OffsetLocator(origin_s, scale))
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: "%g" % round((x - origin_s) * scale, 6)))
    if what:
        ax.set_xlabel("%s (%s)" % (what, unit), fontsize=9)


def draw_timeline(events, summary, path):
    end_s = events[-1]["t_us"] / 1e6 if events else 1.0
    spans = image_spans(events)
    gate = summary.get("gate") or {}
    lanes = bus_lanes(events)
    reads = gate_charge_reads(events)
    stalls = [(e["t_us"] / 1e6, e["us"] / 1e6) for e in events if e["kind"] == "stall"]
    ticks = [e["t_us"] / 1e6 for e in events if e["kind"] == "timer" and e["action"] == "notify"]
    passes = screen_passes(events)
    injected = faults(events)
    tail_start = max((s[2] for s in spans if s[0] == "BatteryGate"), default=None)
    zoom = tail_start is not None and end_s - tail_start > 0 and tail_start > 0.5 and any(
        start >= tail_start for lane in lanes.values() for start, _ in lane)

    # Only the panels that have something to show.
    panels = []
    if gate or reads:
        panels.append(("charge", 3.0))
    if stalls or ticks or passes or injected:
        panels.append(("events", 0.4 + 0.35 * sum(map(bool, (stalls, ticks, passes, injected)))))
    if lanes or not panels:
        panels.append(("bus", 0.6 + 0.35 * max(len(lanes), 1)))
    if zoom:
        panels.append(("tail", 0.6 + 0.35 * len(lanes)))
    fig, axes = plt.subplots(len(panels), 1, squeeze=False,
                             figsize=(11, 0.9 * sum(h for _, h in panels) + 0.5 * len(panels) + 0.8),
                             gridspec_kw={"height_ratios": [h for _, h in panels]})
    ax_of = {name: axes[i][0] for i, (name, _) in enumerate(panels)}
    whole = [ax for name, ax in ax_of.items() if name != "tail"]
    min_width = end_s / 800 if end_s > 0 else 1e-6
    for ax in whole:
        ax.set_xlim(0, end_s * 1.01 if end_s > 0 else 1)
        for i, (name, start, stop) in enumerate(spans):
            if not name.startswith("pmic_call"):
                ax.axvspan(start, stop, color=IMAGE_COLOURS[i % len(IMAGE_COLOURS)], zorder=0)
        for t, _ in injected:
            ax.axvline(t, color=LANE_COLOURS["fault"], linewidth=0.8, alpha=0.6, zorder=1)
    top = whole[0]
    for name, start, stop in spans:
        if not name.startswith("pmic_call"):
            top.text(start, 1.01, " " + name, transform=top.get_xaxis_transform(), fontsize=8, va="bottom")
    title = "gate: %s" % gate["decision"] if gate else "no gate in this run"
    top.set_title("%s; outcome: %s" % (title, summary.get("outcome")), fontsize=10, loc="left", pad=14)

    if "charge" in ax_of:
        charge_ax = ax_of["charge"]
        if reads:
            charge_ax.step([t for t, _ in reads], [c for _, c in reads], where="post", color="#1565c0",
                           marker=".", label="charge the gate read (decision, then each timer tick)")
        limit = gate.get("limit")
        if limit is not None and limit >= 0:
            charge_ax.axhline(limit, color="#c62828", linestyle="--", label="limit %d" % limit)
        for key, label, colour in (("decided_us", "gate decided", "#000000"),
                                   ("charged_us", "charge at the limit seen", "#2e7d32")):
            if key in gate:
                charge_ax.axvline(gate[key] / 1e6, color=colour, linestyle=":", linewidth=1.5, label=label)
        charge_ax.set_ylabel("state of charge")
        if reads or (limit is not None and limit >= 0):
            charge_ax.legend(loc="lower right", fontsize=8)
        else:
            charge_ax.text(0.5, 0.5, "the gate read no charge in this run", transform=charge_ax.transAxes,
                           ha="center")

    if "events" in ax_of:
        events_ax = ax_of["events"]
        rows = [name for name, shown in (("stalls", stalls), ("timer ticks", ticks), ("screen passes", passes),
                                         ("injected faults", injected)) if shown]
        row = {name: len(rows) - 1 - i for i, name in enumerate(rows)}
        if stalls:
            events_ax.broken_barh(stalls, (row["stalls"] - 0.35, 0.7), color=LANE_COLOURS["stall"],
                                  edgecolor="white", linewidth=0.8)
        if ticks:
            events_ax.vlines(ticks, row["timer ticks"] - 0.35, row["timer ticks"] + 0.35,
                             color=LANE_COLOURS["timer"])
        if passes:
            gate_end = next((stop for name, _, stop in spans if name == "BatteryGate"), end_s)
            pass_bars = [(start, (passes[i + 1] if i + 1 < len(passes) else gate_end) - start)
                         for i, start in enumerate(passes)]
            events_ax.broken_barh([(s, max(w - min_width, min_width)) for s, w in pass_bars],
                                  (row["screen passes"] - 0.35, 0.7), color=LANE_COLOURS["pass"],
                                  edgecolor="white", linewidth=0.8)
        if injected:
            events_ax.plot([t for t, _ in injected], [row["injected faults"]] * len(injected), "x",
                           color=LANE_COLOURS["fault"], markersize=8, markeredgewidth=2)
            # A few by name; more would overlap, so the first one names the count (the page lists them all).
            named = injected if len(injected) <= 3 else [
                (injected[0][0], "%s, and %d more" % (injected[0][1], len(injected) - 1))]
            for t, label in named:
                events_ax.annotate(label, (t, row["injected faults"]), xytext=(4, 4), textcoords="offset points",
                                   fontsize=7, color=LANE_COLOURS["fault"])
        events_ax.set_yticks([row[name] for name in rows])
        events_ax.set_yticklabels(rows, fontsize=8)
        events_ax.set_ylim(-0.6, len(rows) - 0.4)

    if "bus" in ax_of:
        if lanes:
            draw_lanes(ax_of["bus"], lanes, min_width)
        else:
            ax_of["bus"].set_yticks([])
            ax_of["bus"].text(0.5, 0.5, "no bus carried anything in this run", transform=ax_of["bus"].transAxes,
                              ha="center", va="center")
    for ax in whole:
        time_axis(ax, 0.0, end_s, "simulated time since power-on" if ax is whole[-1] else None)

    if zoom:
        tail_ax = ax_of["tail"]
        tail_lanes = {name: [(s, w) for s, w in bars if s >= tail_start] for name, bars in lanes.items()}
        tail_lanes = {name: bars for name, bars in tail_lanes.items() if bars}
        draw_lanes(tail_ax, tail_lanes, (end_s - tail_start) / 800)
        tail_ax.set_xlim(tail_start, end_s + (end_s - tail_start) * 0.01)
        for name, start, stop in spans:
            if stop >= tail_start:
                tail_ax.axvline(start, color="#555555", linestyle=":", linewidth=0.8)
                tail_ax.text(start, 1.01 if name.startswith("pmic_call") else 1.12, " " + name,
                             transform=tail_ax.get_xaxis_transform(), fontsize=8, va="bottom")
        for t, _ in injected:
            if t >= tail_start:
                tail_ax.axvline(t, color=LANE_COLOURS["fault"], linewidth=0.8, alpha=0.6)
        time_axis(tail_ax, tail_start, end_s - tail_start,
                  "simulated time after BatteryGate returned at %.3f s" % tail_start)
        tail_ax.set_title("after BatteryGate returned (zoomed)", fontsize=9, loc="left", pad=24)
    fig.subplots_adjust(left=0.13, right=0.91, top=1 - 0.75 / fig.get_figheight(), bottom=0.55 / fig.get_figheight(),
                        hspace=0.55 if zoom else 0.35)
    fig.savefig(path, dpi=90)
    plt.close(fig)


def cell(value):
    """A value as a person reads it: yes/no, nothing for none, lists and objects spelled out."""
    if value is None or value == "":
        return "-"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return "%.1f" % value
    if isinstance(value, dict):
        return ", ".join("%s %s" % (k, cell(v)) for k, v in value.items()) or "-"
    if isinstance(value, list):
        return ", ".join(cell(v) for v in value) or "-"
    return str(value)


def table(headers, rows):
    head = "".join("<th>%s</th>" % html.escape(h) for h in headers)
    body = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % html.escape(cell(c)) for c in row) for row in rows)
    return "<table><tr>%s</tr>%s</table>" % (head, body)


def summary_tables(summary):
    parts = ["<h2>Images</h2>", table(
        ["image", "status", "simulated us", "charge at return", "charger status at return"],
        [[i["name"], i["status"], i["sim_us"], i.get("soc"), i.get("charger_status")]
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
            [[d["device"], d["name"], d["path"], d.get("in_scenario"), d["accesses"], d["refused"], d["callers"]]
             for d in devices])]
    calls = summary.get("pmic_calls", [])
    if calls:
        parts += ["<h2>PMIC calls</h2>", table(
            ["operation", "set", "result", "out", "us", "I2C accesses", "refused"],
            [[c["op"], c.get("set"), c["result"], c.get("out"), c.get("us"), c.get("i2c_accesses"),
              c.get("i2c_refused")] for c in calls])]
    parts.append("<p>Pool blocks leaked: %s; invalid frees: %s; screens: %s; simulated time: %.3f s</p>" % (
        summary.get("leaked_allocations"), summary.get("invalid_frees"), summary.get("screens"),
        summary.get("sim_us", 0) / 1e6))
    return "\n".join(parts)


def fault_table(events):
    rows = [[e["t_us"] / 1e6, e.get("caller"), e.get("service") or e.get("device"), e.get("call"), fault_kind(e)]
            for e in events if e["kind"] == "fault"]
    if not rows:
        return "<h2>Injected faults</h2>\n<p>None.</p>"
    rows = [["%.6f" % r[0]] + r[1:] for r in rows]
    return "<h2>Injected faults</h2>\n" + table(["t (s)", "caller", "service or device", "call", "status or fault"], rows)


def console_text(folder):
    try:
        with open(os.path.join(folder, "console.txt"), errors="replace") as f:
            text = f.read().replace("\r\n", "\n").replace("\r", "\n").strip("\n")
    except OSError:
        return "<h2>Console</h2>\n<p>No console.txt in this run's folder.</p>"
    if not text:
        return "<h2>Console</h2>\n<p>The images printed nothing.</p>"
    return "<h2>Console</h2>\n<pre class=\"console\">%s</pre>" % html.escape(text)


# A picture that cannot be loaded says so on the page, in place of a broken icon.
MISSING = 'onerror="missingPicture(this)"'
MISSING_SCRIPT = """<script>
function missingPicture(img) {
  const note = document.createElement("strong");
  note.className = "missing";
  note.textContent = "missing picture: " + img.getAttribute("src");
  img.replaceWith(note);
}
</script>"""

ANIMATION = """
<h2>Screens</h2>
<p><img id="screen" src="%(first)s" alt="screen" style="border:1px solid #888; max-width:100%%" """ + MISSING + """></p>
<p><button onclick="playing = !playing">play / pause</button>
<input id="frame" type="range" min="0" max="%(last)d" value="0" oninput="show(+this.value)">
<span id="label"></span></p>
<script>
const screens = %(screens)s;
let index = 0, playing = true;
function show(i) {
  index = i;
  const screen = document.getElementById("screen");
  if (screen) screen.src = screens[i];
  document.getElementById("frame").value = i;
  document.getElementById("label").textContent = screens[i];
}
setInterval(() => { if (playing) show((index + 1) %% screens.length); }, 500);
show(0);
</script>
"""


def write_page(folder, events, summary):
    screens = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "screen-[0-9]*.png")))
    if os.path.exists(os.path.join(folder, "screen-final.png")):
        screens.append("screen-final.png")
    animation = ANIMATION % {"first": screens[0], "last": len(screens) - 1, "screens": json.dumps(screens)} \
        if screens else "<h2>Screens</h2>\n<p>The images drew nothing in this run.</p>"
    page = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>vboard run</title>
<link rel="icon" href="data:,">
<style>body{font-family:sans-serif;margin:2em;max-width:72em} table{border-collapse:collapse;margin:.5em 0}
td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left;font-size:90%%} th{background:#eee}
pre.console{background:#111;color:#ddd;padding:.6em;white-space:pre-wrap} .missing{color:#c62828}</style>
%s
</head><body>
<h1>Virtual-board run</h1>
<h2>Timeline</h2>
<p><img id="timeline" src="timeline.png" alt="timeline of the run" style="max-width:100%%" %s></p>
%s
%s
%s
%s
<p>Files: <a href="console.txt">console.txt</a>, <a href="trace.jsonl">trace.jsonl</a>,
<a href="summary.json">summary.json</a>, <a href="scenario.json">scenario.json</a>.</p>
</body></html>
""" % (MISSING_SCRIPT, MISSING, summary_tables(summary), fault_table(events), console_text(folder), animation)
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
    write_page(folder, events, summary)
    print("%s/report.html, %s/timeline.png" % (folder, folder))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
