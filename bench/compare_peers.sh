#!/usr/bin/env bash
# Nanoseconds per sounding voice-sample of a held chord, through the render
# host, for our plug-in and for every other VST 2.4 instrument given or found
# in /usr/lib/vst (Debian's amsynth and zynaddsubfx-vst are good peers:
# apt-get install amsynth zynaddsubfx-vst; they are not needed to build or
# test).
#
# Each plug-in renders the same MIDI file twice on one core: the chord held
# for SECONDS, and the same length with no notes. The difference of the CPU
# times is the cost of the voices; the loading and the idle render cancel
# out. The rounds of the plug-ins are interleaved (A B C A B C ...), so a
# burst of load from elsewhere lands on every plug-in alike and shows as
# spread instead of deciding one figure; the table gives the median over the
# rounds and the lowest and highest.
#
# A plug-in may sound fewer voices than the notes it is sent (a voice limit
# steals the oldest), so the cost is divided by the voices that sound, not by
# the notes. They are counted from the sound: the chord is struck once more
# and its notes are released one at a time from the lowest up, a second
# apart; a note sounds when its fundamental is there in the half second
# before its release and gone (by half or more) in the half second before
# the next one. Going from the bottom up keeps the lower notes' harmonics,
# which can fall exactly on a fundamental an octave or more above, out of
# the way. (Cost against notes cannot count them for every plug-in: ours
# renders its voices eight at a time, so its cost grows in steps of eight.)
# Each peer plays its own default sound. Our plug-in runs from a copy in a
# temporary folder whose settings file asks for 32 voices and no
# oversampling.
#
# Usage: bench/compare_peers.sh [--notes N] [--seconds S] [--rounds R] [PLUGIN.so ...]
# HALVORINE_BENCH_CPU picks the core (default 2).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${HALVORINE_BUILD_DIR:-$here/build/release}"
host="$build/tools/halvorine_render_artefacts/Release/halvorine_render"
ours="$build/core/Halvorine_artefacts/Release/VST/HalvorineDemo.so"
notes=32
seconds=8
rounds=9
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
  [ -f "$f" ] || { echo "missing $f: build the release tree first" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours/Halvorine_Data"
cp "$ours" "$work/ours/"
printf '\x20\x01\x00\x01' > "$work/ours/Halvorine_Data/halvorine.cfg"
# The wave-table cache of the built plug-in, when it has one, so that no
# notice about building it opens on a display and waits for a click.
cache="$(dirname "$ours")/Halvorine_Data/halv_wt_cache.dat"
[ -f "$cache" ] && cp "$cache" "$work/ours/Halvorine_Data/"
ours="$work/ours/$(basename "$ours")"

python3 - "$host" "$work" "$notes" "$seconds" "$rounds" "${HALVORINE_BENCH_CPU:-2}" \
  "$ours" "${peers[@]}" <<'PYEOF'
import array, math, os, statistics, struct, subprocess, sys

host, work = sys.argv[1], sys.argv[2]
notes, seconds, rounds = int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
cpu = sys.argv[6]
plugins = sys.argv[7:]
rate = 48000
pin = ["taskset", "-c", cpu] if subprocess.call(["sh", "-c", "command -v taskset >/dev/null"]) == 0 else []

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)

def write_midi(path, keys, secs, release_step=0.0):
    """The keys struck together and held for secs; with a release step, then
    released one at a time in the order given, that many seconds apart."""
    ppq = 480
    per_second = 2 * ppq  # 120 BPM: two beats a second
    ev = b""
    for k in keys:
        ev += vlq(0) + bytes([0x90, k, 100])
    ev += vlq(int(secs * per_second)) + bytes([0xB0, 7, 100])  # the end of the held time
    for i, k in enumerate(keys):
        ev += vlq(int(release_step * per_second) if i > 0 else 0) + bytes([0x80, k, 0])
    ev += vlq(0) + b"\xff\x2f\x00"
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(ev)) + ev
    with open(path, "wb") as f:
        f.write(data)

chord = [36 + 2 * i for i in range(notes)]  # from 36 up in whole tones
write_midi(f"{work}/chord.mid", chord, seconds)
write_midi(f"{work}/empty.mid", [], seconds)
hold, step, window = 1.0, 1.0, 0.5
write_midi(f"{work}/release.mid", chord, hold, step)

