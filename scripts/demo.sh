#!/usr/bin/env bash
# Builds what is needed and boots both driver images on the virtual board.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset demo >/dev/null
cmake --build build --target vboard BatteryGate ChargerSetup BatteryGate_efi ChargerSetup_efi >/dev/null
exec build/bin/vboard demo --out "${1:-vboard-demo}" --vcd
