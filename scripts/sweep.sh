#!/usr/bin/env bash
# Full fault sweep.
#   scripts/sweep.sh         the host build under the sanitizers; writes docs/robustness.md
#   scripts/sweep.sh --efi   the shipped .efi images on the emulated processor (Release build,
#                            where the images are built); writes build/robustness-efi.md
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
if [ "${1:-}" = "--efi" ]; then
  cmake --preset release >/dev/null
  cmake --build build --target vboard_sweep BatteryGate_efi ChargerSetup_efi
  exec build/bin/vboard_sweep --efi build/efi --out build/robustness-efi.md
fi
cmake --preset asan >/dev/null
cmake --build build-asan --target vboard_sweep
exec build-asan/bin/vboard_sweep --out docs/robustness.md
