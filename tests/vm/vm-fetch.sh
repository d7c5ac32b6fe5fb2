#!/usr/bin/env bash
# Makes sure the pieces of the test machine are at hand, all from Debian
# packages: qemu-system-x86 and busybox-static installed, and the current
# amd64 kernel package downloaded and unpacked into the cache (never
# installed). Prints the unpacked kernel folder on success. Exits 77 (the
# harness's "skip") when something cannot be had, saying what.
# Usage: vm-fetch.sh <cache folder>
set -euo pipefail
cache=${1:?cache folder}
skip() { echo "vm: SKIP: $*" >&2; exit 77; }

pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
missing=()
for p in qemu-system-x86 busybox-static cpio; do pkg_ok "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "vm: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; } ||
      skip "cannot install ${missing[*]}"
  else
    skip "${missing[*]} not installed (and not root to install them)"
  fi
fi

mkdir -p "$cache"
# The metapackage names the current kernel package; a machine that never
# fetched the package lists learns of it after an update.
current_image() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1 || true
}
image=$(current_image)
if [ -z "$image" ] && [ "$(id -u)" -eq 0 ] && [ ! -f "$cache/.apt-updated" ]; then
  apt-get update -qq >/dev/null 2>&1 && touch "$cache/.apt-updated"
  image=$(current_image)
fi
if [ -z "$image" ]; then
  # Without a package list, fall back to whatever was unpacked before.
  last=$(ls -d "$cache"/linux-image-*/ 2>/dev/null | tail -1 || true)
  [ -n "$last" ] || skip "apt knows no linux-image-amd64 (apt-get update?) and nothing is cached"
  echo "${last%/}"
  exit 0
fi
root="$cache/$image"
if [ ! -f "$root/.unpacked" ]; then
  rm -rf "$root" "$cache/download"
  mkdir -p "$cache/download"
  # _apt cannot write into root-owned cache folders; the warning about an
  # unsandboxed download is harmless.
  download() { (cd "$cache/download" && apt-get download -qq "$image" >/dev/null 2>&1); }
  # Stale package lists name a version the archive may have dropped.
  download || { [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1 && download; } ||
    skip "cannot download $image"
  deb=$(ls "$cache"/download/"$image"_*.deb | head -1)
  dpkg-deb -x "$deb" "$root" || skip "cannot unpack $deb"
  rm -rf "$cache/download"
  touch "$root/.unpacked"
  # Only the current kernel is kept.
  for other in "$cache"/linux-image-*/; do
    [ "${other%/}" = "$root" ] || rm -rf "$other"
  done
fi
ls "$root"/boot/vmlinuz-* >/dev/null 2>&1 || skip "no kernel in $root"
echo "$root"
