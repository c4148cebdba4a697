#!/usr/bin/env bash
# Fresh machine to test results: installs dependencies, builds, and runs every
# test on a private D-Bus session and a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
build_dir="${SORVI_BUILD_DIR:-build}"
cd "$build_dir"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure --parallel "$(nproc)" --timeout 600
