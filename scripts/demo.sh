#!/usr/bin/env bash
# Builds tlmenu, makes a small demo collection and sound directory under build/demo when they are
# missing, and starts the menu on them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-packages.sh cmake g++ make nlohmann-json3-dev
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target tlmenu tlmenu-data
build/tlmenu-data demo build/demo
export TIMBREX="$PWD/build/demo/timbrex" WAVEHOME="$PWD/build/demo/wavehome"
exec build/tlmenu "$@"
