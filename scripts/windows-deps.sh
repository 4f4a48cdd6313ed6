#!/usr/bin/env bash
# Builds the image libraries the framework's image loaders include, for the
# Windows cross-build: Debian's framework package leaves its bundled copies
# out and there are no mingw-w64 packages of them. They come from Debian's
# own source packages (install-deps.sh --windows enables the source lists).
# Usage: windows-deps.sh DEPS_DIR   (installs into DEPS_DIR/prefix, once)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deps="$1"
prefix="$deps/prefix"
if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/include/jpegint.h" ] && grep -q "see windows-deps.sh" "$prefix/include/jconfig.h"; then exit 0; fi
mkdir -p "$deps/src"
cd "$deps/src"
# Unpacked with Debian's patches applied, as the distribution builds them,
# from the release's own archive (the security archive's newer sources are
# not always on the mirror).
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
fetch() {
  apt-get source -qq "$1/$suite" >"$deps/src/$1.log" 2>&1 || { cat "$deps/src/$1.log" >&2; exit 1; }
}
[ -d "$(ls -d libpng1.6-*/ 2>/dev/null | head -n 1)" ] || fetch libpng1.6
[ -d "$(ls -d libjpeg-turbo-*/ 2>/dev/null | head -n 1)" ] || fetch libjpeg-turbo
png_src="$(ls -d "$deps"/src/libpng1.6-*/ | head -n 1)"
jpeg_src="$(ls -d "$deps"/src/libjpeg-turbo-*/ | head -n 1)"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/mingw-w64-x86_64.cmake"
  "-DCMAKE_INSTALL_PREFIX=$prefix" -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
cmake -Wno-dev -S "$png_src" -B "$deps/build-png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
  -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON \
  -DSKIP_INSTALL_FILES=ON >/dev/null
ninja -C "$deps/build-png" install >/dev/null
cmake -Wno-dev -S "$jpeg_src" -B "$deps/build-jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF >/dev/null
ninja -C "$deps/build-jpeg" install >/dev/null
# The framework's loader asks for the library's internal header too, as
# Debian's development package installs it.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
# The loader includes the library inside a namespace of its own and names
# the library's boolean there; Windows' rpcndr.h has already declared one
# outside it, and the library's guard would leave the namespace without one.
# Both are unsigned char, so declaring it unconditionally changes no type.
sed -i 's/^#ifndef __RPCNDR_H__ .*$/#if 1 \/* always: see windows-deps.sh *\//' "$prefix/include/jconfig.h"
