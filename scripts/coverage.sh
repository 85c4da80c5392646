#!/usr/bin/env bash
# Which lines and branches of the driver code the fast tests run: builds the
# host code with GCC's coverage instrumentation in build-coverage/ (Debug, no
# .efi images), runs every test but the real-firmware and fuzz ones, and
# writes an HTML report of the driver modules to
# build-coverage/coverage/index.html, with a summary on standard output.
# A report to read, not a figure to reach: nothing checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
# The report tool, for this script only.
if ! command -v gcovr >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends gcovr
fi

build=build-coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DBUILD_EFI_IMAGES=OFF -DE2E_OVMF=OFF -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS="--coverage" -DCMAKE_C_FLAGS="--coverage" -DCMAKE_EXE_LINKER_FLAGS="--coverage" \
  -DCMAKE_SHARED_LINKER_FLAGS="--coverage" -DCMAKE_MODULE_LINKER_FLAGS="--coverage" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Counts from an earlier run would add up with this one's.
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -j "$(nproc)" -LE 'e2e|fuzz' --output-on-failure

# The driver modules and the image configurations; the board, the tools and
# the tests are left out.
mkdir -p "$build/coverage"
gcovr --root . --object-directory "$build" \
  --filter '(shell|hw|print|pmic|battery_gate|charger_setup|images)/' \
  --html-details "$build/coverage/index.html" --html-title "Driver code run by the fast tests" \
  --print-summary
echo "report: $build/coverage/index.html"
