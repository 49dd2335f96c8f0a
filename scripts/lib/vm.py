#!/usr/bin/python3
"""The camera test VM: Debian's kernel under qemu (TCG) with an initramfs of
static busybox, our init (scripts/vivid/init) and the kernel modules the guest
needs; the guest's root is shared read-only over 9p and its results folder
writable. One boot runs a guest script on every case; each case leaves its
output in BUILD_DIR/RUN/results, which the checks (scripts/vivid/check_results.py,
scripts/uvc/check_results.py, one CTest test each) then judge.

A guest is data (Guest): its architecture, the root it runs in, a payload of
files that root lacks, memory, CPUs, timeout, kernel modules, the guest
script, the words init hands on from the kernel command line, and what to
prepare on the host before the boot (a Python callable or a command, given the
results folder). Each run of the test suite is one guest (RUNS):

usage: scripts/lib/vm.py RUN [BUILD_DIR] [--timeout S] [--memory MIB] [--cpus N]
                         [--kernel ABI]
  vivid           the build's program and libescapi.so on vivid (scripts/vivid/guest.sh)
  vivid-pipewire  the same through PipeWire and WirePlumber (scripts/vivid/pipewire-guest.sh)
  vivid-windows   the Windows builds under Wine (scripts/vivid/windows-guest.sh)
  uvc             uvcvideo with tests/uvc_camera's camera over dummy_hcd (scripts/uvc/guest.sh)
  vivid-arm64 [BUILD_DIR [DEB]]
                  the arm64 package in Debian's arm64 kernel (scripts/vivid/guest.sh)
BUILD_DIR defaults to build; --kernel boots that ABI of Debian's kernel
(6.1.0-58-amd64) instead of the one the metapackage names.

Exit status 0 when the guest ran every case, 77 (with the reason in
results/skipped) when this machine cannot run the guest, 1 otherwise.
"""

import argparse
import contextlib
import dataclasses
import fcntl
import lzma
import os
import re
import shutil
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
SCRIPTS = ROOT / "scripts"
COMMON_SH = SCRIPTS / "lib" / "common.sh"
PYTHON = "/usr/bin/python3"  # Debian's, with python3-pil for the checks
VIVID_CHECKS = SCRIPTS / "vivid" / "check_results.py"
UVC_CHECKS = SCRIPTS / "uvc" / "check_results.py"
# What init loads before any of the guest's own modules: the 9p shares over virtio.
SHARE_MODULES = ("virtio_pci", "9pnet_virtio", "9p")


class Failure(Exception):
    """The run cannot go on: exit status 1, with this message."""


class Skip(Exception):
    """This machine cannot run the guest: exit status 77, the reason in results/skipped."""


@dataclasses.dataclass(frozen=True)
class Arch:
    """What differs between the guests' architectures: qemu's machine, the kernel's
    form and console, and how the guest tells qemu its script's status."""

    qemu_package: str
    qemu: tuple[str, ...]
    console: str
    success: int  # qemu's status when the guest script ended with 0
    elf_kernel: bool  # boot the ELF inside the compressed kernel (amd64) or the image itself
    busybox_in_root: bool  # the initramfs's busybox: the guest root's, or the host's


ARCHES = {
    # isa-debug-exit: qemu's status 1 means the guest script ended with 0. The
    # uncompressed kernel boots straight through PVH, a few seconds faster.
    "amd64": Arch(
        qemu_package="qemu-system-x86",
        qemu=("qemu-system-x86_64", "-machine", "pc", "-device",
              "isa-debug-exit,iobase=0xf4,iosize=0x04"),
        console="ttyS0",
        success=1,
        elf_kernel=True,
        busybox_in_root=False,
    ),
    # cortex-a57 rather than max: no pointer authentication, which costs much
    # under TCG. The guest powers off: qemu's status is 0. Debian ships its
    # Image uncompressed.
    "arm64": Arch(
        qemu_package="qemu-system-arm",
        qemu=("qemu-system-aarch64", "-machine", "virt", "-cpu", "cortex-a57"),
        console="ttyAMA0",
        success=0,
        elf_kernel=False,
        busybox_in_root=True,
    ),
}

