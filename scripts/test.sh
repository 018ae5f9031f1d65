#!/usr/bin/env bash
# Installs what the tests need, checks the format, the include layers and the shell scripts,
# builds, and runs every test: the normal build (the fuzz corpora replayed among its tests), then
# the build with AddressSanitizer and UndefinedBehaviorSanitizer (TLMENU_SKIP_SANITIZERS=1 leaves
# that out), then each fuzz target for 15 seconds (TLMENU_SKIP_FUZZ=1 leaves that out), then the
# short form of the power-cut test (TLMENU_SKIP_POWER=1 leaves that out).
# Last, scripts/fresh-machine.sh runs the demo and these tests again on a fresh Debian 12, as a new
# user would (TLMENU_SKIP_FRESH_MACHINE=1 leaves that out; it skips itself without root).
# TLMENU_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
# libclang-rt-dev has the header with which the tests replay the fuzz corpora; ansible-core runs
# the playbook test of contrib/ansible.
packages=(cmake g++ make pkg-config libgtest-dev libvterm-dev nlohmann-json3-dev tmux clang-format-14
  bash-completion zsh python3 shellcheck libclang-rt-dev ansible-core)
# The fuzz targets themselves are built with clang.
[ "${TLMENU_SKIP_FUZZ:-0}" = 1 ] || packages+=(clang)
scripts/setup-packages.sh "${packages[@]}"
jobs="$(nproc)"
werror="-DTLMENU_WERROR=${TLMENU_WERROR:-OFF}"

# The code follows .clang-format, as Debian 12's clang-format 14 reads it.
find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
  xargs -0 clang-format-14 --dry-run -Werror
# Includes point down the layers, with no circle between folders or modules; the self-test first
# shows that the check still fails on each kind of fault.
scripts/check-layers.py --self-test
scripts/check-layers.py
# The shell scripts, the benchmarks' included, and the completion.
shellcheck scripts/*.sh bench/*.sh completion/tlmenu.bash

cmake --preset default "$werror"
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"
if [ "${TLMENU_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake --preset asan "$werror"
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs"
fi
if [ "${TLMENU_SKIP_FUZZ:-0}" != 1 ]; then
  cmake --preset fuzz "$werror"
  cmake --build --preset fuzz -j"$jobs"
  scripts/fuzz.sh 15
fi
# The power-cut test's short form: a few dozen crash points per file system in a Debian guest
# under qemu (scripts/power-cut.sh; it says why when no guest can run here).
if [ "${TLMENU_SKIP_POWER:-0}" != 1 ]; then
  scripts/power-cut.sh --short
fi
if [ "${TLMENU_SKIP_FRESH_MACHINE:-0}" != 1 ]; then
  scripts/fresh-machine.sh
fi
