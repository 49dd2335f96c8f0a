#!/usr/bin/python3
"""Tests the camera test VM's tool, scripts/lib/vm.py, without booting: the qemu
and kernel command lines it builds for amd64 and arm64, the module list and its
load order, the parsing of apt's and dpkg's answers, the kernel's unpacking, the
validation of a guest's settings and of the command line, the lock it shares
with common.sh, and the runs' exit statuses where the machine cannot boot (a
stubbed dpkg) or the build lacks its programs."""

import argparse
import contextlib
import io
import lzma
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TOOL = ROOT / "scripts" / "lib" / "vm.py"
sys.path.insert(0, str(TOOL.parent))
import vm  # noqa: E402

WORK = pathlib.Path("/b/vivid")
RESULTS = WORK / "results"


def guest(**fields):
    settings = {"work": WORK, "script": "/src/scripts/vivid/guest.sh", "bindir": "/b/bin"}
    return vm.Guest(**{**settings, **fields})


class CommandLines(unittest.TestCase):
    def test_amd64(self):
        self.assertEqual(vm.qemu_command(guest(), "/c/vmlinux", "/b/vivid/initramfs.cpio",
                                         RESULTS), [
            "qemu-system-x86_64", "-machine", "pc",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-accel", "tcg,thread=multi", "-smp", "1", "-m", "512",
            "-nodefaults", "-no-user-config", "-display", "none", "-serial", "stdio",
            "-no-reboot", "-kernel", "/c/vmlinux", "-initrd", "/b/vivid/initramfs.cpio",
            "-append", "console=ttyS0 quiet panic=-1 results=/b/vivid/results"
            " guest=/src/scripts/vivid/guest.sh bindir=/b/bin",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,multidevs=remap"
            ",readonly=on",
            "-virtfs", "local,path=/b/vivid/results,mount_tag=results,security_model=none"
            ",multidevs=remap"])

    def test_arm64(self):
        arm64 = guest(arch="arm64", root=pathlib.Path("/c/root"), cpus=2, memory=768,
                      script="/run/payload/guest.sh", bindir="/run/payload/program/usr/bin",
                      append=["snapshot=/run/payload/program/usr/bin/webcam-snapshot"])
        command = vm.qemu_command(arm64, "/c/Image", "/b/i.cpio", RESULTS)
        self.assertEqual(command[:5],
                         ["qemu-system-aarch64", "-machine", "virt", "-cpu", "cortex-a57"])
        self.assertEqual(command[command.index("-smp") + 1], "2")
        self.assertEqual(command[command.index("-m") + 1], "768")
        self.assertEqual(command[command.index("-append") + 1],
                         "console=ttyAMA0 quiet panic=-1 results=/b/vivid/results"
                         " guest=/run/payload/guest.sh bindir=/run/payload/program/usr/bin"
                         " snapshot=/run/payload/program/usr/bin/webcam-snapshot")
        self.assertIn("local,path=/c/root,mount_tag=hostroot,security_model=none,"
                      "multidevs=remap,readonly=on", command)
        self.assertNotIn("isa-debug-exit,iobase=0xf4,iosize=0x04", command)

    def test_status_of_a_guest_that_ended_with_0(self):
        # amd64's isa-debug-exit turns the guest's 0 into qemu's 1; arm64 powers off.
        self.assertEqual({a: vm.ARCHES[a].success for a in vm.ARCHES}, {"amd64": 1, "arm64": 0})


class Modules(unittest.TestCase):
    def test_the_shares_first_then_the_guests(self):
        self.assertEqual(vm.initramfs_modules(guest()), ["virtio_pci", "9pnet_virtio", "9p",
                                                         "vivid"])
        uvc = vm.uvc(pathlib.Path("/b"), pathlib.Path("/b/uvc"), None)
        self.assertEqual(vm.initramfs_modules(uvc)[3:], ["dummy_hcd", "gadgetfs", "uvcvideo"])

    def test_load_order_takes_each_file_once_in_order(self):
        show_depends = (
            "insmod /k/virtio/virtio_pci_modern_dev.ko \n"
            "insmod /k/virtio/virtio_pci.ko \n"
            "builtin virtio\n"
            "insmod /k/net/9p/9pnet.ko \n"
            "insmod /k/net/9p/9pnet_virtio.ko \n"
            "insmod /k/net/9p/9pnet.ko \n"
            "insmod /k/fs/9p/9p.ko \n"
            "insmod /k/media/vivid.ko n_devs=2\n")
        self.assertEqual(vm.load_order(show_depends), [
            "/k/virtio/virtio_pci_modern_dev.ko", "/k/virtio/virtio_pci.ko", "/k/net/9p/9pnet.ko",
            "/k/net/9p/9pnet_virtio.ko", "/k/fs/9p/9p.ko", "/k/media/vivid.ko"])


