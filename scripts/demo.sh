#!/usr/bin/env bash
# Builds tlmenu without the tests (the release preset, into build-release/), makes a small demo
# collection and sound directory under build-release/demo when they are missing, and starts the
# menu on them. It installs only what the program's build needs: the tests' libraries are
# scripts/test.sh's business, and their build folder (build/) is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-packages.sh cmake g++ make nlohmann-json3-dev
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tlmenu tlmenu-data
build-release/tlmenu-data demo build-release/demo
export TIMBREX="$PWD/build-release/demo/timbrex" WAVEHOME="$PWD/build-release/demo/wavehome"
exec build-release/tlmenu "$@"
