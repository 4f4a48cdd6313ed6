#!/usr/bin/env bash
# Installs what is needed, builds the plug-in and the render host, and renders
# the built-in demo phrase through the real plug-in to demo.wav.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release Halvorine_VST halvorine_render
plugin="$(find "$here/build/release" -name 'HalvorineDemo.so' -path '*VST*' | head -n 1)"
host="$(find "$here/build/release" -type f -name 'halvorine_render' -perm -u+x | head -n 1)"
out="${1:-$here/demo.wav}"
"$host" --plugin "$plugin" --out "$out"
echo "Rendered $out"
