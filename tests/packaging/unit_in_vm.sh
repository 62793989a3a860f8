#!/usr/bin/env bash
# fvhost.service run by a real systemd: the Bluetooth lab's kernel boots with
# this machine's root shared read-only, and systemd is its first process.
# The installed unit, with the TCP drop-in of the README (127.0.0.1:6500),
# is started; its state, user, capabilities and log are recorded, and
# obexftp lists the served folder and stores a file in it. A boot under
# emulation takes a minute or more. ctest runs it after the lab, whose
# kernel and initramfs it boots (tests/bluetooth/run makes them).
#   unit_in_vm.sh BUILD_DIR     the install is BUILD_DIR/stage; results in BUILD_DIR/unit-vm
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
cache=$build/bluetooth-lab/cache
out=$build/unit-vm
command -v qemu-system-x86_64 >/dev/null || { echo "skipped: qemu-system-x86_64 is not installed"; exit 77; }
[ -f "$cache/initramfs.cpio.gz" ] || { echo "skipped: no lab cache in $cache (run tests/bluetooth/run first)"; exit 77; }
vmlinuz=$(ls "$cache"/kernel/boot/vmlinuz-*)
rm -rf "$out"
mkdir -p "$out"
printf 'install=%q\n' "$build/stage" >"$out/vm.env"
timeout --kill-after=10 400 qemu-system-x86_64 \
  -accel tcg -cpu max -smp 2 -m 1024 \
  -nic none -display none -monitor none -no-reboot \
  -serial "file:$out/console.log" \
  -kernel "$vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=1 quiet fvlab_guest=$here/unit_in_vm_guest fvlab_out=$out" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$out,mount_tag=labout,security_model=none,multidevs=remap" \
  >"$out/qemu.log" 2>&1 || true
[ -f "$out/results" ] || { echo "FAIL: the guest wrote no results (see $out/console.log)"; exit 1; }
cat "$out/results"
grep -q '^FAIL' "$out/results" && exit 1
echo "1 passed, 0 failed"
