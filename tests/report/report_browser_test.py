#!/usr/bin/python3
"""A run's report as a person sees it: `vboard report` on a scenario, the
page opened in headless Chromium, its DOM and console checked and a
screenshot taken and looked at.

Cases:
  demo           the demo: the timeline, the tables, the console text, the screens
  charger-setup  ChargerSetup alone: it draws nothing, so no screen file, no
                 screens section and no empty timeline panels
  faults         the fuel gauge failing every third request: its faults on the page
  interpreter    the Python tools started by an interpreter without their
                 packages: they run under /usr/bin/python3, or name the package

usage: report_browser_test.py --case NAME --vboard PATH --scenarios DIR --out DIR
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
WINDOW = (1000, 1400)
# The timeline's background behind the first image's run (IMAGE_COLOURS[0] of the report).
FIRST_IMAGE_BACKGROUND = (0xFF, 0xF3, 0xE0)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def run_and_report(vboard, scenario, folder):
    result = run([vboard, "run", scenario, "--out", folder])
    check(result.returncode == 0, "vboard run %s failed:\n%s%s" % (scenario, result.stdout, result.stderr))
    result = run([vboard, "report", folder])
    check(result.returncode == 0, "vboard report failed:\n%s%s" % (result.stdout, result.stderr))
    return folder


def chromium(folder, *flags):
    """Chromium's output and its log of the page's console."""
    chrome = shutil.which("chromium")
    check(chrome is not None, "chromium is not installed (scripts/deps.sh installs it)")
    result = run([chrome, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
                  "--user-data-dir=" + os.path.join(folder, "chromium-profile"), "--enable-logging=stderr", "--v=0",
                  "--window-size=%d,%d" % WINDOW] + list(flags) + ["file://" + os.path.join(folder, "report.html")])
    check(result.returncode == 0, "chromium failed:\n" + result.stderr[-3000:])
    console = [line for line in result.stderr.splitlines() if ":CONSOLE" in line]
    return result.stdout, console


def open_page(folder):
    """The page's DOM after it loaded, checked for console messages and missing pictures."""
    dom, console = chromium(folder, "--dump-dom")
    check(not console, "the page wrote to the console (an error in its script?):\n" + "\n".join(console))
    check("<html" in dom and "</body>" in dom, "chromium gave no page:\n" + dom[:500])
    check('<strong class="missing">' not in dom, "a picture of the page did not load: " +
          ", ".join(re.findall(r'<strong class="missing">([^<]*)', dom)))
    check(re.search(r'<img id="timeline" src="timeline.png"', dom), "the page shows no timeline")
    return dom


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format %s" % (header,))
    step = 3 if colour == 2 else 4
    stride = width * step
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(step, stride):
                line[i] = (line[i] + line[i - step]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = previous[i]
                c = previous[i - step] if i >= step else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return width, height, rows


def screenshot(folder):
    """Takes the page's screenshot and checks the timeline is drawn in it; returns its path."""
    path = os.path.join(folder, "screenshot.png")
    chromium(folder, "--screenshot=" + path)
    width, height, rows = read_png(path)
    check((width, height) == WINDOW, "screenshot of %dx%d, not %dx%d" % ((width, height) + WINDOW))
    background = sum(row.count(FIRST_IMAGE_BACKGROUND) for row in rows)
    # The first image's span fills a good part of the timeline's panels.
    check(background > 20000, "the screenshot shows no timeline (%d pixels of its background)" % background)
    return path


def png_height(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])[1]


def case_demo(args):
    folder = os.path.join(args.out, "demo")
    run_and_report(args.vboard, os.path.join(args.scenarios, "demo.json"), folder)
    dom = open_page(folder)
    for part in ("waited until charged", "Battery charge is below critical. Limit is 20.", "screen-020.png",
                 "reg 0x4A identity valid = 0x01", "Injected faults"):
        check(part in dom, "the page lacks %r" % part)
    # Values as a person reads them, not as Python writes them.
    for literal in (">True<", ">False<", ">None<", '>""<'):
        check(literal not in dom, "a table cell reads %s" % literal)
    print("screenshot:", screenshot(folder))


def case_charger_setup(args):
    folder = os.path.join(args.out, "charger-setup")
    run_and_report(args.vboard, os.path.join(args.scenarios, "charger_setup_identity_173.json"), folder)
    check(not os.path.exists(os.path.join(folder, "screen-final.png")), "a run that drew nothing left screen-final.png")
    dom = open_page(folder)
    check("The images drew nothing in this run." in dom, "the page offers screens of a run that drew none")
    check('id="screen"' not in dom, "the page holds an animation of no screens")
    # One panel (the buses); the demo's timeline has four.
    height = png_height(os.path.join(folder, "timeline.png"))
    check(height < 400, "timeline.png is %d pixels high: panels with nothing to show are drawn" % height)
    print("screenshot:", screenshot(folder))


def case_faults(args):
    """The fuel gauge failing every third request: one table row per injected fault."""
    folder = os.path.join(args.out, "faults")
    run_and_report(args.vboard, os.path.join(args.scenarios, "fuel_gauge_every_third_request.json"), folder)
    dom = open_page(folder)
    calls = re.findall(r"<td>I2cBus\.SubmitRequest</td><td>(\d+)</td><td>EFI_DEVICE_ERROR</td>", dom)
    # The scenario expects nine faults in its run (its "expect" section).
    check(calls == [str(3 * k) for k in range(1, 10)],
          "the page's fault table holds calls %s of I2cBus.SubmitRequest, not every third" % calls)
    print("screenshot:", screenshot(folder))


def case_interpreter(args):
    """`python3 -S` starts without the system's site packages, as an interpreter without matplotlib does."""
    folder = os.path.join(args.out, "interpreter")
    run_and_report(args.vboard, os.path.join(args.scenarios, "charger_setup_identity_173.json"), folder)
    os.remove(os.path.join(folder, "timeline.png"))
    environment = {k: v for k, v in os.environ.items() if k != "VBOARD_TOOLS_UNDER_SYSTEM_PYTHON"}
    report = os.path.join(TOOLS, "vboard_report.py")
    result = run([sys.executable, "-S", report, folder], env=environment)
    check(result.returncode == 0 and os.path.exists(os.path.join(folder, "timeline.png")),
          "the report did not run under the system interpreter:\n" + result.stdout + result.stderr)
    picture = os.path.join(TOOLS, "i2c_waveform_picture.py")
    result = run([sys.executable, "-S", picture, "--help"], env=environment)
    check(result.returncode == 0 and "usage:" in result.stdout, "i2c_waveform_picture.py --help:\n" + result.stderr)
    # Where the system interpreter lacks the package too, the tool names it.
    for tool in (report, picture):
        result = run([sys.executable, "-S", tool, folder],
                     env=dict(environment, VBOARD_TOOLS_UNDER_SYSTEM_PYTHON="1"))
        check(result.returncode == 2 and "needs the Python package matplotlib" in result.stderr and
              "python3-matplotlib" in result.stderr, "%s without matplotlib:\n%s" % (tool, result.stderr))


CASES = {"demo": case_demo, "charger-setup": case_charger_setup, "faults": case_faults,
         "interpreter": case_interpreter}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    parser.add_argument("--vboard", required=True)
    parser.add_argument("--scenarios", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    try:
        CASES[args.case](args)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