# A step before the boot: a callable given the results folder, or a command
# that gets the results folder as its last argument.
Step = Callable[[Path], None] | Sequence[str]

NAME = re.compile(r"[A-Za-z0-9_-]+")
KERNEL_ABI = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+~-]*")


@dataclasses.dataclass(frozen=True)
class Guest:
    work: Path  # the run's folder: results/, the initramfs, console.log
    script: str  # the guest script, as the guest sees it
    bindir: str  # the program's folder, as the guest sees it
    arch: str = "amd64"
    root: Path = Path("/")  # the root the guest runs in; arm64's holds its busybox
    payload: Path | None = None  # a folder the guest finds at /run/payload
    memory: int = 512  # MiB
    cpus: int = 1
    timeout: int = 600  # s, for the whole boot
    modules: tuple[str, ...] = ("vivid",)  # besides the 9p ones; init loads all but vivid
    append: tuple[str, ...] = ()  # more words for the kernel command line, for the script
    prepare: tuple[Step, ...] = ()
    built: tuple[Path, ...] = ()  # what the build must have made, checked first
    timings: tuple[Path, ...] = (VIVID_CHECKS,)  # checks whose timings follow the logs
    kernel: str | None = None  # Debian's kernel ABI; the metapackage's when None

    def __post_init__(self):
        for field in ("modules", "append", "prepare", "built", "timings"):
            object.__setattr__(self, field, tuple(getattr(self, field)))
        for error in guest_errors(self):
            raise ValueError(error)


def guest_errors(guest):
    """What is wrong with GUEST's settings, one message each."""
    errors = []
    if guest.arch not in ARCHES:
        errors.append(f"arch: {' or '.join(ARCHES)}, not {guest.arch}")
    for field in ("memory", "cpus", "timeout"):
        value = getattr(guest, field)
        if type(value) is not int or value < 1:
            errors.append(f"{field}: a whole number above 0, not {value!r}")
    if not guest.modules:
        errors.append("modules: at least one")
    errors += [f"modules: {m!r} is no module name" for m in guest.modules
               if not isinstance(m, str) or not NAME.fullmatch(m)]
    # The kernel command line is split at blanks, and init takes word=value.
    words = {"work": str(guest.work), "script": guest.script, "bindir": guest.bindir}
    for field, value in words.items():
        if not os.path.isabs(value) or re.search(r"\s", value):
            errors.append(f"{field}: an absolute path without blanks, not {value!r}")
    errors += [f"append: {w!r} is no word=value" for w in guest.append
               if not isinstance(w, str) or not re.fullmatch(r"[A-Za-z0-9_.]+=\S*", w)]
    for step in guest.prepare:
        if not callable(step) and (isinstance(step, str) or not step or
                                   not all(isinstance(w, str) for w in step)):
            errors.append(f"prepare: a callable or a command as a list of words, not {step!r}")
    if guest.kernel is not None and not KERNEL_ABI.fullmatch(guest.kernel):
        errors.append(f"kernel: a kernel ABI name such as 6.1.0-58-amd64, not {guest.kernel!r}")
    return errors


# ---- the pure parts: what the boot is made of --------------------------------

def kernel_command_line(guest, results):
    """The words init and the guest script read from the kernel command line."""
    return [f"console={ARCHES[guest.arch].console}", "quiet", "panic=-1",
            f"results={results}", f"guest={guest.script}", f"bindir={guest.bindir}",
            *guest.append]


