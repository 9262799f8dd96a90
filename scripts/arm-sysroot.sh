#!/usr/bin/env bash
# Builds a Debian bookworm sysroot for an ARM cross build: arm-sysroot.sh arm64|armhf.
# The target's build dependencies are only unpacked (mmdebstrap's extract
# variant: no maintainer scripts, so no emulation is needed), never installed
# into the host system, where OpenCV's development packages of two
# architectures cannot live side by side. The result is cached in
# $TARNEL_SYSROOT_CACHE/<arch> (default ~/.cache/tarnel-sysroot) and rebuilt
# only when the package list or this script changes. Prints the sysroot's path.
set -euo pipefail

arch=${1:?usage: arm-sysroot.sh arm64|armhf}
case $arch in
  arm64) triplet=aarch64-linux-gnu ;;
  armhf) triplet=arm-linux-gnueabihf ;;
  *) echo "arm-sysroot: unknown architecture $arch" >&2; exit 2 ;;
esac

PACKAGES=(
  libc6-dev libstdc++-12-dev
  libusb-1.0-0-dev libuvc-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libopencv-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
)

cache=${TARNEL_SYSROOT_CACHE:-${HOME:-/root}/.cache/tarnel-sysroot}
dir=$cache/$arch
key=$( { printf '%s\n' "${PACKAGES[@]}"; cat "$0"; } | sha256sum | cut -c1-16)
if [ -f "$dir/.tarnel-sysroot" ] && [ "$(cat "$dir/.tarnel-sysroot")" = "$key" ]; then
  echo "$dir"
  exit 0
fi

# The packages come from the host's own apt sources.
sources=""
for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  if [ -s "$f" ]; then sources=$f; break; fi
done
[ -n "$sources" ] || { echo "arm-sysroot: no apt sources on this host" >&2; exit 1; }

mkdir -p "$cache"
tmp=$(mktemp -d "$cache/.$arch.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
include=$(IFS=,; echo "${PACKAGES[*]}")
mmdebstrap --quiet --variant=extract --architectures="$arch" --include="$include" \
  bookworm "$tmp/root" "$sources" >&2

root=$tmp/root
# Absolute links point into the host once the tree is used as a sysroot:
# make each relative to the sysroot itself.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  rel=$(realpath -m --relative-to="$(dirname "$link")" "$root$target")
  ln -sfn "$rel" "$link"
done < <(find "$root" -type l -lname '/*' -print0)

# The links that update-alternatives would have made for BLAS and LAPACK
# (OpenCV's libraries need libblas.so.3 and liblapack.so.3).
lib=$root/usr/lib/$triplet
for name in blas lapack; do
  for so in lib$name.so.3 lib$name.so; do
    if [ -e "$lib/$name/$so" ] && [ ! -e "$lib/$so" ]; then
      ln -sfn "$name/$so" "$lib/$so"
    fi
  done
done

echo "$key" > "$root/.tarnel-sysroot"
rm -rf "$dir"
mv "$root" "$dir"
echo "$dir"