class Answers(unittest.TestCase):
    def test_kernel_abi_from_apt_cache_depends(self):
        cases = [
            ("linux-image-amd64\n  Depends: linux-image-6.1.0-58-amd64\n", "6.1.0-58-amd64"),
            ("linux-image-arm64:arm64\n  Depends: linux-image-6.1.0-58-arm64:arm64\n",
             "6.1.0-58-arm64"),
            ("linux-image-amd64\n  Recommends: firmware-linux\n", None),
            ("", None),
        ]
        for depends, abi in cases:
            with self.subTest(depends=depends):
                self.assertEqual(vm.kernel_abi(depends), abi)

    def test_root_packages_from_a_packages_depends(self):
        cases = [
            ("libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), "
             "libturbojpeg0 (>= 1:2.0.0), libv4lconvert0 (>= 0.5.0)",
             "busybox-static,libc6,libgcc-s1,libstdc++6,libturbojpeg0,libv4lconvert0,time,"
             "v4l-utils"),
            ("libjpeg62-turbo | libjpeg8 (>= 8c), time", "busybox-static,libjpeg62-turbo,time,"
             "v4l-utils"),
            ("", "busybox-static,time,v4l-utils"),
        ]
        for depends, packages in cases:
            with self.subTest(depends=depends):
                self.assertEqual(vm.root_packages(depends), packages)

    def test_kernel_files_of_each_architecture(self):
        cache = pathlib.Path("/c")
        self.assertEqual(vm.kernel_files("amd64", cache, "6.1.0-58-amd64"),
                         (cache / "vmlinux", cache / "vmlinux"))
        self.assertEqual(vm.kernel_files("arm64", cache, "6.1.0-58-arm64"),
                         (cache / "root/boot/vmlinuz-6.1.0-58-arm64", cache / ".unpacked"))


class ElfKernel(unittest.TestCase):
    def test_the_elf_after_the_decompressor_stub(self):
        elf = b"\x7fELF" + bytes(range(256)) * 8
        image = b"MZ stub" + lzma.compress(elf, format=lzma.FORMAT_XZ) + b"\0trailer"
        self.assertEqual(vm.elf_kernel(image), elf)

    def test_refused(self):
        cases = [
            (b"MZ no stream", "no xz stream"),
            (b"MZ" + lzma.compress(b"not an elf", format=lzma.FORMAT_XZ), "not an ELF kernel"),
            (b"MZ\xfd7zXZ\x00broken", "xz stream"),
        ]
        for image, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(vm.Failure, message):
                    vm.elf_kernel(image)


class Validation(unittest.TestCase):
    def test_bad_settings_are_refused_with_the_field(self):
        cases = [
            ({"arch": "i386"}, "arch: amd64 or arm64, not i386"),
            ({"cpus": 0}, "cpus: a whole number above 0"),
            ({"memory": "512"}, "memory: a whole number above 0"),
            ({"timeout": True}, "timeout: a whole number above 0"),
            ({"modules": []}, "modules: at least one"),
            ({"modules": ["vivid", "uvc video"]}, "'uvc video' is no module name"),
            ({"append": ["snapshot=/a b"]}, "append: 'snapshot=/a b' is no word=value"),
            ({"append": ["quiet"]}, "append: 'quiet' is no word=value"),
            ({"script": "guest.sh"}, "script: an absolute path"),
            ({"work": pathlib.Path("/b/my build/vivid")}, "work: an absolute path without blanks"),
            ({"prepare": ["bash prepare.sh"]}, "prepare: a callable or a command"),
            ({"prepare": [[]]}, "prepare: a callable or a command"),
            ({"kernel": "../6.1"}, "kernel: a kernel ABI name"),
        ]
        for fields, message in cases:
            with self.subTest(fields=fields):
                with self.assertRaisesRegex(ValueError, message):
                    guest(**fields)

    def test_good_settings_are_kept(self):
        step = ["bash", "/src/prepare.sh"]
        made = guest(arch="arm64", cpus=2, memory=3072, timeout=3000, modules=["a", "b_c"],
                     append=["list_cameras=/x"], prepare=[step, print], kernel="6.1.0-58-arm64")
        self.assertEqual((made.modules, made.prepare), (("a", "b_c"), (step, print)))

    def test_the_command_lines_options(self):
        cases = [
            (["vivid", "/b", "--timeout", "60", "--cpus", "3"], {"timeout": 60, "cpus": 3}),
            (["vivid", "--memory", "1024", "--kernel", "6.1.0-58-amd64"],
             {"memory": 1024, "kernel": "6.1.0-58-amd64"}),
            (["vivid"], {}),
        ]
        for argv, changed in cases:
            with self.subTest(argv=argv):
                options = vm.parser().parse_args(argv)
                made = vm.with_overrides(guest(), options)
                self.assertEqual(made, guest(**changed))

    def test_bad_command_lines_fail_with_status_1(self):
        cases = [["vivid", "--cpus", "0"], ["vivid", "--memory", "lots"], ["vivid", "--timeout"],
                 ["i386"], [], ["uvc", "/b", "extra.deb"]]
        for argv in cases:
            with self.subTest(argv=argv):
                with contextlib.redirect_stderr(io.StringIO()):
                    with self.assertRaises(SystemExit) as exited:
                        vm.parser().parse_args(argv)
                self.assertEqual(exited.exception.code, 1)

    def test_a_bad_kernel_option_fails_the_run(self):
        options = argparse.Namespace(timeout=None, memory=None, cpus=None, kernel="a b")
        with self.assertRaisesRegex(ValueError, "kernel: a kernel ABI name"):
            vm.with_overrides(guest(), options)


