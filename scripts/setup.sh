#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Non-interactive and safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libusb-1.0-0-dev libuvc-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libopencv-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qemu-system-x86 busybox-static
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf mmdebstrap qemu-user-static
  clang-format
  libcli11-dev libcpp-httplib-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  doxygen
  chromium chromium-driver python3-selenium
)
# The viewer's 3D view comes from the npm registry: use the machine's Node.js
# and npm when it has them, Debian's otherwise.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# three.js for the viewer's 3D view, at the version the lock file pins, into
# tools/viewer/web/node_modules (the build copies it beside the page).
web="$(cd "$(dirname "$0")/../tools/viewer/web" && pwd)"
pinned=$(node -p "require('$web/package-lock.json').packages['node_modules/three'].version")
installed=$(node -p "try { require('$web/node_modules/three/package.json').version } catch (e) { '' }")
if [ "$pinned" != "$installed" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The kernel the system-test guests boot (unpacked into a cache, not installed).
"$(dirname "$0")/../tools/vm/fetch-kernel.sh"
echo "setup: all dependencies present"
