#!/usr/bin/env bash
# The Windows DLL under wine against the Linux plug-in: the same identity,
# programs and parameters; renders of the demo phrase and of seeded random
# banks through the same VST 2.4 calls, with the wave-table cache written by
# the Linux build; the DLL's own table build without a display, read back,
# and put in place of a cache of garbage; and which of the C library's float
# functions round differently in the two runtimes.
# Usage: wine-test.sh LINUX_TREE WINDOWS_TREE   (skipped when wine64 is absent)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
linux_tree="$(cd "$1" && pwd)"
windows_tree="$(cd "$2" && pwd)"

wine="$(command -v wine64 || true)"
if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
if [ -z "$wine" ]; then
  echo "wine-test: skipped, wine64 is not installed (scripts/install-deps.sh --windows)"
  exit 0
fi

work="$windows_tree/wine-test"
rm -rf "$work"
find_one() { find "$1" -type f -name "$2" ${3:+-path "$3"} | head -n 1; }
so="$(find_one "$linux_tree" HalvorineDemo.so '*VST*')"
host="$(find_one "$linux_tree" halvorine_render)"
dll="$(find_one "$windows_tree" HalvorineDemo.dll '*VST*')"
exe="$(find_one "$windows_tree" halvorine_render.exe)"
patch_lib="$(find_one "$linux_tree" libhalvorine_patch.a)"
for f in "$so" "$host" "$dll" "$exe" "$patch_lib"; do
  [ -n "$f" ] || { echo "wine-test: a build product is missing (plug-ins and render hosts of both trees)" >&2; exit 1; }
done

mkdir -p "$work"/{linux,windows,windows-own,banks,tools}/
cp "$so" "$work/linux/"
cp "$dll" "$exe" "$work/windows/"
cp "$dll" "$exe" "$work/windows-own/"

# Headless, as in CI: wine without a display, its own prefix in the tree,
# and no offer to install its .NET and browser add-ons.
unset DISPLAY
export WINEPREFIX="$windows_tree/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winrun() { (cd "$1" && shift && timeout 300 "$wine" "$@"); }
linrun() { (cd "$1" && shift && timeout 300 "$host" "$@"); }

# The helpers: comparisons for the build machine, the library probe for both.
cxx=(g++)
wcxx=(x86_64-w64-mingw32-g++-posix)
if command -v ccache >/dev/null; then cxx=(ccache g++); wcxx=(ccache x86_64-w64-mingw32-g++-posix); fi
flags=(-std=c++17 -O2 -ffp-contract=off -fno-fast-math)
"${cxx[@]}" "${flags[@]}" -I"$here" -I"$here/tests" "$here/tests/wine/WineCheck.cpp" "$here/core/FxFile.cpp" \
  "$patch_lib" -pthread -o "$work/tools/wine_check"
"${cxx[@]}" "${flags[@]}" "$here/tests/wine/LibraryProbe.cpp" -o "$work/tools/library_probe"
"${wcxx[@]}" "${flags[@]}" -static "$here/tests/wine/LibraryProbe.cpp" -o "$work/tools/library_probe.exe"
check_tool="$work/tools/wine_check"

passed=0
failed=0
check() {
  local name="$1"
  shift
  if "$@"; then passed=$((passed + 1)); echo "PASS $name"; else failed=$((failed + 1)); echo "FAIL $name"; fi
}

# --- The file itself ------------------------------------------------------------
objdump_p="$(x86_64-w64-mingw32-objdump -p "$dll")"
exports_only_entry() {
  local names
  names="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$objdump_p" | sed -n 's/^\s*\[ *[0-9]*\] //p')"
  [ "$names" = "VSTPluginMain" ] || { echo "  exports: $names"; return 1; }
}
# Windows' own DLLs only: no compiler runtime, no library beside the plug-in.
imports_windows_only() {
  local bad
  bad="$(sed -n 's/^\s*DLL Name: //p' <<<"$objdump_p" | tr 'A-Z' 'a-z' | sed 's/\.dll$//' | grep -Evx \
    'kernel32|user32|gdi32|msvcrt|advapi32|shell32|shlwapi|ole32|oleaut32|comdlg32|comctl32|imm32|version|wininet|winmm|ws2_32|wsock32|dxgi|rpcrt4|opengl32|uxtheme|dwmapi|msimg32|setupapi' || true)"
  [ -z "$bad" ] || { echo "  imports beyond Windows: $bad"; return 1; }
}
check "the DLL exports VSTPluginMain and nothing else" exports_only_entry
check "the DLL imports Windows' own DLLs only" imports_windows_only
# GCC for Windows cannot align the stack slots of spilled 32-byte vectors: no
# aligned move may touch a wide register (cmake/WindowsBuild.cmake).
no_aligned_wide_moves() {
  local bad
  bad="$(x86_64-w64-mingw32-objdump -d "$dll" | grep -E '\svmov(aps|apd|dqa|dqa32|dqa64|ntps|ntpd|ntdq)\s.*%ymm' | head -n 3)"
  [ -z "$bad" ] || { echo "  $bad"; return 1; }
}
check "the DLL moves 32-byte vectors unaligned only" no_aligned_wide_moves

