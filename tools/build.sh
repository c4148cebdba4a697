#!/usr/bin/env bash
# Configures and builds into ./build (or $SORVI_BUILD_DIR). With
# SORVI_SANITIZE=1 the build is instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer (optimised, frame pointers kept, any undefined
# behaviour is fatal). Targets given as arguments are built alone, with what
# they need; none builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${SORVI_BUILD_DIR:-build}"
args=(-S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}")
if [ "${SORVI_SANITIZE:-0}" = 1 ]; then
  sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  args+=(-DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined")
  # Clang compiles this build about twice as fast as GCC. Sanitizer reports
  # need file:line only; line tables compile and link far faster than full
  # debug information.
  args+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG")
fi
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake "${args[@]}"
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" --parallel "${SORVI_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
