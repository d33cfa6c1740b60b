#!/usr/bin/env bash
# Installs, builds and runs the demo: kelvane against the built-in simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if ./build/kelvane-sim demo --help >/dev/null 2>&1; then
  exec ./build/kelvane-sim demo "$@"
fi
echo "built: $(ls build | grep -E '^kelvane' | tr '\n' ' ')"
echo "the demo scenario is not part of this build yet; run ./build/kelvane-sim --help"
