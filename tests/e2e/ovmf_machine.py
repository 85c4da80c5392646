"""One QEMU machine with OVMF: the drive folder, the serial console and QMP.

Every wait here is bounded by a deadline (time.monotonic() seconds); nothing
blocks without one.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time

QEMU = "qemu-system-x86_64"
# Debian's ovmf package; the 4 MB build first, the older 2 MB one second.
OVMF_PAIRS = [
    ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
    ("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
]

_ESCAPE = re.compile(r"\x1b\[[0-9;?=]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\x1b[=>78]")


def find_firmware():
    """(qemu path, code image, vars template) or raises with what is missing."""
    qemu = shutil.which(QEMU)
    if qemu is None:
        raise RuntimeError("%s not found: install the Debian package qemu-system-x86 "
                           "(scripts/deps.sh does, unless E2E_OVMF=OFF)" % QEMU)
    for code, vars_template in OVMF_PAIRS:
        if os.path.exists(code) and os.path.exists(vars_template):
            return qemu, code, vars_template
    raise RuntimeError("OVMF not found at %s: install the Debian package ovmf" % OVMF_PAIRS[0][0])


def plain_text(raw):
    """Console bytes as text: terminal escape sequences and carriage returns removed."""
    text = raw.decode("utf-8", errors="replace")
    return _ESCAPE.sub("", text).replace("\r", "")


class CaseTimeout(Exception):
    pass


class CaseFailure(Exception):
    pass


def need(condition, message):
    if not condition:
        raise CaseFailure(message)


def fresh_drive(folder, files):
    """Empties the case's folder and lays out its drive folder in it with
    `files` ({name on the drive: source path}); returns the drive folder. A
    missing source fails the case with what to build."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    drive = os.path.join(folder, "drive")
    os.makedirs(drive)
    for name, source in files.items():
        need(os.path.exists(source), "%s is missing: build it first (cmake --build build)" % source)
        shutil.copyfile(source, os.path.join(drive, name))
    return drive


def progress_printer(tag):
    """A progress function whose lines start with [tag] and reach the log at once."""
    def progress(message):
        print("[%s] %s" % (tag, message), flush=True)
    return progress


