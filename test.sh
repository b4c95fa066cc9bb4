#!/usr/bin/env bash
# Builds the project and runs the whole test suite.
#   ./test.sh [build-dir]
# CORVANE_WERROR=ON turns warnings into errors; CORVANE_SANITIZE=ON builds
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
dir=${1:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" -DCORVANE_SANITIZE="${CORVANE_SANITIZE:-OFF}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 300
