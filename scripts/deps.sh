#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
set -euo pipefail

# chromium: the report's browser test; gdb: the debugging-session test.
packages=(cmake ninja-build g++ clang lld llvm libgtest-dev libpng-dev nlohmann-json3-dev libcli11-dev python3
  python3-matplotlib sigrok-cli clang-tidy sbsigntool openssl chromium gdb pkg-config libunicorn-dev
  libcapstone-dev)
if [ "${E2E_OVMF:-ON}" != "OFF" ]; then
  packages+=(qemu-system-x86 ovmf u-boot-qemu)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || true
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
