#!/usr/bin/env bash
# Fails when a C++ file does not follow the checked-in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed (tools/install-deps.sh)"; exit 1; }
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "format: all files follow .clang-format"
