#!/usr/bin/env bash
# Full fault sweep under the sanitizers; writes docs/robustness.md.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset asan >/dev/null
cmake --build build-asan --target vboard_sweep
exec build-asan/bin/vboard_sweep --out docs/robustness.md