def cpu_seconds(plugin, midi, out=None, tail=0.05):
    """User + system CPU seconds of one render, or None when it fails."""
    args = pin + [host, "--plugin", plugin, "--midi", midi, "--out", out or f"{work}/out.wav",
                  "--rate", str(rate), "--block", "512", "--tail", str(tail)]
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        return None
    return usage.ru_utime + usage.ru_stime

# One render each first: our plug-in builds its wave-table cache, and every
# file is in the page cache before anything is timed.
loadable = [p for p in plugins if cpu_seconds(p, f"{work}/empty.mid") is not None]
for p in plugins:
    if p not in loadable:
        print(f"{os.path.basename(p)}: the render host cannot load it", file=sys.stderr)

def read_wav_mono(path):
    """The left and right channels of a float WAV file, summed."""
    with open(path, "rb") as f:
        data = f.read()
    pos, channels, bits, samples = 12, 2, 32, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            channels, bits = struct.unpack("<H", data[pos + 10:pos + 12])[0], struct.unpack("<H", data[pos + 22:pos + 24])[0]
        elif tag == b"data":
            samples = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if samples is None or bits != 32:
        return None
    a = array.array("f")
    a.frombytes(samples[:len(samples) // 4 * 4])
    return [sum(a[i:i + channels]) for i in range(0, len(a) - channels + 1, channels)]

def level(x, start, freq):
    """Magnitude at freq (within a third of a semitone) of a Hann-windowed stretch."""
    n = int(window * rate)
    seg = x[int(start * rate):int(start * rate) + n]
    if len(seg) < n:
        return 0.0
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / n) for i in range(n)]
    seg = [a * w for a, w in zip(seg, hann)]
    best = 0.0
    for cents in (-33, 0, 33):
        c = 2 * math.cos(2 * math.pi * freq * 2 ** (cents / 1200) / rate)
        s1 = s2 = 0.0
        for v in seg:
            s1, s2 = v + c * s1 - s2, s1
        best = max(best, math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)))
    return best

def voices_sounding(plugin):
    out = f"{work}/release.wav"
    if cpu_seconds(plugin, f"{work}/release.mid", out, step) is None:
        return None
    x = read_wav_mono(out)
    if x is None:
        return None
    before, after = [], []
    for i, k in enumerate(chord):
        f = 440.0 * 2 ** ((k - 69) / 12)
        t = hold + i * step  # the release of this note
        before.append(level(x, t - window, f))
        after.append(level(x, t + step - window, f))
    floor = max(before) * 1e-3  # 60 dB below the loudest
    if os.environ.get("HALVORINE_PEERS_VERBOSE"):
        print(os.path.basename(plugin), "level before / after each release:",
              " ".join(f"{k}:{b:.3g}/{a:.3g}" for k, b, a in zip(chord, before, after)))
    return sum(1 for b, a in zip(before, after) if b > floor and b > 2 * a)

sounding = {}
for p in loadable:
    sounding[p] = voices_sounding(p)
    if not sounding[p]:
        print(f"{os.path.basename(p)}: no voice found sounding", file=sys.stderr)
loadable = [p for p in loadable if sounding[p]]

# The timed rounds, interleaved over the plug-ins.
samples = seconds * rate
figures = {p: [] for p in loadable}
for _ in range(rounds):
    for p in loadable:
        full = cpu_seconds(p, f"{work}/chord.mid")
        idle = cpu_seconds(p, f"{work}/empty.mid")
        if full is not None and idle is not None:
            figures[p].append((full - idle) * 1e9 / (sounding[p] * samples))

print(f"{rounds} interleaved rounds of {seconds:g} s at {rate} Hz on core {cpu}; "
      "voices counted from the sound")
print(f"{'plug-in':24s} {'notes':>5s} {'voices':>6s} {'ns/voice-sample':>15s} {'min':>7s} {'max':>7s}")
for p in loadable:
    f = sorted(figures[p])
    if not f:
        print(f"{os.path.basename(p)[:-3]:24s} {notes:5d} {sounding[p]:6d} {'failed':>15s}")
        continue
    print(f"{os.path.basename(p)[:-3]:24s} {notes:5d} {sounding[p]:6d} {statistics.median(f):15.1f} "
          f"{f[0]:7.1f} {f[-1]:7.1f}")
if os.environ.get("HALVORINE_PEERS_VERBOSE"):
    for p in loadable:
        print(os.path.basename(p), "rounds:", " ".join(f"{x:.1f}" for x in figures[p]))
PYEOF
