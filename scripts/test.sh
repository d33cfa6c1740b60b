#!/usr/bin/env bash
# Installs, builds and runs every test (unit and whole-program) with ctest, but
# the week-long soak (label soak: `cd build && ctest -L soak` runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" -LE soak "$@"
