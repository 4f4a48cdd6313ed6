#!/usr/bin/env bash
# Nanoseconds per voice-sample of a held chord, through the render host, for
# our plug-in and for every other VST 2.4 instrument given or found in
# /usr/lib/vst (Debian's amsynth and zynaddsubfx-vst are good peers:
# apt-get install amsynth zynaddsubfx-vst).
#
# Each plug-in renders the same MIDI file twice on one core: the chord held
# for SECONDS, and the same length with no notes. The difference of the CPU
# times, divided by notes x samples, is the cost of one voice-sample; the
# loading and the idle render cancel out. Each peer plays its own default
# sound, one voice per note. Our plug-in runs from a copy in a temporary
# folder whose settings file asks for 32 voices and no oversampling.
#
# Usage: bench/compare_peers.sh [--notes N] [--seconds S] [--rounds R] [PLUGIN.so ...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${HALVORINE_BUILD_DIR:-$here/build/release}"
host="$build/tools/halvorine_render_artefacts/Release/halvorine_render"
ours="$build/core/Halvorine_artefacts/Release/VST/HalvorineDemo.so"
notes=32
seconds=10
rounds=3
rate=48000
peers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --notes) notes="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) peers+=("$1"); shift ;;
  esac
done
if [ ${#peers[@]} -eq 0 ]; then
  for p in /usr/lib/vst/amsynth_vst.so /usr/lib/vst/ZynAddSubFX.so; do
    [ -f "$p" ] && peers+=("$p")
  done
fi
for f in "$host" "$ours"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f: build the release tree first" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours/Halvorine_Data"
cp "$ours" "$work/ours/"
printf '\x20\x01\x00\x01' > "$work/ours/Halvorine_Data/halvorine.cfg"
ours="$work/ours/$(basename "$ours")"

# Two standard MIDI files: the chord (notes from 36 up in whole tones, held
# for the given time) and the same length without notes.
python3 - "$notes" "$seconds" "$work" <<'EOF'
import struct, sys
notes, seconds, work = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
ppq = 480
ticks = int(seconds * 2 * ppq)  # 120 BPM: two beats a second
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)
def write(name, keys):
    ev = b""
    for k in keys:
        ev += vlq(0) + bytes([0x90, k, 100])
    ev += vlq(ticks) + bytes([0xB0, 7, 100])  # the end of the held time
    for k in keys:
        ev += vlq(0) + bytes([0x80, k, 0])
    ev += vlq(0) + b"\xff\x2f\x00"
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(ev)) + ev
    open(f"{work}/{name}.mid", "wb").write(data)
write("chord", [36 + 2 * i for i in range(notes)])
write("empty", [])
EOF

pin=()
command -v taskset >/dev/null && pin=(taskset -c "${HALVORINE_BENCH_CPU:-2}")

cpu_seconds() { # plugin midi -> user+system seconds of one render
  TIMEFORMAT='%3U %3S'
  local t
  t="$({ time "${pin[@]}" "$host" --plugin "$1" --midi "$2" --out "$work/out.wav" --rate "$rate" --block 512 \
      --tail 0.05 >/dev/null 2>&1 || echo failed; } 2>&1)"
  case "$t" in
    *failed*) echo failed ;;
    *) echo "$t" | awk '{printf "%.3f\n", $1 + $2}' ;;
  esac
}

samples="$(awk -v s="$seconds" -v r="$rate" 'BEGIN{printf "%d", s * r}')"
printf '%-28s %10s %12s\n' "plug-in" "notes" "ns/voice-sample"
for p in "$ours" "${peers[@]}"; do
  best=""
  for _ in $(seq "$rounds"); do
    full="$(cpu_seconds "$p" "$work/chord.mid")"
    idle="$(cpu_seconds "$p" "$work/empty.mid")"
    if [ "$full" = failed ] || [ "$idle" = failed ]; then
      best="the render host cannot load it"
      break
    fi
    ns="$(awk -v f="$full" -v i="$idle" -v n="$notes" -v s="$samples" 'BEGIN{printf "%.1f", (f - i) * 1e9 / (n * s)}')"
    if [ -z "$best" ] || awk -v a="$ns" -v b="$best" 'BEGIN{exit !(a < b)}'; then best="$ns"; fi
  done
  name="$(basename "$p" .so)"
  printf '%-28s %10s %12s\n' "$name" "$notes" "$best"
done
