#!/usr/bin/env bash
# Switches Ardour between its generic controls and the plug-in's own editor,
# again and again, and counts how often Ardour dies.
#
#   scripts/ardour-editor-cycles.sh [--cycles N] [--runs N] [--plugin FILE.so] [--xtrace]
#
# Each run starts a fresh Xvfb with openbox, a fresh Ardour home and a session
# with one MIDI track holding the plug-in, on the "None (Dummy)" backend, and
# then, N times, picks "Edit with generic controls..." and "Edit..." from the
# plug-in's menu in the mixer. Needs Debian's ardour, openbox, xvfb, xdotool
# and xtrace (for --xtrace), and the release build (scripts/build.sh release
# Halvorine_VST halvorine_render). With --xtrace, Ardour's X requests are
# logged to xtrace.txt in the run's folder. Exits 0 when Ardour survived
# every run. The folders stay in $TMPDIR (or /tmp) for a look afterwards,
# with a screenshot of the last editor (last-editor.png, with ImageMagick).
# A run of 30 cycles takes about 3 minutes.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cycles=30 runs=3 trace=0
plugin="$here/build/release/core/Halvorine_artefacts/Release/VST/HalvorineDemo.so"
render="$here/build/release/tools/halvorine_render_artefacts/Release/halvorine_render"
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --plugin) plugin="$2"; shift 2 ;;
    --xtrace) trace=1; shift ;;
    *) echo "usage: $0 [--cycles N] [--runs N] [--plugin FILE.so] [--xtrace]" >&2; exit 2 ;;
  esac
done
for tool in ardour ardour7-lua openbox Xvfb xdotool; do
  command -v "$tool" > /dev/null || { echo "missing $tool (apt-get install ardour openbox xvfb xdotool)" >&2; exit 2; }
done
[ "$trace" = 0 ] || command -v xtrace > /dev/null || { echo "missing xtrace (apt-get install xtrace)" >&2; exit 2; }
[ -f "$plugin" ] && [ -x "$render" ] || { echo "build first: scripts/build.sh release Halvorine_VST halvorine_render" >&2; exit 2; }

started=()
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2> /dev/null; done
  started=()
}
trap stop_started EXIT

# A fresh Ardour home: the first-run wizard done, the dummy backend shown and
# started without asking, the plug-in's folder as the only VST path.
make_home() {
  local home="$1" vst="$2"
  mkdir -p "$home/.config/ardour7"
  : > "$home/.config/ardour7/.a7"
  cat > "$home/.config/ardour7/config" << EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="use-lxvst" value="1"/>
    <Option name="plugin-path-lxvst" value="$vst"/>
    <Option name="discover-plugins-on-start" value="1"/>
    <Option name="new-plugins-active" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
          sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input=""
          lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
}

make_session() {
  local home="$1" dir="$2"
  cat > "$dir.lua" << EOF
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
assert(create_session("$dir", "sess", 48000))
local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
local audio = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
local track = Session:new_midi_track(midi, audio, true, ARDOUR.PluginInfo(), nil, nil, 1, "synth",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "HalvorineDemo", ARDOUR.PluginType.LXVST, "")
assert(not plugin:isnil(), "Ardour does not list the plug-in")
track:add_processor_by_index(plugin, 0, nil, true)
Session:save_state("", false, false, false, false, false)
close_session()
EOF
  HOME="$home" ardour7-lua "$dir.lua" > "$dir.lua.log" 2>&1 && [ -f "$dir/sess.ardour" ]
}

window_named() { xdotool search --name "$1" 2> /dev/null | head -n 1; }

