#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and builds the out-of-tree
# example of examples/cpp against it twice, with find_package(tarnel) alone
# and with pkg-config alone, then runs both on the virtual camera.
# Usage: scripts/sdk-install-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/tarnel-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/tarnel/tarnel.hpp include/tarnel/Version.hpp lib/cmake/tarnel/tarnelConfig.cmake \
         lib/cmake/tarnel/tarnelConfigVersion.cmake lib/pkgconfig/tarnel.pc lib/libtarnel.so \
         lib/libImgPreprocess.so lib/libTarnelCamera.so bin/tarnel; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# libtarnel.so exports the public API and nothing of the engine inside it.
exports=$(nm -DC --defined-only "$prefix/lib/libtarnel.so" | awk '{ $1 = ""; $2 = ""; print }' | sed 's/^ *//')
if grep -vE '^(tarnel::|typeinfo for tarnel::|typeinfo name for tarnel::|vtable for tarnel::|TARNEL_0$)' <<<"$exports" |
   grep -q . || grep -qE 'tarnel::(sdk|virt|detail|upgrade|rk)::|tarnel::UVC|::Impl::' <<<"$exports"; then
  echo "libtarnel.so exports more than the public API:" >&2
  grep -E 'tarnel::(sdk|virt|detail|upgrade|rk)::|tarnel::UVC|::Impl::' <<<"$exports" | head >&2
  exit 1
fi
readelf -d "$prefix/lib/libtarnel.so" | grep -q 'SONAME.*libtarnel\.so\.0' || { echo "libtarnel.so has no soname" >&2; exit 1; }

# The installed libraries and tool find their libraries from their own place.
for lib in libtarnel.so libTarnelCamera.so; do
  if env -u LD_LIBRARY_PATH ldd "$prefix/lib/$lib" | grep -q "not found"; then
    echo "installed $lib misses a library" >&2
    exit 1
  fi
done
env -u LD_LIBRARY_PATH "$prefix/bin/tarnel" --help >/dev/null || { echo "installed tarnel does not run" >&2; exit 1; }
if grep -rq -e "$src" -e "$build" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  echo "the installed package names the source or build tree" >&2
  exit 1
fi

# The example sees nothing of the source tree: its own copy, the prefix only.
cp -r "$src/examples/cpp" "$work/example"
check() {
  local out
  out=$("$@" virtual 3) || { echo "example failed: $*" >&2; exit 1; }
  echo "$out"
  [ "$(grep -c 'centre depth [1-9][0-9]* mm' <<<"$out")" = 3 ] || { echo "no centre depth from $*" >&2; exit 1; }
}
env -u LD_LIBRARY_PATH cmake -S "$work/example" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check env -u LD_LIBRARY_PATH "$work/cmake-build/stream_centre_depth"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
c++ -o "$work/pc-stream" "$work/example/stream_centre_depth.cpp" $(pkg-config --cflags --libs tarnel)
check env -u LD_LIBRARY_PATH "$work/pc-stream"
echo "sdk install test: find_package and pkg-config builds stream from the virtual camera"