# --- Identity, programs, parameters ---------------------------------------------
# The Linux run builds the cache; the DLL gets that very file.
linrun "$work/linux" --plugin HalvorineDemo.so --info >"$work/linux/info.txt"
mkdir -p "$work/windows/Halvorine_Data"
cp "$work/linux/Halvorine_Data/halv_wt_cache.dat" "$work/windows/Halvorine_Data/"
same_info() {
  winrun "$work/windows" halvorine_render.exe --plugin HalvorineDemo.dll --info | tr -d '\r' >"$work/windows/info.txt"
  diff "$work/linux/info.txt" "$work/windows/info.txt" | head -n 20
  cmp -s "$work/linux/info.txt" "$work/windows/info.txt"
}
check "identity, programs and parameters as on Linux" same_info

# --- Renders ----------------------------------------------------------------------
render_both() { # name, then the render host's arguments
  local name="$1"
  shift
  linrun "$work/linux" --plugin HalvorineDemo.so "$@" --out "$name.wav" >/dev/null 2>&1
  winrun "$work/windows" halvorine_render.exe --plugin HalvorineDemo.dll "$@" --out "$name.wav" >/dev/null 2>&1
}
demo_identical() {
  render_both demo
  "$check_tool" compare "$work/linux/demo.wav" "$work/windows/demo.wav" exact
}
check "the demo phrase through the DLL is bit-identical (same cache)" demo_identical
# Other host rates and block sizes, and the oversampled paths (settings:
# 32 voices, twice the host rate, oversampled distortion), read by both from
# the settings file in their data folders.
demo_other_settings() {
  local ok=0
  render_both demo48 --rate 48000 --block 333
  "$check_tool" compare "$work/linux/demo48.wav" "$work/windows/demo48.wav" exact || ok=1
  printf '\x20\x02\x01\x01' >"$work/linux/Halvorine_Data/halvorine.cfg"
  cp "$work/linux/Halvorine_Data/halvorine.cfg" "$work/windows/Halvorine_Data/"
  render_both demo2x --block 64
  "$check_tool" compare "$work/linux/demo2x.wav" "$work/windows/demo2x.wav" exact || ok=1
  rm -f "$work/linux/Halvorine_Data/halvorine.cfg" "$work/windows/Halvorine_Data/halvorine.cfg"
  return $ok
}
check "the demo at 48 kHz in blocks of 333, and oversampled, bit-identical too" demo_other_settings
# Null pointers and broken event lists, as a careless host sends them: the
# entry's mends hold in the DLL too, and what plays is the same.
malformed_host() {
  render_both malformed --malformed
  "$check_tool" compare "$work/linux/malformed.wav" "$work/windows/malformed.wav" exact
}
check "a careless host's calls: no crash, the same render" malformed_host
cache_untouched() { cmp "$work/linux/Halvorine_Data/halv_wt_cache.dat" "$work/windows/Halvorine_Data/halv_wt_cache.dat"; }
check "the DLL reads the Linux cache and leaves it as it is" cache_untouched

