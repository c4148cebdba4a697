#!/usr/bin/env bash
# Fresh machine to running application: installs dependencies, builds the
# application alone (no tests, fuzz targets or benchmarks), starts Sorvi.
# Without a display it runs under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh sorvi
app="${SORVI_BUILD_DIR:-build}/src/App/sorvi"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
