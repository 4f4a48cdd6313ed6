#!/usr/bin/env bash
# Configures and builds one tree. Usage: build.sh [release|asan|tsan|windows] [ninja targets...]
# HALVORINE_BUILD_ROOT puts the trees somewhere other than build/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# Paths inside the checkout are hashed relative to it, so the three trees
# share the framework's compiled objects through the compiler cache.
export CCACHE_BASEDIR="$here"
kind="${1:-release}"; shift || true
root="${HALVORINE_BUILD_ROOT:-$here/build}"
case "$kind" in
  release) dir="$root/release"; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    dir="$root/asan"; extra=(-DCMAKE_BUILD_TYPE=Release "-DHALVORINE_SANITIZE=address,undefined" -DHALVORINE_BENCH=OFF -DHALVORINE_TOOLS=OFF) ;;
  tsan)    dir="$root/tsan"; extra=(-DCMAKE_BUILD_TYPE=Release -DHALVORINE_SANITIZE=thread -DHALVORINE_BENCH=OFF -DHALVORINE_TOOLS=OFF) ;;
  # The 64-bit Windows DLL and the render host, cross-built with mingw-w64.
  windows) dir="$root/windows"; "$here/scripts/windows-deps.sh" "$dir/deps"
           extra=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/mingw-w64-x86_64.cmake"
             "-DHALVORINE_WINDOWS_DEPS=$dir/deps/prefix" -DHALVORINE_TESTS=OFF -DHALVORINE_BENCH=OFF)
           [ "$#" -gt 0 ] || set -- Halvorine_VST halvorine_render ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
ninja -C "$dir" "$@"
