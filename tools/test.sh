#!/usr/bin/env bash
# Fresh machine to test results: installs dependencies, builds once with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize (or
# $SORVI_BUILD_DIR), and runs every test there on a private D-Bus session and
# a virtual display; any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
export SORVI_BUILD_DIR="${SORVI_BUILD_DIR:-build-sanitize}"
SORVI_SANITIZE=1 bash tools/build.sh
cd "$SORVI_BUILD_DIR"
# Leak checking is off: Qt keeps process-lifetime singletons.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 900
