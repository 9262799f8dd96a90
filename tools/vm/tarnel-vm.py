#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
# Runs one command inside a fresh Linux guest under qemu and returns its output and exit status.
"""Boot the Debian kernel unpacked by fetch-kernel.sh under qemu with the host's root file
system shared read-only over 9p, load the USB/IP, UVC and HID modules, and run a command as
root inside that root (chroot), in the caller's working directory.

    tarnel-vm.py run [--timeout S] [--memory MB] [--verbose] -- COMMAND [ARG...]

The command's standard output and error are printed when it ends; the exit status is the
command's (124 when the guest timed out, 125 when the guest did not report one).
Guests are independent: several runs may go in parallel.
"""

import argparse
import hashlib
import lzma
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

CACHE = os.environ.get("TARNEL_VM_CACHE", os.path.join(os.path.expanduser("~"), ".cache", "tarnel-vm"))
KERNEL_DIR = os.path.join(CACHE, "kernel")

# Load order of the modules the tests need (dependencies first); each module's own
# dependencies, read from its .modinfo section, are put before it when missing here.
MODULES = [
    "virtio_ring", "virtio_pci_modern_dev", "virtio_pci_legacy_dev", "virtio", "virtio_pci",
    "9pnet", "9pnet_virtio", "netfs", "fscache", "9p",
    "usb-common", "usbcore", "usbip-core", "vhci-hcd",
    "hid", "usbhid", "hid-generic",
    "mc", "videodev", "videobuf2-common", "videobuf2-v4l2", "videobuf2-memops", "videobuf2-vmalloc",
    "uvcvideo",
]

INIT = r"""#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules.order); do
  insmod /modules/$m.ko || echo "tarnel-vm: insmod $m failed"
done
mkdir -p /host
mount -t 9p -o ro,cache=loose,trans=virtio,version=9p2000.L,msize=512000 hostroot /host || {
  echo "tarnel-vm: cannot mount the host root"; poweroff -f; }
# Keep the host's view of the directories that get a tmpfs below: a job whose files live
# there (a checkout under /tmp) gets them bound back in.
for d in tmp run var/tmp; do mkdir -p /stash/$d; mount --bind /host/$d /stash/$d; done
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount --move /dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
for d in /host/dev/shm /host/tmp /host/run /host/var/tmp; do mount -t tmpfs tmpfs $d; done
mkdir -p /host/run/tarnel-vm
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 work /host/run/tarnel-vm || {
  echo "tarnel-vm: cannot mount the results share"; poweroff -f; }
while read -r p; do
  [ -n "$p" ] || continue
  mkdir -p "/host$p" && mount --bind "/stash$p" "/host$p" || echo "tarnel-vm: cannot bind $p"
done < /host/run/tarnel-vm/binds
echo "tarnel-vm: job start"
chroot /host /bin/sh /run/tarnel-vm/job.sh
sync
poweroff -f
"""


def log(msg):
    print("tarnel-vm: " + msg, file=sys.stderr, flush=True)


def kernel_release():
    mods = os.path.join(KERNEL_DIR, "lib", "modules")
    if not os.path.isdir(mods):
        sys.exit("tarnel-vm: no kernel in %s (run tools/vm/fetch-kernel.sh)" % KERNEL_DIR)
    return sorted(os.listdir(mods))[-1]


def vmlinux(release):
    """The uncompressed kernel (ELF with a PVH entry): boots about 4 s faster than the bzImage."""
    out = os.path.join(CACHE, "vmlinux-" + release)
    if os.path.exists(out):
        return out
    data = open(os.path.join(KERNEL_DIR, "boot", "vmlinuz-" + release), "rb").read()
    pos = data.find(b"\xfd7zXZ\x00")
    if pos < 0:
        sys.exit("tarnel-vm: no XZ stream in the kernel image")
    dec = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    elf = dec.decompress(data[pos:])
    if not elf.startswith(b"\x7fELF"):
        sys.exit("tarnel-vm: the kernel image does not hold an ELF kernel")
    tmp = out + ".tmp%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(elf)
    os.replace(tmp, out)
    return out


def module_paths(release):
    base = os.path.join(KERNEL_DIR, "lib", "modules", release)
    paths = {}
    for root, _, files in os.walk(base):
        for f in files:
            if f.endswith(".ko"):
                paths[f[:-3].replace("-", "_")] = os.path.join(root, f)
    return paths


def module_depends(path):
    data = open(path, "rb").read()
    pos = data.find(b"\x00depends=")
    if pos < 0:
        return []
    end = data.find(b"\x00", pos + 1)
    value = data[pos + 9:end].decode()
    return [d for d in value.split(",") if d]


def module_order(release):
    paths = module_paths(release)
    order = []

    def add(name):
        key = name.replace("-", "_")
        if key in order:
            return
        if key not in paths:
            sys.exit("tarnel-vm: module %s not in the kernel package" % name)
        for dep in module_depends(paths[key]):
            add(dep)
        order.append(key)

    for m in MODULES:
        add(m)
    return order, paths


def cpio_newc(entries):
    """entries: (name, mode, data bytes or None for a directory or link target)."""
    out = bytearray()
    ino = 1
    for name, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        data = data or b""
        namez = name.encode() + b"\x00"
        hdr = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(namez), 0)
        out += hdr.encode() + namez
        out += b"\x00" * ((4 - len(out) % 4) % 4)
        out += data
        out += b"\x00" * ((4 - len(out) % 4) % 4)
        ino += 1
    return bytes(out)


