#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the release
# tree (unit tests, the real plug-in through the render host), the address and
# undefined-behaviour sanitizer tree, the thread-sanitizer stress test, and
# the Windows DLL under wine.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" --windows
jobs="$(nproc)"

"$here/scripts/build.sh" release
# The editor opens in a real X server (Xvfb) there: it must not be skipped.
(cd "$here/build/release" && HALVORINE_REQUIRE_XVFB=1 ctest --output-on-failure -j "$jobs")
# The engine tests and the allocation test once more with the voices on SSE2
# lanes only, as on a CPU without AVX2.
for t in "$here"/build/release/tests/engine_*_test "$here"/build/release/tests/core_realtime_test; do
  HALVORINE_NO_AVX2=1 "$t" --gtest_brief=1
done

# Sanitizer trees run the unit tests (the host_ tests drive a release-style
# binary through a child process and gain nothing from them).
"$here/scripts/build.sh" asan
(cd "$here/build/asan" && ASAN_OPTIONS=detect_leaks=0:detect_container_overflow=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")
# Opening and closing the editor leaves nothing behind: the leak checker on.
ASAN_OPTIONS=detect_leaks=1 "$here/build/asan/tests/editor_panel_test" --gtest_filter='EditorLifetime.*' --gtest_brief=1

# The thread sanitizer tree runs what exercises several threads at once: the
# stress tests (host and MIDI threads, editor commands) and the bank-list,
# bank-load and file-operation tests.
"$here/scripts/build.sh" tsan core_stress_test core_datafolder_test core_programfiles_test editor_stress_test
(cd "$here/build/tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" -R '^(Stress|DataFolderTest|ProgramFiles)\.')

# The 64-bit Windows DLL and its render host, cross-built with mingw-w64 and
# run under wine against the release tree's plug-in (skipped without wine64).
"$here/scripts/build.sh" windows
"$here/scripts/wine-test.sh" "$here/build/release" "$here/build/windows"