# Random programs reach the float functions that differ between the two C
# libraries (see the probe below): their renders are compared for the same
# length, the same level and no NaN on one side only, and counted as
# bit-identical or not.
"$check_tool" banks "$work/banks" 2 7
"$check_tool" banks "$work/banks" 2 11 plain
cp "$work/banks"/*.fxb "$work/linux/"
cp "$work/banks"/*.fxb "$work/windows/"
identical=0
total=0
random_renders() {
  local ok=0 b p line
  for b in 0 1; do
    for p in 0 1 2 3; do
      render_both "random$b-$p" --bank "random$b.fxb" --program "$p"
      line="$("$check_tool" compare "$work/linux/random$b-$p.wav" "$work/windows/random$b-$p.wav" level)" || ok=1
      echo "  bank $b program $p: $line"
      total=$((total + 1))
      case "$line" in identical*) identical=$((identical + 1)) ;; esac
    done
  done
  echo "  $identical of $total random-program renders bit-identical"
  return $ok
}
check "random programs through the DLL: same length and level as on Linux" random_renders
# The same programs with the eight-lane kernel forbidden: where the CPU has
# AVX2 the renders above came from it, and the four lanes must give the very
# same samples.
four_lanes_alike() {
  local ok=0 b p
  for b in 0 1; do
    for p in 0 1 2 3; do
      (cd "$work/windows" && HALVORINE_NO_AVX2=1 timeout 300 "$wine" halvorine_render.exe --plugin HalvorineDemo.dll \
        --bank "random$b.fxb" --program "$p" --out "random$b-$p-sse2.wav" >/dev/null 2>&1) || ok=1
      "$check_tool" compare "$work/windows/random$b-$p.wav" "$work/windows/random$b-$p-sse2.wav" exact >/dev/null || {
        echo "  bank $b program $p differs without AVX2"
        ok=1
      }
    done
  done
  return $ok
}
check "the same random programs without AVX2: bit-identical in the DLL" four_lanes_alike
# Without the folded distortion and the second LFO a program reaches none of
# the calls that differ sample by sample (the other distortions read the tanh
# table, which both builds fill alike): its render must be the Linux one, bit
# for bit.
plain_renders() {
  local ok=0 b p line
  for b in 0 1; do
    for p in 0 1 2 3; do
      render_both "plain$b-$p" --bank "plain$b.fxb" --program "$p"
      line="$("$check_tool" compare "$work/linux/plain$b-$p.wav" "$work/windows/plain$b-$p.wav" exact)" || ok=1
      echo "  bank $b program $p: $line"
    done
  done
  return $ok
}
check "random programs without folded distortion and second LFO: bit-identical" plain_renders

# --- The DLL alone: no cache, no display ----------------------------------------
# Without a display the build notice is skipped rather than left waiting for
# a click, and the DLL writes its own cache from the Windows runtime's sinf
# and cosf.
own_tables() {
  winrun "$work/windows-own" halvorine_render.exe --plugin HalvorineDemo.dll --info >/dev/null || return 1
  local own="$work/windows-own/Halvorine_Data/halv_wt_cache.dat"
  [ "$(stat -c %s "$own" 2>/dev/null || echo 0)" = 25174016 ] || return 1
  echo "  the DLL's own tables against the Linux ones:"
  "$check_tool" tables "$work/linux/Halvorine_Data/halv_wt_cache.dat" "$own"
}
check "the DLL builds and writes its tables headless, without waiting" own_tables
# The plug-in plays a cache only when every value is finite and within the
# bound its scaled build cannot exceed; the tables of both runtimes must stay
# inside it, or the DLL would build anew at every start.
own_tables_read_back() {
  local own="$work/windows-own/Halvorine_Data/halv_wt_cache.dat" before
  echo "  the Linux tables:"
  "$check_tool" bound "$work/linux/Halvorine_Data/halv_wt_cache.dat" || return 1
  echo "  the DLL's own tables:"
  "$check_tool" bound "$own" || return 1
  before="$(stat -c %i "$own")"
  winrun "$work/windows-own" halvorine_render.exe --plugin HalvorineDemo.dll --out demo.wav >/dev/null 2>&1 || return 1
  [ "$(stat -c %i "$own")" = "$before" ] || { echo "  the DLL rebuilt the cache it had written"; return 1; }
}
check "both runtimes' tables lie within the checked bound; the DLL reads back its own" own_tables_read_back
# A cache of the right size full of garbage would make every note NaN (which
# the render host refuses): the DLL builds instead, writes its tables over
# the garbage and plays as with its own cache.
garbage_cache() {
  local dir="$work/windows-garbage"
  mkdir -p "$dir/Halvorine_Data"
  cp "$dll" "$exe" "$dir/"
  head -c 25174016 /dev/zero | tr '\0' '\377' >"$dir/Halvorine_Data/halv_wt_cache.dat"
  winrun "$dir" halvorine_render.exe --plugin HalvorineDemo.dll --out demo.wav >/dev/null 2>&1 || return 1
  cmp "$work/windows-own/Halvorine_Data/halv_wt_cache.dat" "$dir/Halvorine_Data/halv_wt_cache.dat" || return 1
  "$check_tool" compare "$work/windows-own/demo.wav" "$dir/demo.wav" exact
}
check "a cache of garbage: the DLL rebuilds and rewrites it, and plays as with its own" garbage_cache
# A file where the data folder should be: the alert is skipped, not left open.
folder_is_file() {
  local dir="$work/windows-file"
  mkdir -p "$dir"
  cp "$dll" "$exe" "$dir/"
  echo "not a folder" >"$dir/Halvorine_Data"
  winrun "$dir" halvorine_render.exe --plugin HalvorineDemo.dll --out demo.wav >/dev/null 2>&1 && [ -s "$dir/demo.wav" ]
}
check "a file named like the data folder: no alert waits, the plug-in plays" folder_is_file

# A folder whose name is not ASCII, as under many a user's home: the data
# folder's path reaches Windows as UTF-16, so the DLL finds its bank and
# reads the cache instead of building its own.
unicode_folder() {
  local dir="$work/wïndows-ünicode"
  mkdir -p "$dir/Halvorine_Data"
  cp "$dll" "$exe" "$dir/"
  cp "$work/banks/random1.fxb" "$work/linux/Halvorine_Data/halv_wt_cache.dat" "$dir/Halvorine_Data/"
  winrun "$dir" halvorine_render.exe --plugin HalvorineDemo.dll --info | tr -d '\r' >"$dir/info.txt" || return 1
  grep -q "^program 5: Random 1-5$" "$dir/info.txt" || { echo "  the bank file in the data folder was not loaded"; return 1; }
  cmp "$work/linux/Halvorine_Data/halv_wt_cache.dat" "$dir/Halvorine_Data/halv_wt_cache.dat" || return 1
  [ -z "$(find "$dir/Halvorine_Data" -name '*.tmp*')" ]
}
check "a data folder under a non-ASCII path: bank listed and loaded, cache read" unicode_folder
# The settings file replaced whole at shut-down (a two-byte file comes back
# with four), and a temporary left by a writer that no longer runs removed at
# start-up, while a file of another name stays.
settings_replaced() {
  local dir="$work/windows-settings"
  mkdir -p "$dir/Halvorine_Data"
  cp "$dll" "$exe" "$dir/"
  cp "$work/linux/Halvorine_Data/halv_wt_cache.dat" "$dir/Halvorine_Data/"
  printf '\x10\x01' >"$dir/Halvorine_Data/halvorine.cfg"
  echo left >"$dir/Halvorine_Data/halvorine.cfg.tmp999999"
  echo kept >"$dir/Halvorine_Data/notes.txt.tmp999999"
  winrun "$dir" halvorine_render.exe --plugin HalvorineDemo.dll --info >/dev/null || return 1
  [ "$(od -An -tx1 "$dir/Halvorine_Data/halvorine.cfg" | tr -d ' \n')" = 10010001 ] || return 1
  [ ! -e "$dir/Halvorine_Data/halvorine.cfg.tmp999999" ] && [ -e "$dir/Halvorine_Data/notes.txt.tmp999999" ]
}
check "the settings file replaced whole, a dead writer's temporary removed" settings_replaced

# --- Which library functions differ -----------------------------------------------
probe() {
  (cd "$work/tools" && ./library_probe linux.bin) || return 1
  winrun "$work/tools" library_probe.exe windows.bin || return 1
  echo "  glibc against the mingw-w64 runtime, at the plug-in's arguments:"
  "$check_tool" values "$work/tools/linux.bin" "$work/tools/windows.bin"
}
check "the C library probe runs on both" probe

# --- The editor in a window of the Windows render host, drawn by wine into Xvfb
# One session serves the editor's checks: the host changes a parameter
# halfway through (its own screenshots before and after), and xdotool drags
# a knob in the wine window (screenshots of that window before and after).
# Wine reports no vertical blank, which the framework's repaints wait for.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && [ -x /usr/bin/import ] && [ -x /usr/bin/compare ]; then
  wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
  editor_dir="$work/windows"
  # LFO 2's rate (parameter 4) for the host's change; LFO 1's rate
  # (parameter 0), hit at 98,52, for the drag: 25 pixels up add 0.1.
  host_knob=24x24+85+113
  drag_knob=24x24+85+40
  cat >"$editor_dir/editor-session.sh" <<'SESSION'
wine="$1"
"$wine" halvorine_render.exe --plugin HalvorineDemo.dll --editor 5 --get-param 0 --get-param 4 \
  --editor-set-param 4=0.75 --editor-shot-before-set host-before.png --editor-shot editor.png >host.out 2>host.err &
hp=$!
win=
for i in $(seq 1 300); do
  win="$(xdotool search --name '^HalvorineDemo$' 2>/dev/null | head -n 1)"
  [ -n "$win" ] && break
  sleep 0.1
done
if [ -z "$win" ]; then echo "no editor window" >&2; wait $hp; exit 3; fi
# Until its first paint shows the knob.
for i in $(seq 1 30); do
  sleep 0.1
  import -window "$win" drag-before.png
  [ "$(/usr/bin/convert drag-before.png -crop 24x24+85+40 +repage -format '%k' info:)" -gt 8 ] && break
done
xdotool mousemove --window "$win" 98 52 mousedown 1; sleep 0.1
xdotool mousemove --window "$win" 98 40; sleep 0.1
xdotool mousemove --window "$win" 98 27; sleep 0.1
xdotool mouseup 1; sleep 0.4
import -window "$win" drag-after.png
wait $hp
SESSION
  rm -f "$editor_dir"/{editor,host-before,drag-before,drag-after}.png "$editor_dir"/host.{out,err}
  # The prefix's server was started without a display and would keep it.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  (cd "$editor_dir" && timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" bash editor-session.sh "$wine") \
    >"$editor_dir/editor-session.log" 2>&1 || true
  "$wineserver" -k 2>/dev/null || true
  editor_out="$(tr -d '\r' <"$editor_dir/host.out" 2>/dev/null || true)"
  # Pixels that differ between two screenshots inside a WxH+X+Y area.
  pixels_changed() { /usr/bin/compare -metric AE -extract "$3" "$1" "$2" null: 2>&1 | sed 's/[^0-9].*//'; }
  # A screenshot of the drawn editor, not of a window still black: the knob
  # area holds the many colours of the knob's picture.
  drawn() { [ "$(/usr/bin/convert "$1" -crop "$2" +repage -format '%k' info: 2>/dev/null || echo 0)" -gt 8 ]; }

  editor_window() {
    grep "^editor " <<<"$editor_out" | sed 's/^/  /'
    grep -q "^editor open: 890x400" <<<"$editor_out" && [ "$(stat -c %s "$editor_dir/editor.png" 2>/dev/null || echo 0)" -gt 10000 ]
  }
  check "the editor opens in a Win32 window under wine and is captured" editor_window
  host_change_shows() {
    local n
    grep -q "^editor: host set param 4 = 0.75$" <<<"$editor_out" || { echo "  the host did not set the parameter"; return 1; }
    drawn "$editor_dir/host-before.png" "$host_knob" || { echo "  the window was not drawn before the change"; return 1; }
    n="$(pixels_changed "$editor_dir/host-before.png" "$editor_dir/editor.png" "$host_knob")"
    echo "  $n pixels of the knob changed"
    [ "${n:-0}" -gt 0 ]
  }
  check "a host parameter change while the editor is open changes the window's pixels" host_change_shows
  drag_shows() {
    local n
    grep -q "^param 0 after the editor = 0.1" <<<"$editor_out" || {
      echo "  the drag did not reach the parameter: $(grep '^param 0 after' <<<"$editor_out")"
      sed 's/^/  /' "$editor_dir/editor-session.log" | head -n 5
      return 1
    }
    drawn "$editor_dir/drag-before.png" "$drag_knob" || { echo "  the window was not drawn before the drag"; return 1; }
    n="$(pixels_changed "$editor_dir/drag-before.png" "$editor_dir/drag-after.png" "$drag_knob")"
    echo "  $n pixels of the knob changed"
    [ "${n:-0}" -gt 0 ]
  }
  check "a drag in the wine window changes the knob's pixels" drag_shows
else
  echo "wine-test: the editor window was not tried, xvfb-run, xdotool or ImageMagick is not installed"
fi

echo "wine-test: $passed checks passed, $failed failed"
[ "$failed" -eq 0 ]