def initramfs(release):
    order, paths = module_order(release)
    busybox = shutil.which("busybox") or "/bin/busybox"
    key = hashlib.sha256((INIT + release + ",".join(order) + str(os.path.getmtime(busybox))).encode()).hexdigest()[:16]
    out = os.path.join(CACHE, "initramfs-%s-%s.cpio" % (release, key))
    if os.path.exists(out):
        return out
    entries = [(d, stat.S_IFDIR | 0o755, None) for d in ("bin", "proc", "sys", "dev", "modules", "host")]
    entries.append(("bin/busybox", stat.S_IFREG | 0o755, open(busybox, "rb").read()))
    for applet in ("sh", "mount", "insmod", "mkdir", "cat", "echo", "chroot", "poweroff", "sync", "sleep", "["):
        entries.append(("bin/" + applet, stat.S_IFLNK | 0o777, b"busybox"))
    entries.append(("init", stat.S_IFREG | 0o755, INIT.encode()))
    entries.append(("modules.order", stat.S_IFREG | 0o644, ("\n".join(order) + "\n").encode()))
    for m in order:
        entries.append(("modules/%s.ko" % m, stat.S_IFREG | 0o644, open(paths[m], "rb").read()))
    tmp = out + ".tmp%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(cpio_newc(entries))
    os.replace(tmp, out)
    return out


def real_kvm():
    try:
        flags = open("/proc/cpuinfo").read()
    except OSError:
        return False
    return os.path.exists("/dev/kvm") and (" vmx" in flags or " svm" in flags)


def run(args):
    if not args.command:
        sys.exit("tarnel-vm: no command given")
    release = kernel_release()
    kernel = vmlinux(release)
    initrd = initramfs(release)
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        sys.exit("tarnel-vm: qemu-system-x86_64 missing (scripts/setup.sh installs it)")

    results = tempfile.mkdtemp(prefix="tarnel-vm.")
    try:
        env_lines = []
        for name in sorted(os.environ):
            if name.startswith(("TARNEL_", "GTEST_", "ASAN_", "UBSAN_", "JAVA_")) or name in ("PATH", "HOME", "LANG"):
                env_lines.append("export %s=%s" % (name, shlex.quote(os.environ[name])))
        job = "\n".join([
            "#!/bin/sh",
            *env_lines,
            "cd %s || exit 126" % shlex.quote(os.getcwd()),
            "%s >/run/tarnel-vm/output 2>&1 </dev/null" % " ".join(shlex.quote(a) for a in args.command),
            "echo $? >/run/tarnel-vm/rc",
            "",
        ])
        with open(os.path.join(results, "job.sh"), "w") as f:
            f.write(job)
        # Paths the job uses that lie where the guest mounts a tmpfs: bound back in.
        binds = set()
        for path in [os.getcwd()] + [a for a in args.command if a.startswith("/")]:
            real = os.path.realpath(path)
            for top in ("/tmp/", "/run/", "/var/tmp/"):
                if real.startswith(top) and len(real) > len(top):
                    binds.add(top + real[len(top):].split("/")[0])
        with open(os.path.join(results, "binds"), "w") as f:
            f.write("".join(b + "\n" for b in sorted(binds)))
        os.chmod(results, 0o777)

        accel = ["-enable-kvm", "-cpu", "host"] if real_kvm() else ["-accel", "tcg,thread=multi", "-cpu", "max"]
        append = ("console=ttyS0 panic=-1 loglevel=4 hung_task_panic=1 "
                  "sysctl.kernel.hung_task_timeout_secs=%d" % args.hung_task)
        cmd = [qemu, *accel, "-m", str(args.memory), "-smp", str(args.cpus),
               "-nodefaults", "-no-user-config", "-nographic", "-serial", "stdio", "-no-reboot",
               "-kernel", kernel, "-initrd", initrd, "-append", append,
               "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
               "-virtfs", "local,path=%s,mount_tag=work,security_model=none,multidevs=remap" % results]
        start = time.monotonic()
        console_path = os.path.join(results, "console.log")
        with open(console_path, "wb") as console:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
            try:
                proc.wait(timeout=args.timeout)
                timed_out = False
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                timed_out = True
        elapsed = time.monotonic() - start
        output_path = os.path.join(results, "output")
        if os.path.exists(output_path):
            sys.stdout.write(open(output_path, errors="replace").read())
            sys.stdout.flush()
        rc_path = os.path.join(results, "rc")
        rc = None
        if os.path.exists(rc_path):
            text = open(rc_path).read().strip()
            rc = int(text) if text.isdigit() else None
        console_text = open(console_path, errors="replace").read()
        if timed_out:
            rc = 124
            log("guest timed out after %d s" % args.timeout)
        elif rc is None:
            rc = 125
            log("guest ended without an exit status (qemu %d)" % proc.returncode)
        if args.verbose or rc != 0:
            sys.stderr.write("---- guest console (last lines) ----\n")
            sys.stderr.write("\n".join(console_text.splitlines()[-60:]) + "\n")
        log("%s: exit %d after %.1f s" % (" ".join(args.command), rc, elapsed))
        return rc
    finally:
        shutil.rmtree(results, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="action", required=True)
    r = sub.add_parser("run", help="run a command in a fresh guest")
    r.add_argument("--timeout", type=int, default=300, help="seconds before the guest is killed")
    r.add_argument("--memory", type=int, default=1024, help="guest memory in MiB")
    r.add_argument("--cpus", type=int, default=2)
    r.add_argument("--hung-task", type=int, default=30, help="hung-task timeout of the guest kernel (s)")
    r.add_argument("--verbose", action="store_true", help="print the guest console")
    r.add_argument("command", nargs=argparse.REMAINDER)
    sub.add_parser("prepare", help="unpack the kernel and build the initramfs")
    args = p.parse_args()
    if args.action == "prepare":
        release = kernel_release()
        print(vmlinux(release))
        print(initramfs(release))
        return 0
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