def qemu_command(guest, kernel, initrd, results):
    """qemu's command line: under software emulation (TCG), which every machine
    can do. Not KVM: on this machine kind /dev/kvm may be there, but a guest on
    it was seen to stop at boot with an emulation failure."""
    share = "security_model=none,multidevs=remap"
    return [*ARCHES[guest.arch].qemu,
            "-accel", "tcg,thread=multi", "-smp", str(guest.cpus), "-m", str(guest.memory),
            "-nodefaults", "-no-user-config", "-display", "none", "-serial", "stdio",
            "-no-reboot", "-kernel", str(kernel), "-initrd", str(initrd),
            "-append", " ".join(kernel_command_line(guest, results)),
            "-virtfs", f"local,path={guest.root},mount_tag=hostroot,{share},readonly=on",
            "-virtfs", f"local,path={results},mount_tag=results,{share}"]


def initramfs_modules(guest):
    """The modules whose dependencies go into the initramfs, in load order."""
    return [*SHARE_MODULES, *guest.modules]


def load_order(show_depends):
    """The module files of modprobe --show-depends' output, each once, in order."""
    order = []
    for line in show_depends.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "insmod" and words[1] not in order:
            order.append(words[1])
    return order


def kernel_abi(depends):
    """The kernel ABI name (6.1.0-58-amd64) in apt-cache depends' output for
    linux-image-ARCH, whose dependency moves with each release; None without."""
    for line in depends.splitlines():
        found = re.match(r".*Depends: linux-image-([^:\s]*)", line)
        if found:
            return found.group(1)
    return None


def kernel_files(arch, cache, abi):
    """The kernel qemu boots, and the file whose presence says the cache is ready:
    amd64's ELF kernel is made last; for arm64 a mark says the modules are ready."""
    if ARCHES[arch].elf_kernel:
        return cache / "vmlinux", cache / "vmlinux"
    return cache / "root" / "boot" / f"vmlinuz-{abi}", cache / ".unpacked"


def elf_kernel(compressed):
    """The ELF kernel inside an xz-compressed kernel image."""
    start = compressed.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise Failure("no xz stream in the kernel image")
    try:
        image = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(compressed[start:])
    except lzma.LZMAError as error:
        raise Failure(f"the kernel image's xz stream: {error}") from None
    if image[:4] != b"\x7fELF":
        raise Failure("not an ELF kernel")
    return image


def root_packages(depends):
    """The packages of the arm64 root, comma-separated in sorted order: a
    package's Depends as names (no versions, first alternatives), with
    busybox-static for the shell and the tools, v4l-utils and time."""
    names = {"busybox-static", "v4l-utils", "time"}
    for entry in depends.split(","):
        name = re.sub(r"\(.*\)", "", entry.split("|")[0]).replace(" ", "")
        if name.strip():
            names.add(name.strip())
    return ",".join(sorted(names))


def missing_build(paths):
    """The message for the first folder of PATHS that lacks some of them, or None."""
    folders = {}
    for path in paths:
        folders.setdefault(path.parent, []).append(path)
    for folder, files in folders.items():
        absent = [f.name for f in files if not f.is_file() or
                  (f.suffix != ".so" and not os.access(f, os.X_OK))]
        if absent:
            return f"no {' or '.join(absent)} in {folder}: build first"
    return None


# ---- the host -----------------------------------------------------------------

def run(command, failure=None, **options):
    """Runs COMMAND; with FAILURE, a non-zero status raises it as the message."""
    sys.stdout.flush()
    try:
        done = subprocess.run([str(word) for word in command], **options)
    except FileNotFoundError:
        raise Failure(f"no {command[0]} on this machine") from None
    if failure and done.returncode != 0:
        raise Failure(failure)
    return done


def common(function, *args):
    """FUNCTION ARGS of scripts/lib/common.sh (need_packages, snapshot_cache, ...):
    its standard output; a non-zero status fails the run."""
    done = run(["bash", "-c", 'source "$1"; shift; "$@"', "bash", COMMON_SH, function, *args],
               f"{function} {' '.join(args)} failed", stdout=subprocess.PIPE, text=True)
    return done.stdout


def need_packages(*packages):
    """Installs the Debian packages that are missing, one apt-get at a time
    across the machine (common.sh's lock)."""
    sys.stdout.write(common("need_packages", *packages))


