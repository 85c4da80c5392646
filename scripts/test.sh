#!/usr/bin/env bash
# Builds everything and runs every test, from three builds (CMakePresets.json,
# warnings as errors in each): the Release build (host code, both .efi
# images, PE checks, both images booted in OVMF and U-Boot under QEMU unless
# E2E_OVMF=OFF), a Debug build of the host code under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets built with clang.
#
# The real-firmware tests (label e2e) run one QEMU at a time, on one core,
# for about four minutes: they start in the background as soon as the
# images are built, beside the sanitizer and fuzz builds, and their log is
# printed when they end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
start=$(date +%s)
e2e="${E2E_OVMF:-ON}"
e2e_pid=""
stop_e2e() {
  if [ -n "$e2e_pid" ]; then kill -- -"$e2e_pid" 2>/dev/null || true; fi
}
trap stop_e2e EXIT

echo "== build (Release: host and firmware images)"
cmake --preset release -DE2E_OVMF="$e2e" >/dev/null
cmake --build build -j "$jobs"

if [ "$e2e" != "OFF" ]; then
  echo "== real-firmware tests (QEMU) started in the background; log in build/e2e-tests.log"
  setsid bash -c 'ctest --test-dir build -L e2e --output-on-failure > build/e2e-tests.log 2>&1; echo $? > build/e2e-tests.rc' &
  e2e_pid=$!
fi

echo "== tests"
ctest --test-dir build -j "$jobs" --output-on-failure -LE e2e

echo "== build (host, AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset asan >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE e2e

echo "== fuzz targets (clang, libFuzzer + ASan + UBSan), a short fixed run each"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure -L fuzz

if [ -n "$e2e_pid" ]; then
  echo "== real-firmware tests (QEMU)"
  wait "$e2e_pid" || true
  e2e_pid=""
  cat build/e2e-tests.log
  [ "$(cat build/e2e-tests.rc 2>/dev/null)" = "0" ] || { echo "== real-firmware tests failed"; exit 1; }
fi

echo "== all tests passed in $(( $(date +%s) - start )) s"
