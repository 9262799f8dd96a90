#!/usr/bin/env bash
# Fetches the Debian kernel package the system-test guests boot and unpacks it (not installed).
# Result: $TARNEL_VM_CACHE/kernel (default ~/.cache/tarnel-vm/kernel) holding boot/vmlinuz-*
# and lib/modules/*. Safe to run again: an unpacked kernel is kept.
set -euo pipefail

CACHE=${TARNEL_VM_CACHE:-${HOME:-/root}/.cache/tarnel-vm}
DEST=$CACHE/kernel
if compgen -G "$DEST/boot/vmlinuz-*" >/dev/null && [ -d "$DEST/lib/modules" ]; then
  echo "fetch-kernel: kernel present in $DEST"
  exit 0
fi
mkdir -p "$CACHE"

# The metapackage names the current ABI package; old ABI packages leave the archive.
pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$pkg" ]; then
  apt-get update -qq
  pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
fi
[ -n "$pkg" ] || { echo "fetch-kernel: no kernel package behind linux-image-amd64" >&2; exit 1; }

work=$(mktemp -d "$CACHE/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -qq "$pkg")
deb=$(ls "$work"/*.deb)
mkdir -p "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
rm -rf "$DEST"
mv "$work/unpacked" "$DEST"
echo "fetch-kernel: unpacked $pkg into $DEST"
