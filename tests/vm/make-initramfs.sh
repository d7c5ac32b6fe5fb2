#!/usr/bin/env bash
# Builds the test machine's initramfs: busybox-static, the kernel modules the
# USB disks, the SCSI layer and the file systems need (with everything they
# depend on, taken from the unpacked kernel package), the guest's /init and
# the guest test program with the shared libraries it was linked against
# (Debian ships no static libudev, so the program keeps its real libudev and
# brings the host's copies of its libraries along).
# Usage: make-initramfs.sh <unpacked kernel package> <guest init> <guest program> <output .cpio.gz>
#        [<guest path>=<host path> ...]   (copied below /qv, their programs' libraries too)
set -euo pipefail
kroot=${1:?kernel package folder}
init=${2:?guest init}
program=${3:?guest program}
out=${4:?output}
shift 4

kver=$(basename "$(ls -d "$kroot"/lib/modules/*/ | head -1)")
mods="$kroot/lib/modules/$kver"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
r="$work/root"
mkdir -p "$r"/{bin,sbin,dev,proc,sys,tmp,mnt,lib/modules/"$kver"}

cp /bin/busybox "$r/bin/busybox"
install -m 0755 "$init" "$r/init"

# The modules asked for and, recursively, the ones they name in their
# "depends=" field. Compressed modules are unpacked here, so the guest's
# modprobe needs no decompressor.
wanted=(xhci-pci usb-storage uas sd_mod sg scsi_debug crc32c_generic ext4 vfat dummy_hcd libcomposite usb_f_fs)
declare -A seen=()
modpath() {
  local name=$1 f
  for f in "$mods"/kernel/**/"$name".ko "$mods"/kernel/**/"$name".ko.xz "$mods"/kernel/**/"$name".ko.zst; do
    [ -e "$f" ] && { echo "$f"; return 0; }
  done
  # Module names use "_" where the file may use "-" and the other way round.
  for f in "$mods"/kernel/**/"${name//_/-}".ko* "$mods"/kernel/**/"${name//-/_}".ko*; do
    [ -e "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}
modinfo_text() {
  case $1 in
  *.xz) xz -dc "$1" ;;
  *.zst) zstd -dcq "$1" ;;
  *) cat "$1" ;;
  esac
}
shopt -s globstar nullglob
add_module() {
  local name=$1 f rel dest deps dep
  [ -n "${seen[$name]:-}" ] && return 0
  seen[$name]=1
  f=$(modpath "$name") || { echo "make-initramfs: no module $name in $mods" >&2; exit 1; }
  rel=${f#"$mods"/}
  rel=${rel%.xz}
  rel=${rel%.zst}
  dest="$r/lib/modules/$kver/$rel"
  mkdir -p "$(dirname "$dest")"
  modinfo_text "$f" >"$dest"
  deps=$(tr '\0' '\n' <"$dest" | sed -n 's/^depends=//p' | head -1)
  for dep in ${deps//,/ }; do add_module "$dep"; done
}
for m in "${wanted[@]}"; do add_module "$m"; done
cp "$mods"/modules.builtin "$mods"/modules.order "$r/lib/modules/$kver/" 2>/dev/null || true
/bin/busybox depmod -b "$r" "$kver"

# The guest program, what it brings along, and their libraries, at the paths
# the loader looks for them.
install -m 0755 "$program" "$r/bin/vm_guest_tests"
programs=("$program")
for item in "$@"; do
  dest="$r/qv/${item%%=*}"
  src=${item#*=}
  mkdir -p "$(dirname "$dest")"
  cp -rL "$src" "$dest"
  while IFS= read -r -d '' f; do
    [ "$(head -c4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && programs+=("$f")
  done < <(find "$dest" -type f -print0)
done
for p in "${programs[@]}"; do
  for lib in $(ldd "$p" 2>/dev/null | grep -o '/[^ ]*'); do
    [ -e "$r$lib" ] && continue
    mkdir -p "$r$(dirname "$lib")"
    cp -L "$lib" "$r$lib"
  done
done
# ntfs-3g's formatter, which the disk re-initialisation runs, and its label
# reader, which checks the volume; with their libraries.
for tool in mkntfs ntfslabel; do
  path=$(command -v "$tool") || continue
  install -m 0755 "$path" "$r/sbin/$tool"
  for lib in $(ldd "$path" | grep -o '/[^ ]*'); do
    mkdir -p "$r$(dirname "$lib")"
    cp -L "$lib" "$r$lib"
  done
done
# Some loaders are found through /lib64, some through /lib/x86_64-linux-gnu.
[ -e "$r/lib64" ] || ln -s lib "$r/lib64"

(cd "$r" && find . -print0 | cpio --null -o -H newc --quiet) | gzip -1 >"$out.tmp"
mv "$out.tmp" "$out"
