#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test in the dev build.
# MERIVANE_PRESETS="dev asan tsan" runs the suite again under AddressSanitizer+UBSan and
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

presets=${MERIVANE_PRESETS:-dev}
jobs=$(nproc)
for preset in $presets; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
