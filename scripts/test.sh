#!/usr/bin/env bash
# Builds everything from scratch and runs every test: the normal build
# (host code, both .efi images, PE checks, both images booted in OVMF and
# U-Boot under QEMU unless E2E_OVMF=OFF) and a build of the host code
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
start=$(date +%s)

echo "== build (host and firmware images)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DE2E_OVMF="${E2E_OVMF:-ON}" >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== build (host, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVBOARD_SANITIZE=ON -DBUILD_EFI_IMAGES=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE e2e

echo "== fuzz targets (clang, libFuzzer + ASan + UBSan), a short fixed run each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_FUZZ=ON \
  -DBUILD_EFI_IMAGES=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure -L fuzz

echo "== all tests passed in $(( $(date +%s) - start )) s"
