#!/usr/bin/env bash
# Installs, builds and runs the demo: kelvane against the built-in simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The tool sits in build/ or, as CMake builds it, in build/src/sim/.
for tool in build/kelvane-sim build/src/sim/kelvane-sim; do
  if [ -x "$tool" ]; then exec "$tool" demo "$@"; fi
done
echo "kelvane-sim was not built; see the build output above" >&2
exit 1