class Runs(unittest.TestCase):
    """The tool itself on a build folder in a temporary folder, with dpkg stubbed."""

    def run_tool(self, run, host_arch, programs):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            stubs, build = tmp / "stubs", tmp / "build"
            stubs.mkdir()
            (stubs / "dpkg").write_text(f"#!/bin/sh\necho {host_arch}\n")
            (stubs / "dpkg").chmod(0o755)
            (build / "bin").mkdir(parents=True)
            (build / run / "results").mkdir(parents=True)
            (build / run / "results" / "stale").write_text("from another run\n")
            for name in programs:
                (build / "bin" / name).write_text("")
                (build / "bin" / name).chmod(0o755)
            env = {**os.environ, "PATH": f"{stubs}:{os.environ['PATH']}"}
            done = subprocess.run([sys.executable, TOOL, run, build], env=env,
                                  capture_output=True, text=True)
            results = build / run / "results"
            skipped = results / "skipped"
            return (done, sorted(p.name for p in results.iterdir()),
                    skipped.read_text() if skipped.exists() else None)

    def test_exit_statuses_before_the_boot(self):
        built = ["snapshot", "libescapi.so"]
        reason = "the guest boots Debian's kernels from an amd64 machine, and this machine is"
        cases = [
            # run, host, programs made, status, what results holds, what is said
            ("vivid", "arm64", built, 77, ["skipped"], f"skipped: {reason} arm64"),
            ("vivid-pipewire", "i386", built, 77, ["skipped"], f"skipped: {reason} i386"),
            ("vivid-arm64", "arm64", [], 77, ["skipped"], f"skipped: {reason} arm64"),
            ("vivid", "amd64", ["snapshot"], 1, [], "no libescapi.so in "),
            ("uvc", "amd64", built, 1, [], "no uvc-camera in "),
        ]
        for run, host, programs, status, files, said in cases:
            with self.subTest(run=run, host=host, programs=programs):
                done, listed, skipped = self.run_tool(run, host, programs)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertEqual(listed, files)
                self.assertIn(said, done.stdout)
                if status == 77:
                    self.assertEqual(skipped, said.removeprefix("skipped: ") + "\n")


class Lock(unittest.TestCase):
    def test_the_lock_is_common_shs(self):
        # common.sh's with_lock on the folder, its flock made not to wait: it
        # finds the lock held while the tool holds it, and free after.
        script = ('source "$1"; flock() { command flock -n "$@" && echo free || echo held; }; '
                  'with_lock "$2" true')
        with tempfile.TemporaryDirectory() as tmp:
            folder = pathlib.Path(tmp)

            def with_lock():
                return subprocess.run(["bash", "-c", script, "bash", vm.COMMON_SH, folder],
                                      capture_output=True, text=True).stdout.strip()

            with vm.locked(folder):
                self.assertEqual(with_lock(), "held")
            self.assertEqual(with_lock(), "free")


if __name__ == "__main__":
    unittest.main()
