"""The Linux guest booted after the drivers: Debian's kernel and a tiny initramfs.

The kernel image package and busybox-static are fetched with `apt-get
download` (never installed on this machine) into a cache folder, and only the
files the guest needs are unpacked from them with dpkg-deb: the kernel's EFI
image, its efivarfs module and the static busybox. The initramfs is written
here as a "newc" cpio archive, so no cpio tool and no root rights are needed
(the /dev/console node is only a header in the archive).

A second run finds the packages in the cache and downloads nothing.
"""

import glob
import os
import re
import shutil
import subprocess
import tempfile

KERNEL_METAPACKAGE = "linux-image-amd64"
BUSYBOX_PACKAGE = "busybox-static"
INIT_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linux_init.sh")


class GuestError(Exception):
    pass


def _run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if done.returncode != 0:
        raise GuestError("%s failed (status %d): %s" % (" ".join(command), done.returncode,
                                                         done.stdout.decode(errors="replace").strip()))
    return done.stdout.decode(errors="replace")


def _kernel_package_name(log):
    """The versioned kernel image package the metapackage depends on today."""
    text = _run(["apt-cache", "depends", KERNEL_METAPACKAGE])
    m = re.search(r"^\s*Depends:\s*(linux-image-\S+-amd64)\s*$", text, re.M)
    if m is None:
        raise GuestError("apt-cache names no kernel image package for %s" % KERNEL_METAPACKAGE)
    return m.group(1)


def _cached_deb(debs, prefix):
    found = sorted(glob.glob(os.path.join(debs, prefix + "_*.deb")))
    return found[-1] if found else None


def _download(debs, package, log):
    log("apt-get download %s" % package)
    os.makedirs(debs, exist_ok=True)
    # Into a scratch folder first: a download cut short leaves no half file in the cache.
    with tempfile.TemporaryDirectory(dir=debs) as scratch:
        _run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", package], cwd=scratch)
        got = glob.glob(os.path.join(scratch, "*.deb"))
        if len(got) != 1:
            raise GuestError("apt-get download %s left %d files" % (package, len(got)))
        target = os.path.join(debs, os.path.basename(got[0]))
        os.replace(got[0], target)
    return target


def _update_lists(log):
    if os.geteuid() != 0:
        raise GuestError("the package lists are out of date and only root can run apt-get update")
    log("apt-get update")
    _run(["apt-get", "update", "-qq"])


def fetch_packages(cache, log):
    """(kernel .deb, busybox .deb) from the cache, downloaded when missing."""
    debs = os.path.join(cache, "debs")
    found = {}
    for key, pattern in (("kernel", "linux-image-*-amd64"), ("busybox", BUSYBOX_PACKAGE)):
        found[key] = _cached_deb(debs, pattern)
    for attempt in range(2):
        try:
            if found["kernel"] is None:
                found["kernel"] = _download(debs, _kernel_package_name(log), log)
            if found["busybox"] is None:
                found["busybox"] = _download(debs, BUSYBOX_PACKAGE, log)
            break
        except GuestError as error:
            # Old lists may name a version the archive has replaced since.
            if attempt == 1:
                raise
            log("%s; trying again with fresh package lists" % error)
            _update_lists(log)
    return found["kernel"], found["busybox"]


def _extract(deb, folder, members):
    """Unpacks only `members` (tar patterns) of a package's file system."""
    os.makedirs(folder, exist_ok=True)
    data = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    tar = subprocess.Popen(["tar", "-x", "-C", folder, "--wildcards"] + members, stdin=data.stdout,
                           stderr=subprocess.PIPE)
    data.stdout.close()  # tar alone reads the pipe
    _, tar_errors = tar.communicate(timeout=300)
    data_status = data.wait(timeout=300)
    if data_status != 0 or tar.returncode != 0:
        raise GuestError("unpacking %s failed: %s" % (deb, tar_errors.decode(errors="replace").strip()))


# --- newc cpio ------------------------------------------------------------------------

def _cpio_entry(name, mode, data=b"", rdev=(0, 0), inode=1):
    name_bytes = name.encode() + b"\0"
    fields = [inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    entry = header + name_bytes
    entry += b"\0" * (-len(entry) % 4)
    entry += data
    entry += b"\0" * (-len(entry) % 4)
    return entry


def write_initramfs(path, busybox, module, init_script):
    entries = [("dev", 0o040755, b"", (0, 0)), ("dev/console", 0o020600, b"", (5, 1)),
               ("bin", 0o040755, b"", (0, 0)), ("proc", 0o040755, b"", (0, 0)),
               ("sys", 0o040755, b"", (0, 0))]
    with open(busybox, "rb") as f:
        entries.append(("bin/busybox", 0o100755, f.read(), (0, 0)))
    entries.append(("bin/sh", 0o120777, b"busybox", (0, 0)))
    with open(module, "rb") as f:
        entries.append(("efivarfs.ko", 0o100644, f.read(), (0, 0)))
    with open(init_script, "rb") as f:
        entries.append(("init", 0o100755, f.read(), (0, 0)))
    archive = bytearray()
    for inode, (name, mode, data, rdev) in enumerate(entries, start=1):
        archive += _cpio_entry(name, mode, data, rdev, inode)
    archive += _cpio_entry("TRAILER!!!", 0, inode=0)
    archive += b"\0" * (-len(archive) % 512)
    with open(path, "wb") as f:
        f.write(archive)


def prepare(cache, log):
    """Fetches (once) and unpacks the guest; returns {"kernel", "initrd", "version"}."""
    kernel_deb, busybox_deb = fetch_packages(cache, log)
    tree = os.path.join(cache, "tree")
    stamp = os.path.join(tree, "unpacked-from")
    wanted = "%s\n%s\n" % (os.path.basename(kernel_deb), os.path.basename(busybox_deb))
    if not (os.path.exists(stamp) and open(stamp).read() == wanted):
        shutil.rmtree(tree, ignore_errors=True)
        _extract(kernel_deb, tree, ["./boot/vmlinuz-*", "./lib/modules/*/kernel/fs/efivarfs/efivarfs.ko*"])
        _extract(busybox_deb, tree, ["./bin/busybox"])
        with open(stamp, "w") as f:
            f.write(wanted)
    kernels = glob.glob(os.path.join(tree, "boot", "vmlinuz-*"))
    modules = glob.glob(os.path.join(tree, "lib", "modules", "*", "kernel", "fs", "efivarfs", "efivarfs.ko"))
    if len(kernels) != 1 or len(modules) != 1:
        raise GuestError("%s: expected one kernel and one uncompressed efivarfs.ko, found %s and %s"
                         % (kernel_deb, kernels, modules))
    initrd = os.path.join(cache, "initrd.img")
    write_initramfs(initrd, os.path.join(tree, "bin", "busybox"), modules[0], INIT_SCRIPT)
    return {"kernel": kernels[0], "initrd": initrd,
            "version": os.path.basename(kernels[0])[len("vmlinuz-"):]}


def main():
    import argparse
    import sys
    parser = argparse.ArgumentParser(description="Fetches (once) and unpacks the Linux guest into a cache folder.")
    parser.add_argument("cache", help="folder for the packages, the unpacked files and the initramfs")
    args = parser.parse_args()
    try:
        guest = prepare(os.path.abspath(args.cache), lambda m: print("[linux-guest] " + m, flush=True))
    except GuestError as error:
        print("linux-guest: %s" % error, file=sys.stderr)
        return 1
    print("[linux-guest] kernel %s: %s; initramfs %s (%d bytes)" % (guest["version"], guest["kernel"],
                                                                   guest["initrd"], os.path.getsize(guest["initrd"])))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