def snapshot_cache(subdir):
    """The cache folder for big downloads (made when missing), shared between checkouts."""
    return Path(common("snapshot_cache", subdir).strip())


@contextlib.contextmanager
def locked(folder):
    """Holds FOLDER's lock: the one common.sh's with_lock takes (flock on FOLDER/.lock)."""
    with open(folder / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def host_arch():
    return run(["dpkg", "--print-architecture"], "dpkg knows no architecture",
               stdout=subprocess.PIPE, text=True).stdout.strip()


def require_amd64_host():
    arch = host_arch()
    if arch != "amd64":
        raise Skip("the guest boots Debian's kernels from an amd64 machine,"
                   f" and this machine is {arch}")


def clear(folder):
    """Removes FOLDER's entries but the hidden ones (its lock, the marks)."""
    for entry in folder.iterdir():
        if entry.name.startswith("."):
            continue
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry)
        else:
            entry.unlink()


class Clock:
    """The [time] line of each phase, with the time since the start."""

    def __init__(self):
        self.start = self.lap = time.monotonic()

    def phase(self, name):
        now = time.monotonic()
        print(f"[time] {name:<24} {now - self.lap:6.1f} s (total {now - self.start:6.1f} s)")
        self.lap = now


# ---- one boot -----------------------------------------------------------------

def unpack_kernel(guest_arch, abi, cache):
    """Debian's kernel ABI of GUEST_ARCH in CACHE, with its modules' dependencies;
    kept between runs. Call it holding the cache's lock."""
    kernel, ready = kernel_files(guest_arch, cache, abi)
    if ready.is_file():
        return kernel
    clear(cache)
    package = f"linux-image-{abi}:{guest_arch}"
    run(["apt-get", "download", "-qq", package], f"cannot download {package}", cwd=cache)
    for deb in cache.glob(f"linux-image-{abi}_*.deb"):
        run(["dpkg-deb", "-x", deb, cache / "root"], f"cannot unpack {deb.name}")
        deb.unlink()
    # The package ships no modules.dep.
    run(["depmod", "-b", cache / "root", abi], f"depmod failed for {abi}")
    if ARCHES[guest_arch].elf_kernel:
        part = cache / "vmlinux.part"
        part.write_bytes(elf_kernel((cache / "root" / "boot" / f"vmlinuz-{abi}").read_bytes()))
        part.rename(kernel)
    else:
        ready.touch()
    return kernel


def make_initramfs(guest, ramfs, cache, abi, output):
    """Static busybox, our init, the payload and the modules in load order."""
    shutil.rmtree(ramfs, ignore_errors=True)
    for folder in ("bin", "lib/modules", "proc", "sys", "dev", "newroot"):
        (ramfs / folder).mkdir(parents=True)
    busybox = (guest.root if ARCHES[guest.arch].busybox_in_root else Path("/")) / "bin/busybox"
    shutil.copy(busybox, ramfs / "bin" / "busybox")
    (ramfs / "bin" / "sh").symlink_to("busybox")
    depends = ""
    for module in initramfs_modules(guest):
        depends += run(["modprobe", "-d", cache / "root", "-S", abi, "--show-depends", module],
                       f"the kernel {abi} has no module {module}",
                       stdout=subprocess.PIPE, text=True).stdout
    names = []
    for ko in load_order(depends):
        shutil.copy(ko, ramfs / "lib" / "modules")
        names.append(os.path.basename(ko) + "\n")
    (ramfs / "lib" / "modules" / "load-order").write_text("".join(names))
    shutil.copy(SCRIPTS / "vivid" / "init", ramfs / "init")
    os.chmod(ramfs / "init", 0o755)
    if guest.payload is not None:
        shutil.copytree(guest.payload, ramfs / "payload", symlinks=True)
    files = run(["find", ".", "-print0"], "cannot list the initramfs", cwd=ramfs,
                stdout=subprocess.PIPE).stdout
    with open(output, "wb") as cpio:
        run(["cpio", "--null", "--create", "--format=newc", "--quiet"],
            "cannot pack the initramfs", cwd=ramfs, input=files, stdout=cpio)