class Machine:
    """QEMU with OVMF booting a fat: drive folder; serial console captured."""

    def __init__(self, folder, drive, log, debug=None):
        self.folder = folder
        self.debug = debug  # QEMU's -d items, logged to qemu-debug.txt
        self.drive = drive
        self.log = log  # progress callback
        self.raw = bytearray()
        self.arrivals = []  # (offset into raw, monotonic time) per chunk read
        self.lock = threading.Lock()
        self.process = None
        self.reader = None
        self.qmp = None
        self.qmp_path = None
        self.qmp_dir = None
        self.started = None
        self.exit_time = None

    # --- start and stop ----------------------------------------------------

    def firmware_command(self):
        """QEMU and the arguments that give it this firmware, its machine and the drive."""
        qemu, code, vars_template = find_firmware()
        vars_copy = os.path.join(self.folder, "ovmf-vars.fd")
        shutil.copyfile(vars_template, vars_copy)
        return [
            qemu, "-machine", "q35",
            "-drive", "if=pflash,format=raw,readonly=on,file=" + code,
            "-drive", "if=pflash,format=raw,file=" + vars_copy,
            "-drive", "format=raw,file=fat:rw:" + self.drive,
        ]

    def start(self):
        # A unix socket path is limited to about 108 bytes: keep it short.
        self.qmp_dir = _short_temp_dir()
        self.qmp_path = os.path.join(self.qmp_dir, "qmp.sock")
        command = self.firmware_command() + [
            "-m", "256", "-display", "none", "-vga", "std",
            "-serial", "stdio", "-monitor", "none", "-no-reboot", "-net", "none",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
        ]
        if self.debug:
            command += ["-d", self.debug, "-D", os.path.join(self.folder, "qemu-debug.txt")]
        with open(os.path.join(self.folder, "qemu-command.txt"), "w") as f:
            f.write(" ".join(command) + "\n")
        self.stderr_file = open(os.path.join(self.folder, "qemu-stderr.txt"), "wb")
        self.raw_file = open(os.path.join(self.folder, "console.raw"), "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr_file, start_new_session=True)
        self.reader = threading.Thread(target=self._read_console, daemon=True)
        self.reader.start()

    def _read_console(self):
        fd = self.process.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            now = time.monotonic()
            with self.lock:
                self.arrivals.append((len(self.raw), now))
                self.raw += chunk
            self.raw_file.write(chunk)
            self.raw_file.flush()

    def stop(self, deadline_s=10.0):
        """Ends QEMU: quit through QMP, then a kill if it does not go. Returns
        the exit status."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            try:
                self._qmp_command({"execute": "quit"}, time.monotonic() + 3)
            except Exception:
                pass
            try:
                self.process.wait(timeout=deadline_s)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=deadline_s)
        self._close()
        return self.process.returncode

    def _close(self):
        if self.reader is not None:
            self.reader.join(timeout=5)
        if self.qmp is not None:
            try:
                self.qmp.close()
            except OSError:
                pass
            self.qmp = None
        for f in (getattr(self, "raw_file", None), getattr(self, "stderr_file", None)):
            if f is not None and not f.closed:
                f.close()
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        if self.qmp_dir:
            shutil.rmtree(self.qmp_dir, ignore_errors=True)
            self.qmp_dir = None
        with open(os.path.join(self.folder, "console.txt"), "w") as f:
            f.write(self.text())

    def wait_exit(self, deadline):
        """Waits for QEMU to end by itself; its exit status, or None at the deadline."""
        while time.monotonic() < deadline:
            code = self.process.poll()
            if code is not None:
                if self.exit_time is None:
                    self.exit_time = time.monotonic()
                return code
            time.sleep(0.1)
        return None

    def running(self):
        return self.process is not None and self.process.poll() is None

    # --- console -------------------------------------------------------------

    def text(self, start=0):
        with self.lock:
            return plain_text(bytes(self.raw[start:]))

    def raw_bytes(self, start, end):
        with self.lock:
            return bytes(self.raw[start:end])

    def kill(self):
        if self.running():
            self.process.kill()

    def raw_length(self):
        with self.lock:
            return len(self.raw)

    def arrival_time(self, offset):
        """When the byte at `offset` of the raw console arrived."""
        with self.lock:
            found = None
            for start, when in self.arrivals:
                if start > offset:
                    break
                found = when
            return found

    def wait_for(self, pattern, deadline, start=0, what=None, fail_patterns=()):
        """Waits until the plain console text from raw offset `start` matches
        `pattern` (a regular expression). Returns (match, raw offset just after
        the matching text arrived). Raises CaseTimeout at the deadline, and
        RuntimeError when QEMU ends first or a fail pattern shows up."""
        regex = re.compile(pattern, re.M)
        fails = [re.compile(p, re.M) for p in fail_patterns]
        while True:
            with self.lock:
                raw_end = len(self.raw)
                text = plain_text(bytes(self.raw[start:raw_end]))
            match = regex.search(text)
            if match:
                return match, self._raw_offset_after(start, raw_end, text, match.end())
            for f in fails:
                bad = f.search(text)
                if bad:
                    raise RuntimeError("console shows %r while waiting for %s" % (bad.group(0), what or pattern))
            if not self.running():
                # Last bytes may still be in the pipe.
                self.reader.join(timeout=2)
                with self.lock:
                    text = plain_text(bytes(self.raw[start:]))
                match = regex.search(text)
                if match:
                    return match, self.raw_length()
                raise RuntimeError("QEMU ended (status %s) while waiting for %s" % (self.process.poll(),
                                                                                   what or pattern))
            if time.monotonic() >= deadline:
                raise CaseTimeout("timed out waiting for %s" % (what or pattern))
            time.sleep(0.05)

    def _raw_offset_after(self, start, raw_end, text, text_end):
        """Smallest raw offset whose plain text covers text[:text_end]."""
        with self.lock:
            lo, hi = start, raw_end
            while lo < hi:
                mid = (lo + hi) // 2
                if len(plain_text(bytes(self.raw[start:mid]))) >= text_end:
                    hi = mid
                else:
                    lo = mid + 1
            return lo

    def wait_raw(self, needle, deadline, start=0, what=None):
        """Waits for a byte sequence in the raw console (escape sequences
        included). Returns the offset just after it."""
        while True:
            with self.lock:
                at = self.raw.find(needle, start)
            if at >= 0:
                return at + len(needle)
            if not self.running():
                raise RuntimeError("QEMU ended while waiting for %s" % (what or repr(needle)))
            if time.monotonic() >= deadline:
                raise CaseTimeout("timed out waiting for %s" % (what or repr(needle)))
            time.sleep(0.05)

    def send_keys(self, data):
        try:
            self.process.stdin.write(data)
            self.process.stdin.flush()
        except (OSError, ValueError):
            pass

    # --- QMP -------------------------------------------------------------------

    def _qmp_connect(self, deadline):
        while self.qmp is None:
            if not self.running():
                raise RuntimeError("QEMU ended before its QMP socket opened")
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.settimeout(max(0.1, min(5.0, deadline - time.monotonic())))
                sock.connect(self.qmp_path)
            except OSError:
                sock.close()
                if time.monotonic() >= deadline:
                    raise CaseTimeout("QMP socket did not open")
                time.sleep(0.1)
                continue
            self.qmp = sock
            self.qmp_buffer = b""
            self._qmp_read(deadline, lambda m: "QMP" in m)
            self._qmp_send({"execute": "qmp_capabilities"})
            self._qmp_read(deadline, lambda m: "return" in m or "error" in m)

    def _qmp_send(self, message):
        self.qmp.sendall(json.dumps(message).encode() + b"\r\n")

    def _qmp_read(self, deadline, accept):
        while True:
            while b"\n" in self.qmp_buffer:
                line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
                if not line.strip():
                    continue
                message = json.loads(line)
                if accept(message):
                    return message
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CaseTimeout("no answer from QMP")
            self.qmp.settimeout(min(remaining, 5.0))
            try:
                data = self.qmp.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise RuntimeError("QMP connection closed")
            self.qmp_buffer += data

    def _qmp_command(self, command, deadline):
        self._qmp_connect(deadline)
        self._qmp_send(command)
        reply = self._qmp_read(deadline, lambda m: "return" in m or "error" in m)
        if "error" in reply:
            raise RuntimeError("QMP %s: %s" % (command.get("execute"), reply["error"].get("desc")))
        return reply["return"]

    def screendump(self, path, deadline):
        """Writes the graphics output as a PPM file."""
        if os.path.exists(path):
            os.remove(path)
        self._qmp_command({"execute": "screendump", "arguments": {"filename": path}}, deadline)
        while not os.path.exists(path):
            if time.monotonic() >= deadline:
                raise CaseTimeout("screendump wrote no file")
            time.sleep(0.05)
        return path


def _short_temp_dir():
    import tempfile
    return tempfile.mkdtemp(prefix="ovmf-qmp-")
