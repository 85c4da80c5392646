#!/usr/bin/env bash
# Builds every build type with both host compilers, warnings as errors, in
# build-matrix/<compiler>-<type>/, and stops at the first that fails. The
# real-firmware tests are left out; the .efi images are built in each (with
# clang, whatever the host compiler).
#   ./scripts/build_matrix.sh                 # all eight
#   ./scripts/build_matrix.sh clang Release   # one
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

compilers=(gcc clang)
types=(Debug Release RelWithDebInfo MinSizeRel)
if [ $# -eq 2 ]; then compilers=("$1"); types=("$2"); fi

for compiler in "${compilers[@]}"; do
  case "$compiler" in
    gcc) cc=gcc; cxx=g++ ;;
    clang) cc=clang; cxx=clang++ ;;
    *) echo "unknown compiler $compiler (gcc or clang)"; exit 2 ;;
  esac
  for type in "${types[@]}"; do
    dir="build-matrix/$compiler-$type"
    echo "== $compiler $type"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DWARNINGS_AS_ERRORS=ON -DE2E_OVMF=OFF >/dev/null
    cmake --build "$dir"
  done
done
echo "== every build type built"
