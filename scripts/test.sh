#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the normal build, then the build with
# AddressSanitizer and UndefinedBehaviorSanitizer (TLMENU_SKIP_SANITIZERS=1 leaves that out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-packages.sh cmake g++ make pkg-config libgtest-dev libvterm-dev tmux
jobs="$(nproc)"
cmake --preset default
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
if [ "${TLMENU_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake --preset asan
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs"
fi
