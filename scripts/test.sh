#!/usr/bin/env bash
# Installs, builds and runs every test (unit and whole-program, the week-long
# soak among them) with ctest. Extra arguments go to ctest (`-LE soak` leaves
# the week out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