# One run: sets result to "survived N", "died in cycle N" or what went wrong.
result=""
one_run() {
  local run_dir="$1" home="$1/home" vst="$1/home/vst"
  mkdir -p "$vst"
  cp "$plugin" "$vst/HalvorineDemo.so"
  # Ardour rescans a plug-in not older than its scan cache, and lists it only then.
  touch -d "2 minutes ago" "$vst/HalvorineDemo.so"
  # The wave-table cache first, without a display, so there is no notice.
  env -u DISPLAY "$render" --plugin "$vst/HalvorineDemo.so" --info > /dev/null || return 1
  make_home "$home" "$vst"
  # Ardour's own scan of the plug-in, headless, into the new home's cache.
  env -u DISPLAY HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -q -f \
    "$vst/HalvorineDemo.so" > "$run_dir/scan.log" 2>&1
  make_session "$home" "$run_dir/sess" || { result="cannot make the session (see $run_dir/sess.lua.log)"; return 1; }

  # A display far from :0, which programs without DISPLAY fall back to, and
  # with the next one free as well for xtrace.
  local number=140
  while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$((number + 1))-lock" ] \
    || [ -e "/tmp/.X11-unix/X$((number + 1))" ]; do
    number=$((number + 2))
  done
  Xvfb ":$number" -screen 0 1600x1200x24 -nolisten tcp > "$run_dir/xvfb.log" 2>&1 &
  started+=($!)
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.1
  done
  [ -e "/tmp/.X11-unix/X$number" ] || { result="Xvfb did not start"; return 1; }
  export DISPLAY=":$number"
  HOME="$home" openbox > "$run_dir/openbox.log" 2>&1 &
  started+=($!)
  sleep 1
  local display_for_ardour="$DISPLAY"
  if [ "$trace" = 1 ]; then
    display_for_ardour=":$((number + 1))"
    xtrace -n -d "$DISPLAY" -D "$display_for_ardour" -o "$run_dir/xtrace.txt" > "$run_dir/xtrace.log" 2>&1 &
    started+=($!)
    sleep 1
  fi
  DISPLAY="$display_for_ardour" HOME="$home" ardour -n -a "$run_dir/sess/sess.ardour" > "$run_dir/ardour.log" 2>&1 &
  local ardour=$!
  started+=("$ardour")

  local main="" i
  for i in $(seq 1 120); do
    main=$(window_named '^sess - Ardour$')
    [ -n "$main" ] && break
    kill -0 "$ardour" 2> /dev/null || { result="died while starting"; return 0; }
    sleep 0.5
  done
  [ -n "$main" ] || { result="no Ardour window"; return 1; }
  sleep 3
  xdotool windowactivate --sync "$main" key alt+m
  sleep 2

  # The plug-in's slot in the mixer strip, and its menu items below the click.
  local slot_x=330 slot_y=186 cycle
  menu() {
    xdotool windowactivate --sync "$main" 2> /dev/null
    xdotool mousemove --window "$main" $slot_x $slot_y click 3
    sleep 0.6
    xdotool mousemove_relative 60 "$1" click 1
    sleep 1.5
    # Out of the way of the slot for the next pick.
    local w
    w=$(window_named '^synth: HalvorineDemo')
    [ -n "$w" ] && xdotool windowmove "$w" 600 0
    sleep 0.3
  }
  for cycle in $(seq 1 "$cycles"); do
    menu 44 # Edit with generic controls...
    kill -0 "$ardour" 2> /dev/null || { result="died in cycle $cycle"; return 0; }
    menu 25 # Edit...
    kill -0 "$ardour" 2> /dev/null || { result="died in cycle $cycle"; return 0; }
  done
  # What the last pick shows: the plug-in's editor in Ardour's window.
  command -v import > /dev/null && import -window root "$run_dir/last-editor.png"
  result="survived $cycles"
}

root="$(mktemp -d "${TMPDIR:-/tmp}/ardour-cycles.XXXXXX")"
deaths=0 begun=$SECONDS
for run in $(seq 1 "$runs"); do
  dir="$root/run$run"
  mkdir -p "$dir"
  result=""
  one_run "$dir"
  stop_started
  errors=$(grep -c "X Window System error\|BadWindow\|BadAtom" "$dir/ardour.log" 2> /dev/null)
  echo "run $run: $result; X errors in Ardour's log: ${errors:-0}; folder $dir"
  case "$result" in survived*) ;; *) deaths=$((deaths + 1)) ;; esac
done
echo "$deaths of $runs runs ended with Ardour dead, $((SECONDS - begun)) s"
[ "$deaths" = 0 ]
