#!/usr/bin/env bash
# Boots Debian's kernel under qemu (TCG) with the USB disks the guest test
# program describes, runs that program inside as the machine's only process
# and passes its result on. Everything comes from Debian packages; the kernel
# package is downloaded and unpacked into the cache, never installed.
# Exits 77 (reported as skipped) when qemu or the kernel cannot be had.
# Usage: run-vm.sh <guest test program> <work folder> [<guest path>=<host path> ...]
# (files or folders the initramfs brings along below /qv, e.g. the program
# the guest runs and the sample server tree it serves).
# QV_VM_GTEST_FILTER runs only the guest tests it names (a gtest filter).
# Cache: $QV_VM_CACHE, else $XDG_CACHE_HOME/qv-vm, else ~/.cache/qv-vm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:?guest test program}
work=${2:?work folder}
shift 2
cache=${QV_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qv-vm}
start=$(date +%s.%N)

set +e
kroot=$("$here/vm-fetch.sh" "$cache")
rc=$?
set -e
[ $rc -eq 0 ] || exit $rc
kernel=$(ls "$kroot"/boot/vmlinuz-* | head -1)

mkdir -p "$work"
rm -rf "$work/images"
mkdir "$work/images"
"$here/make-initramfs.sh" "$kroot" "$here/guest-init.sh" "$program" "$work/initramfs.cpio.gz" "$@"
disks=0
while read -r name size; do
  truncate -s "${size}M" "$work/images/$name.img"
  disks=$((disks + 1))
done < <("$program" --images)
mapfile -t devices < <("$program" --qemu-args "$work/images")

# TCG only: a stock kernel hangs on this machine's paravirtual KVM. The
# console is the guest's only way out; its last line carries the result.
# A guest test asks for what only the machine's owner can do (pull a disk)
# with a console line "QV-VM-HOST <monitor command>"; the host passes the
# command on to qemu's monitor, which listens on a pair of named pipes.
log="$work/console.log"
monitor="$work/monitor"
rm -f "$monitor.in" "$monitor.out" "$log"
mkfifo "$monitor.in" "$monitor.out"
cat "$monitor.out" >"$work/monitor.log" &
drain=$!
booted=$(date +%s.%N)
set +e
timeout 540 qemu-system-x86_64 -accel tcg -m 1024 -smp 2 -nodefaults -no-reboot -display none \
  -chardev pipe,id=monitor,path="$monitor" -mon chardev=monitor,mode=readline -serial stdio \
  -kernel "$kernel" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet panic=-1 qv.disks=$disks${QV_VM_GTEST_FILTER:+ qv.filter=$QV_VM_GTEST_FILTER}" \
  "${devices[@]}" </dev/null | while IFS= read -r line; do
    line=${line%$'\r'}
    printf '%s\n' "$line" | tee -a "$log"
    case $line in
    QV-VM-HOST\ *) printf '%s\n' "${line#QV-VM-HOST }" >"$monitor.in" ;;
    esac
  done
qemu=${PIPESTATUS[0]}
set -e
kill "$drain" 2>/dev/null || true
wait "$drain" 2>/dev/null || true
end=$(date +%s.%N)

ready=$(sed -n 's/^vm-init: disks ready after \([0-9.]*\) s.*/\1/p' "$log" | tail -1)
awk -v s="$start" -v b="$booted" -v e="$end" -v r="${ready:-?}" 'BEGIN {
  printf "vm: wall %.1f s (preparing %.1f s, machine %.1f s, of which boot until the disks are ready %s s)\n", e - s, b - s, e - b, r }'
result=$(sed -n 's/^QV-VM-RESULT rc=\([0-9]*\).*/\1/p' "$log" | tail -1)
if [ -z "$result" ]; then
  echo "vm: the guest reported no result (qemu exit $qemu); console log: $log" >&2
  exit 1
fi
exit "$result"