def fresh_results(work):
    """An empty results folder in WORK: nothing of an earlier run is judged."""
    results = work / "results"
    shutil.rmtree(results, ignore_errors=True)
    results.mkdir(parents=True)
    os.chmod(work, 0o755)
    os.chmod(results, 0o755)


def boot(guest):
    """Boots GUEST once, into the results folder that fresh_results made: exit
    status 0 when its script ran every case and ended with 0, else 1 or raises
    Skip or Failure."""
    clock = Clock()
    results = guest.work / "results"
    missing = missing_build(guest.built)
    if missing:
        raise Failure(missing)
    require_amd64_host()
    arch = ARCHES[guest.arch]

    # 1. Packages, and the package index that names the kernel.
    need_packages(arch.qemu_package, "busybox-static", "kmod", "cpio", "v4l-utils", "time",
                  "python3", "python3-pil")
    common("need_package_index")
    clock.phase("packages")

    # 2. Debian's kernel, whose ABI name moves with each release: taken from the
    # metapackage. Kept in the cache between runs.
    abi = guest.kernel
    if abi is None:
        metapackage = f"linux-image-{guest.arch}:{guest.arch}"
        abi = kernel_abi(run(["apt-cache", "depends", metapackage],
                             stdout=subprocess.PIPE, text=True).stdout)
        if abi is None:
            raise Skip(f"apt knows no linux-image-{guest.arch} to boot")
    cache = snapshot_cache(f"vivid/{abi}")
    with locked(cache):
        kernel = unpack_kernel(guest.arch, abi, cache)
    print(f"kernel: {abi} (from {cache})")
    clock.phase("kernel")

    # 3. The initramfs.
    initrd = guest.work / "initramfs.cpio"
    make_initramfs(guest, guest.work / "initramfs", cache, abi, initrd)
    clock.phase("initramfs")

    if guest.prepare:
        for step in guest.prepare:
            try:
                if callable(step):
                    step(results)
                    done = True
                else:
                    done = run([*step, results]).returncode == 0
            except Failure as failure:
                print(failure)
                done = False
            if not done:
                raise Failure("preparing the guest's run failed")
        clock.phase("prepare")

    # 4. One boot runs every case.
    console = guest.work / "console.log"
    with open(console, "wb") as log:
        qemu = run(["timeout", guest.timeout, *qemu_command(guest, kernel, initrd, results)],
                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    clock.phase("guest")
    print("--- guest console")
    sys.stdout.flush()
    sys.stdout.buffer.write(console.read_bytes())
    print("--- guest script")
    with contextlib.suppress(OSError):
        sys.stdout.flush()
        sys.stdout.buffer.write((results / "guest.log").read_bytes())
    print("---")
    for checks in guest.timings:
        run([PYTHON, checks, results, "timings"])

    try:
        guest_rc = (results / "guest.rc").read_text().rstrip("\n")
    except OSError:
        guest_rc = "missing"
    if qemu.returncode != arch.success or guest_rc != "0":
        print("the guest did not run every case:"
              f" qemu exit {qemu.returncode}, guest script {guest_rc}")
        return 1
    return 0


# ---- the runs -----------------------------------------------------------------

def programs(build):
    """The build's program and library, which the amd64 guests run from BUILD/bin."""
    return (build / "bin" / "snapshot", build / "bin" / "libescapi.so")


def needing(*packages):
    """A step that installs PACKAGES on the host, whose programs the guest runs."""
    def step(results):
        need_packages(*packages)
    return step


def packaged_program(build):
    """A step that builds the program and its library as the Debian package links
    them (SFML's image code and libswscale in: scripts/static-sfml.sh and
    static-swscale.sh) into BUILD/vm-packaged/bin, and names the program in
    results/packaged-path, so that the guest times it beside the plain build.
    Only a measurement: when the build fails, the guest goes on without it."""
    def step(results):
        start = time.monotonic()
        folder = build / "vm-packaged"
        log = build / "vm-packaged.log"
        folder.mkdir(parents=True, exist_ok=True)
        # Two boots at once (vivid's and uvcvideo's) build it in turn.
        with locked(folder), open(log, "w") as output:
            def part(*command):
                return run(command, stdout=subprocess.PIPE, stderr=output, text=True)
            sfml = part("bash", SCRIPTS / "static-sfml.sh")
            swscale = part("bash", SCRIPTS / "static-swscale.sh", "host")
            made = sfml.returncode == 0 and swscale.returncode == 0
            if made:
                output.write(sfml.stdout + swscale.stdout)
                made = part("cmake", "-S", ROOT, "-B", folder, "-DSNAPSHOT_BUILD_TESTS=OFF",
                            f"-DSFML_DIR={sfml.stdout.strip()}",
                            f"-DSNAPSHOT_SWSCALE_PREFIX={swscale.stdout.splitlines()[-1]}"
                            ).returncode == 0
            made = made and part("cmake", "--build", folder, f"-j{os.cpu_count() or 1}",
                                 "--target", "snapshot", "linux_camera").returncode == 0
        program = folder / "bin" / "snapshot"
        if made and program.is_file():
            (results / "packaged-path").write_text(f"{program}\n")
            print(f"[time] the packaged build: {time.monotonic() - start:.0f} s")
        else:
            print(f"the packaged build failed ({log}): the guest times the plain build only")
    return step


def vivid(build, work, options):
    """Two emulated CPUs: vivid's thread that draws the frames, the camera's own
    work, runs beside the program instead of taking its time; fswebcam for the
    time to a JPEG beside ours, and the program as the package links it."""
    return Guest(work=work, script=str(SCRIPTS / "vivid" / "guest.sh"),
                 bindir=str(build / "bin"), built=programs(build), cpus=2,
                 prepare=[needing("fswebcam"), packaged_program(build)])


def vivid_pipewire(build, work, options):
    """The guest runs the host's PipeWire, WirePlumber, D-Bus and GStreamer (the
    other client), installed before the boot."""
    return Guest(work=work, script=str(SCRIPTS / "vivid" / "pipewire-guest.sh"),
                 bindir=str(build / "bin"), built=programs(build), memory=768, timeout=900,
                 prepare=[needing("pipewire", "pipewire-bin", "wireplumber", "dbus",
                                  "gstreamer1.0-pipewire", "gstreamer1.0-tools",
                                  "util-linux")])


def vivid_windows(build, work, options):
    """Wine prefixes made on the host in the results folder, which the guest
    mounts writable (scripts/vivid/windows-prefixes.sh). Where the guest runs the
    32-bit table itself, it runs it in two shards on two emulated CPUs (qemu
    runs each in a thread of its own)."""
    wine32 = run(["bash", SCRIPTS / "windows" / "wine.sh", "can-run", "wine32"])
    return Guest(work=work, script=str(SCRIPTS / "vivid" / "windows-guest.sh"),
                 bindir=str(build / "bin"), built=programs(build), memory=3072, timeout=3000,
                 cpus=1 if wine32.returncode == 0 else 2,
                 prepare=[["bash", str(SCRIPTS / "vivid" / "windows-prefixes.sh")]])


def uvc(build, work, options):
    """dummy_hcd, gadgetfs and uvcvideo; the guest plugs in the build's
    uvc-camera, whose path it finds in results/camera-path, and runs fswebcam.
    Two emulated CPUs: the camera's streaming thread has one of its own, as a
    camera's work is not the machine's (scripts/uvc/guest.sh)."""
    camera = build / "tests" / "uvc_camera" / "uvc-camera"

    def camera_path(results):
        (results / "camera-path").write_text(f"{camera}\n")

    return Guest(work=work, script=str(SCRIPTS / "uvc" / "guest.sh"), bindir=str(build / "bin"),
                 built=(camera, *programs(build)), modules=("dummy_hcd", "gadgetfs", "uvcvideo"),
                 cpus=2, timeout=900,
                 prepare=[needing("fswebcam"), camera_path, packaged_program(build)],
                 timings=(VIVID_CHECKS, UVC_CHECKS))


def arm64_package(deb):
    """The arm64 package: DEB, or build-deb/arm64's of the checkout, built there
    by scripts/deb.sh arm64 when missing."""
    if deb:
        return Path(deb)
    folder = ROOT / "build-deb" / "arm64"
    pattern = "webcam-snapshot_*_arm64.deb"
    if not list(folder.glob(pattern)):
        run(["bash", SCRIPTS / "deb.sh", "arm64"], "scripts/deb.sh arm64 failed",
            stdout=subprocess.DEVNULL)
    found = sorted(folder.glob(pattern))
    return found[0] if found else folder / pattern


def arm64_root(packages):
    """An arm64 root of PACKAGES unpacked by mmdebstrap's extract variant: no
    emulation (no maintainer script runs, and none of these needs one to work).
    Kept in the cache until the packages change."""
    cache = snapshot_cache("vivid/arm64-root")
    root, mark = cache / "root", cache / ".packages"
    with locked(cache):
        if mark.is_file() and mark.read_text().rstrip("\n") == packages:
            return root
        tmp = cache / "root.new"
        shutil.rmtree(tmp, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
        mark.unlink(missing_ok=True)
        log = cache / "mmdebstrap.log"
        # Debian 12 as a fresh system has it; stdin is not read for sources.
        with open(log, "wb") as output:
            made = run(["mmdebstrap", "--variant=extract", "--architectures=arm64",
                        f"--include={packages}", "bookworm", tmp,
                        "deb http://deb.debian.org/debian bookworm main",
                        "deb http://deb.debian.org/debian bookworm-updates main",
                        "deb http://deb.debian.org/debian-security bookworm-security main"],
                       stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        if made.returncode != 0:
            print("".join(log.read_text(errors="replace").splitlines(True)[-20:]), end="")
            raise Failure("mmdebstrap failed")
        # busybox's applets where the packages have no such command (init and
        # the guest script need sh, env, insmod, ls, sleep, ...), and the
        # folders that init mounts on.
        applets = run(["qemu-aarch64-static", tmp / "bin" / "busybox", "--list-full"],
                      "cannot list busybox's applets", stdout=subprocess.PIPE, text=True)
        for applet in applets.stdout.split():
            link = tmp / applet.lstrip("/")
            if not os.path.lexists(link):
                link.parent.mkdir(parents=True, exist_ok=True)
                link.symlink_to("/bin/busybox")
        for folder in ("proc", "sys", "dev", "run", "tmp", "root"):
            (tmp / folder).mkdir(parents=True, exist_ok=True)
        tmp.rename(root)
        mark.write_text(f"{packages}\n")
    return root


def vivid_arm64(build, work, options):
    """The arm64 package's program and V4L2 library in Debian's arm64 kernel
    under qemu-system-aarch64. The host's root is amd64, so the guest runs in an
    arm64 root of its own (arm64_root); the program is not in that root: the
    package is unpacked into the guest's /run/payload on each run, beside the
    guest script and the helpers it sources."""
    start = time.monotonic()
    require_amd64_host()
    # arm64 in dpkg's architectures (apt then knows the arm64 kernel and root
    # packages), qemu-user-static to list busybox's applets, mmdebstrap.
    run(["bash", SCRIPTS / "cross-deps.sh", "arm64"], "scripts/cross-deps.sh arm64 failed")
    need_packages("mmdebstrap")
    deb = arm64_package(options.deb)
    if not deb.is_file():
        raise Failure(f"no arm64 package at {deb}")
    print(f"package: {deb}")
    depends = run(["dpkg-deb", "-f", deb, "Depends"], f"cannot read {deb}",
                  stdout=subprocess.PIPE, text=True).stdout
    packages = root_packages(depends)
    root = arm64_root(packages)
    print(f"[time] arm64 root: {int(time.monotonic() - start)} s ({packages})")

    payload = work / "payload"
    shutil.rmtree(payload, ignore_errors=True)
    payload.mkdir(parents=True)
    for name, mode in (("guest.sh", 0o755), ("guest-lib.sh", 0o644)):
        shutil.copyfile(SCRIPTS / "vivid" / name, payload / name)
        os.chmod(payload / name, mode)
    run(["dpkg-deb", "-x", deb, payload / "program"], f"cannot unpack {deb}")
    bindir = "/run/payload/program/usr/bin"
    return Guest(work=work, arch="arm64", root=root, payload=payload,
                 script="/run/payload/guest.sh", bindir=bindir, timeout=1500,
                 append=[f"snapshot={bindir}/webcam-snapshot",
                         f"list_cameras={bindir}/webcam-snapshot-list-cameras"])


# Each run: its guest, made from the build folder, the run's folder in it and
# the command line's options; the help line.
RUNS = {
    "vivid": (vivid, "the build's program and libescapi.so on vivid"),
    "vivid-pipewire": (vivid_pipewire, "the same through PipeWire and WirePlumber"),
    "vivid-windows": (vivid_windows, "the Windows builds' programs under Wine"),
    "uvc": (uvc, "uvcvideo with the build's uvc-camera over dummy_hcd"),
    "vivid-arm64": (vivid_arm64, "the arm64 package in Debian's arm64 kernel"),
}


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # Usage errors fail as every other failure does: status 1.
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: {message}\n")


def whole(text):
    """A whole number above 0, for --memory, --cpus and --timeout."""
    if not re.fullmatch(r"[0-9]+", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"a whole number above 0, not {text!r}")
    return int(text)


def parser():
    overrides = Parser(add_help=False)
    overrides.add_argument("--timeout", type=whole, help="seconds for the whole boot")
    overrides.add_argument("--memory", type=whole, help="the guest's memory in MiB")
    overrides.add_argument("--cpus", type=whole, help="the emulated CPUs")
    overrides.add_argument("--kernel", help="Debian's kernel ABI to boot (6.1.0-58-amd64)")
    top = Parser(prog="vm.py", description="Boots the camera test VM for one run.")
    runs = top.add_subparsers(dest="run", required=True, parser_class=Parser)
    for name, (_, summary) in RUNS.items():
        each = runs.add_parser(name, parents=[overrides], help=summary, description=summary)
        each.add_argument("build", nargs="?", default="build", help="the build folder")
        if name == "vivid-arm64":
            each.add_argument("deb", nargs="?",
                              help="the arm64 package (default: build-deb/arm64's)")
    return top


def with_overrides(guest, options):
    """GUEST with the command line's settings; a bad one raises ValueError."""
    changes = {field: getattr(options, field) for field in ("timeout", "memory", "cpus", "kernel")
               if getattr(options, field) is not None}
    return dataclasses.replace(guest, **changes)


def main(argv=None):
    options = parser().parse_args(argv)
    build = Path(os.path.abspath(options.build))
    if not build.is_dir():
        print(f"no build folder {build}")
        return 1
    work = build / options.run
    define, _ = RUNS[options.run]
    fresh_results(work)
    try:
        return boot(with_overrides(define(build, work, options), options))
    except Skip as skip:
        (work / "results" / "skipped").write_text(f"{skip}\n")
        print(f"skipped: {skip}")
        return 77
    except (Failure, ValueError) as failure:
        print(failure)
        return 1


if __name__ == "__main__":
    # The tool's lines in order with its commands' (each run flushes before).
    sys.stdout.reconfigure(line_buffering=True)
    sys.exit(main())
