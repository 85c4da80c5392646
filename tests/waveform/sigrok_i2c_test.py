#!/usr/bin/python3
"""The I2C wires' waveforms, decoded by sigrok-cli's I2C protocol decoder and
compared with the run's trace.

Each case writes VCD files (`vboard run --vcd`, `vboard demo --vcd`, or the
speed program that drives the controller through the driver's own code),
decodes every file with `sigrok-cli -P i2c` and checks, against the trace:
every address, direction, data byte and acknowledge; the START, repeated
START and STOP framing; that each transfer lies on the wire where the trace
puts it in simulated time; and the bit rate of the speed in use.

usage: sigrok_i2c_test.py --case NAME --vboard PATH --speed-writer PATH --out DIR
"""
import argparse
import bisect
import json
import os
import shutil
import subprocess
import sys

# Idle stretches longer than this (in samples of the 1 ns timescale) are
# shortened by sigrok's VCD input, so a 30 s run decodes in a moment; the
# sample numbers it reports are mapped back to the file's own times.
COMPRESS_NS = 100_000
FAST_HZ = 400_000


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- reading the files --------------------------------------------------------

def read_trace(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


class SampleClock:
    """Maps sigrok's sample numbers back to the VCD's times (ns), undoing the
    input's compression of long idle stretches."""

    def __init__(self, vcd_path):
        self.times = []
        self.samples = []
        with open(vcd_path) as f:
            for line in f:
                if not line.startswith("#"):
                    continue
                t = int(line[1:])
                if not self.times:
                    sample = 0
                elif t == self.times[-1]:
                    continue
                else:
                    sample = self.samples[-1] + min(t - self.times[-1], COMPRESS_NS)
                self.times.append(t)
                self.samples.append(sample)

    def time_ns(self, sample):
        k = bisect.bisect_right(self.samples, sample) - 1
        return self.times[k] + (sample - self.samples[k])


def vcd_header(path):
    with open(path) as f:
        head = f.read(400)
    return head


def decode(vcd_path):
    """sigrok-cli's annotations as (start ns, end ns, text), in order."""
    out = subprocess.run(
        ["sigrok-cli", "-I", "vcd:compress=%d" % COMPRESS_NS, "-i", vcd_path,
         "-P", "i2c:scl=scl:sda=sda", "-A", "i2c=addr-data", "--protocol-decoder-samplenum"],
        check=True, capture_output=True, text=True, timeout=120).stdout
    clock = SampleClock(vcd_path)
    annotations = []
    for line in out.splitlines():
        span, _, text = line.partition(" ")
        first, last = span.split("-")
        annotations.append((clock.time_ns(int(first)), clock.time_ns(int(last)), text.split(": ", 1)[1]))
    check(annotations, "%s: the decoder found nothing" % vcd_path)
    return annotations


# --- from annotations to address phases and register accesses ---------------------

def phases_of(annotations, name):
    """Address phases: each opens with a START or repeated START and holds the
    address, direction, acknowledge, the bytes with their acknowledges, and
    the STOP time when a STOP ends it."""
    phases = []
    last_acked = None  # the phase or byte that the next ACK/NACK answers
    for start, end, text in annotations:
        if text in ("Start", "Start repeat"):
            check(text == "Start" or (phases and phases[-1]["stop"] is None),
                  "%s: repeated START at %d ns on an idle bus" % (name, start))
            check(text == "Start repeat" or not phases or phases[-1]["stop"] is not None,
                  "%s: START at %d ns on an open bus" % (name, start))
            phases.append({"opening": text, "start": start, "address": None, "read": None,
                           "ack": None, "ack_at": None, "bytes": [], "stop": None, "end": end})
            continue
        check(phases, "%s: %r before any START" % (name, text))
        phase = phases[-1]
        phase["end"] = end
        if text in ("Read", "Write"):
            continue
        if text.startswith("Address "):
            phase["read"] = text.startswith("Address read")
            phase["address"] = int(text.rsplit(" ", 1)[1], 16)
            phase["address_span"] = end - start
            last_acked = phase
        elif text.startswith("Data "):
            check(text.startswith("Data read") == phase["read"], "%s: %r in the other direction" % (name, text))
            phase["bytes"].append({"value": int(text.rsplit(" ", 1)[1], 16), "ack": None, "ack_at": None,
                                   "start": start, "end": end})
            last_acked = phase["bytes"][-1]
        elif text in ("ACK", "NACK"):
            check(last_acked is not None and last_acked["ack"] is None,
                  "%s: %s at %d ns answers nothing" % (name, text, start))
            last_acked["ack"] = text == "ACK"
            last_acked["ack_at"] = start
        elif text == "Stop":
            phase["stop"] = start
        else:
            raise Failure("%s: unexpected annotation %r" % (name, text))
    check(phases and phases[-1]["stop"] is not None, "%s: the last transfer has no STOP" % name)
    for phase in phases:
        where = "%s: transfer to 0x%02X at %d ns" % (name, phase["address"] or 0, phase["start"])
        check(phase["address"] is not None and phase["ack"] is not None, where + ": no acknowledged address phase")
        if not phase["ack"]:
            check(not phase["bytes"] and phase["stop"] is not None, where + ": a refused address is not followed by STOP")
            continue
        acks = [b["ack"] for b in phase["bytes"]]
        check(phase["bytes"], where + ": an acknowledged address without data")
        if phase["read"]:
            # The controller acknowledges each byte it reads but the last before the STOP.
            check(phase["stop"] is not None and acks == [True] * (len(acks) - 1) + [False],
                  where + ": read acknowledges %s" % acks)
        else:
            check(all(acks), where + ": a written byte was not acknowledged: %s" % acks)
    return phases


def accesses_of(phases):
    """The register accesses as the board's trace tells them: the first byte
    written is the register; a register written, then a repeated START to
    read the same device, is one read access."""
    accesses = []
    i = 0
    while i < len(phases):
        p = phases[i]
        # The board reports a refused address once the acknowledge bit is seen, before the STOP.
        access = {"address": p["address"], "op": "read" if p["read"] else "write", "register": None,
                  "data": [], "ack": p["ack"], "opening": p["opening"], "start": p["start"],
                  "end": (p["stop"] or p["end"]) if p["ack"] else p["ack_at"]}
        values = [b["value"] for b in p["bytes"]]
        if p["ack"] and not p["read"]:
            access["register"], access["data"] = values[0], values[1:]
            following = phases[i + 1] if i + 1 < len(phases) else None
            if (len(values) == 1 and following and following["opening"] == "Start repeat" and following["read"]
                    and following["address"] == p["address"] and following["ack"]):
                access.update(op="read", data=[b["value"] for b in following["bytes"]],
                              end=following["stop"] or following["end"])
                i += 1
        elif p["ack"]:
            access["data"] = values
        accesses.append(access)
        i += 1
    return accesses


def bit_ns(phases):
    """Bit periods the decoder measured: address bytes span 7 bits, data bytes 8."""
    periods = []
    for p in phases:
        periods.append(p["address_span"] / 7)
        for b in p["bytes"]:
            periods.append((b["end"] - b["start"]) / 8)
    periods.sort()
    return periods[len(periods) // 2]


# --- comparisons with the trace ---------------------------------------------------

def compare_controller(vcd_path, trace, controller, expected_hz):
    """A controller's file against the trace's i2c and i2c_cmd events of that
    controller; returns the measured bit rate."""
    name = os.path.basename(vcd_path)
    phases = phases_of(decode(vcd_path), name)
    decoded = accesses_of(phases)
    events = [e for e in trace if e["kind"] == "i2c" and e["controller"] == controller]
    check(len(decoded) == len(events),
          "%s: %d accesses decoded, the trace has %d" % (name, len(decoded), len(events)))
    command_times = sorted(round(e["t_us"] * 1000) for e in trace
                           if e["kind"] == "i2c_cmd" and e["controller"] == controller)
    period = bit_ns(phases)
    previous_end = 0
    for n, (wire, event) in enumerate(zip(decoded, events)):
        where = "%s access %d (trace t_us %s)" % (name, n, event["t_us"])
        for key in ("address", "op", "data", "ack"):
            check(wire[key] == event[key], "%s: %s decoded %r, trace %r" % (where, key, wire[key], event[key]))
        # A read with no register byte on the wire reads where the device's pointer stands.
        if wire["register"] is not None or event["op"] == "write" or not event["ack"]:
            check(wire["register"] == event["register"],
                  "%s: register decoded %r, trace %r" % (where, wire["register"], event["register"]))
        # On the wire before the board traces the access (it does when the
        # driver next looks at the controller), and in the trace's order.
        event_ns = round(event["t_us"] * 1000)
        check(previous_end <= wire["start"] and wire["end"] <= event_ns,
              "%s: on the wire %d..%d ns, the access before it ended at %d ns, the trace has it at %d ns"
              % (where, wire["start"], wire["end"], previous_end, event_ns))
        previous_end = wire["end"]
    # Every START goes on the wire within a bit time of the command word that
    # asked for it, or of the STOP before it when that word waited for the wire.
    stops = [p["stop"] for p in phases if p["stop"] is not None]
    for p in phases:
        if p["opening"] != "Start":
            continue
        since = [t for t in command_times + stops if t < p["start"]]
        check(since and p["start"] - max(since) <= period + 1,
              "%s: START at %d ns is not a bit time after a command word or a STOP" % (name, p["start"]))
    hz = 1e9 / period
    check(abs(hz - expected_hz) <= expected_hz * 0.01,
          "%s: decoded bit rate %.0f Hz, the speed word selects %d Hz" % (name, hz, expected_hz))
    print("  %s: %d accesses match the trace; %d START, %d repeated START, %d STOP; decoded %.1f kHz"
          % (name, len(decoded), sum(p["opening"] == "Start" for p in phases),
             sum(p["opening"] == "Start repeat" for p in phases), sum(p["stop"] is not None for p in phases),
             hz / 1000))
    return phases, decoded


def compare_bus_protocol(vcd_path, trace, controller):
    """The bus protocol's file against its i2c_bus_request events."""
    name = os.path.basename(vcd_path)
    phases = phases_of(decode(vcd_path), name)
    requests = [e for e in trace if e["kind"] == "i2c_bus_request" and e["controller"] == controller]
    transfers = []
    for p in phases:
        if p["opening"] == "Start":
            transfers.append([p])
        else:
            transfers[-1].append(p)
    check(len(transfers) == len(requests),
          "%s: %d transfers decoded, the trace has %d requests" % (name, len(transfers), len(requests)))
    period = bit_ns(phases)
    previous_t = 0
    for n, (transfer, request) in enumerate(zip(transfers, requests)):
        where = "%s request %d (trace t_us %s)" % (name, n, request["t_us"])
        writes = [p for p in transfer if not p["read"]]
        reads = [p for p in transfer if p["read"]]
        answered = request["status"] != "EFI_NO_RESPONSE"
        check(all(p["address"] == request["address"] for p in transfer), where + ": address")
        check(all(p["ack"] == answered for p in transfer), where + ": acknowledge against " + request["status"])
        if answered:
            written = [b["value"] for p in writes for b in p["bytes"]]
            read = [b["value"] for p in reads for b in p["bytes"]]
            check(written == request["write"], "%s: wrote %s, trace %s" % (where, written, request["write"]))
            check(len(read) == request["read_length"], "%s: read %d bytes, trace %d" % (where, len(read), request["read_length"]))
            if "soc" in request and written:
                # The gauge's charge (bytes 44-45) and charger status (byte 46, bits 7:6).
                at = 44 - written[0]
                check(read[at] | read[at + 1] << 8 == request["soc"] and read[at + 2] >> 6 == request["charger_status"],
                      where + ": the charge bytes on the wire are not what the gauge delivered")
        event_ns = round(request["t_us"] * 1000)
        check(previous_t <= transfer[0]["start"] and 0 <= event_ns - transfer[-1]["stop"] <= period,
              "%s: on the wire %d..%d ns, the request ended at %d ns" % (where, transfer[0]["start"], transfer[-1]["stop"], event_ns))
        previous_t = event_ns
    hz = 1e9 / period
    check(abs(hz - FAST_HZ) <= FAST_HZ * 0.01, "%s: decoded bit rate %.0f Hz, the bus runs at 400 kHz" % (name, hz))
    print("  %s: %d requests match the trace; decoded %.1f kHz" % (name, len(transfers), hz / 1000))


# --- the cases -------------------------------------------------------------------------

def run_vboard(args, command, out):
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([args.vboard] + command + ["--out", out, "--vcd"], check=True, stdout=subprocess.DEVNULL,
                   timeout=120)
    return read_trace(os.path.join(out, "trace.jsonl"))


def vcd_files(out):
    return sorted(f for f in os.listdir(out) if f.endswith(".vcd"))


def write_scenario(out, scenario):
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "case-scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    return path


def case_demo(args):
    """Both images, the PMIC Initialize and the fuel gauge: every file of the demo."""
    out = os.path.join(args.out, "demo")
    trace = run_vboard(args, ["demo"], out)
    files = vcd_files(out)
    check(files == ["i2c-2.vcd", "i2c-6.vcd", "i2c-bus-0.vcd"], "files written: %s" % files)
    for controller in (2, 6):
        compare_controller(os.path.join(out, "i2c-%d.vcd" % controller), trace, controller, FAST_HZ)
    compare_bus_protocol(os.path.join(out, "i2c-bus-0.vcd"), trace, 0)
    header = vcd_header(os.path.join(out, "i2c-6.vcd"))
    for needed in ("$timescale 1 ns $end", "$scope module i2c6 $end", "$var wire 1 ! scl $end",
                   "$var wire 1 \" sda $end"):
        check(needed in header, "i2c-6.vcd header lacks %r" % needed)


def case_unanswered_address(args):
    """The charger does not acknowledge its address, and the identity device
    refuses the read of register 75 after its register byte was written."""
    out = os.path.join(args.out, "unanswered")
    scenario = write_scenario(args.out, {
        "images": ["ChargerSetup"], "pmic_calls": [],
        "i2c_devices": [{"controller": 2, "address": 7, "registers": {"74": 1, "75": 173}, "nak_reads": [75]},
                        {"controller": 6, "address": "0x34", "nak": True}]})
    trace = run_vboard(args, ["run", scenario], out)
    _, on2 = compare_controller(os.path.join(out, "i2c-2.vcd"), trace, 2, FAST_HZ)
    _, on6 = compare_controller(os.path.join(out, "i2c-6.vcd"), trace, 6, FAST_HZ)
    check([a["ack"] for a in on2] == [True, True, False], "controller 2 acknowledges: %s" % on2)
    check(on6 and not any(a["ack"] for a in on6), "controller 6: the charger answered")


def case_semaphore(args):
    """Controller-6 transfers under the bus semaphore, granted 300 us after
    each request: every transfer lies inside a grant."""
    out = os.path.join(args.out, "semaphore")
    scenario = write_scenario(args.out, {
        "images": ["ChargerSetup"], "pmic_calls": ["Initialize"],
        "chip": {"semaphore": {"in_use": True, "grant_after_us": 300}}})
    trace = run_vboard(args, ["run", scenario], out)
    phases, accesses = compare_controller(os.path.join(out, "i2c-6.vcd"), trace, 6, FAST_HZ)
    semaphore = [(round(e["t_us"] * 1000), e) for e in trace
                 if e["kind"] == "sideband" and e["port"] == 4 and e["register"] == 0x10E]
    for access in accesses:
        before = [e for t, e in semaphore if t <= access["start"]]
        during = [e for t, e in semaphore if access["start"] < t < access["end"]]
        requests = [t for t, e in semaphore if t <= access["start"] and e["op"] == "write" and e["value"] & 2]
        check(before and before[-1]["op"] == "read" and before[-1]["value"] & 1,
              "transfer at %d ns: the semaphore was not held when it began" % access["start"])
        check(not any(e["op"] == "write" for e in during),
              "transfer at %d ns: the semaphore changed hands during it" % access["start"])
        check(requests and access["start"] - requests[-1] >= 300_000,
              "transfer at %d ns began before the grant, 300 us after the request" % access["start"])
    print("  %d controller-6 accesses, each inside a grant of the bus semaphore" % len(accesses))


def case_speeds(args):
    """100 kHz, 400 kHz and 1 MHz programmed through the controller driver:
    a 4-byte read, a 3-byte write and an unanswered address at each. The
    driver gives every command word of a call the same restart and stop
    flags, so each byte after the first is a transfer of its own: a read
    from where the device's pointer stands, or a write whose byte the
    device takes as a register number."""
    out = os.path.join(args.out, "speeds")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([args.speed_writer, out], check=True, timeout=120)
    for hz in (100_000, 400_000, 1_000_000):
        folder = os.path.join(out, str(hz))
        trace = read_trace(os.path.join(folder, "trace.jsonl"))
        _, accesses = compare_controller(os.path.join(folder, "i2c-2.vcd"), trace, 2, hz)
        shapes = [(a["op"], a["register"], a["data"], a["ack"]) for a in accesses]
        check(shapes == [("read", 0x10, [0x11], True), ("read", None, [0x22], True), ("read", None, [0x33], True),
                         ("read", None, [0x44], True), ("write", 0x20, [0xA5], True), ("write", 0x5A, [], True),
                         ("write", 0xFF, [], True),
                         ("write", None, [], False)], "%d Hz: accesses %s" % (hz, shapes))


def case_files(args):
    """Without --vcd a run writes no waveform and removes those an earlier run
    left; a waveform that cannot be written ends the run with status 1 and
    names the file."""
    out = os.path.join(args.out, "files")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for stale in ("i2c-3.vcd", "i2c-bus-1.vcd"):
        open(os.path.join(out, stale), "w").close()
    open(os.path.join(out, "mine.vcd"), "w").close()
    subprocess.run([args.vboard, "demo", "--out", out], check=True, stdout=subprocess.DEVNULL, timeout=120)
    check(vcd_files(out) == ["mine.vcd"], "without --vcd the folder holds %s" % vcd_files(out))

    # A folder where the controller-6 file should go cannot be replaced by it.
    blocked = os.path.join(out, "i2c-6.vcd")
    os.makedirs(os.path.join(blocked, "inside"))
    run = subprocess.run([args.vboard, "demo", "--out", out, "--vcd"], capture_output=True, text=True, timeout=120)
    check(run.returncode == 1 and ("cannot write " + blocked) in run.stderr,
          "an unwritable waveform: status %d, %r" % (run.returncode, run.stderr))


CASES = {"demo": case_demo, "files": case_files, "unanswered_address": case_unanswered_address, "semaphore": case_semaphore,
         "speeds": case_speeds}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    parser.add_argument("--vboard", required=True)
    parser.add_argument("--speed-writer", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if shutil.which("sigrok-cli") is None:
        print("sigrok-cli is not installed (scripts/deps.sh installs it)")
        return 1
    try:
        CASES[args.case](args)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
