#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the release
# tree (unit tests, the real plug-in through the render host), the address and
# undefined-behaviour sanitizer tree, and the thread-sanitizer stress test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
jobs="$(nproc)"

"$here/scripts/build.sh" release
(cd "$here/build/release" && ctest --output-on-failure -j "$jobs")

# Sanitizer trees run the unit tests (the host_ tests drive a release-style
# binary through a child process and gain nothing from them).
"$here/scripts/build.sh" asan
(cd "$here/build/asan" && ASAN_OPTIONS=detect_leaks=0:detect_container_overflow=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

# The thread sanitizer tree runs what exercises several threads at once: the
# stress test and the bank-list, bank-load and file-operation tests.
"$here/scripts/build.sh" tsan core_stress_test core_datafolder_test core_programfiles_test
(cd "$here/build/tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" -R '^(Stress|DataFolderTest|ProgramFiles)\.')
