#!/usr/bin/env bash
# Makes docs/screenshot.png: the main menu with the submenu of menu 0 open, on the demo collection,
# in a real terminal emulator (xterm, 80 x 25) under a virtual X server. Installs Xvfb, xterm,
# ImageMagick and xdotool when they are missing. Run it again after a change to the screens.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-packages.sh cmake g++ make nlohmann-json3-dev xvfb xterm imagemagick xdotool fonts-dejavu-core
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target tlmenu tlmenu-data >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh demo, so that a demo changed by hand under build-release/demo does not show.
build-release/tlmenu-data demo "$work/demo" >/dev/null

# Xvfb picks a free display and tells its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

xterm -geometry 80x25+0+0 -fa 'DejaVu Sans Mono' -fs 11 -u8 -b 0 \
  -e env LANG=C.UTF-8 TERM=xterm TIMBREX="$work/demo/timbrex" WAVEHOME="$work/demo/wavehome" \
  "$PWD/build-release/tlmenu" &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --class xterm | head -1)
xdotool windowfocus --sync "$window"
sleep 1
# Menu 0's key opens its submenu; Down highlights its second choice.
xdotool key --delay 200 0 Down
sleep 1
mkdir -p docs
import -window "$window" -strip "$work/shot.png"
# The picture has few colours: a palette keeps it small.
convert "$work/shot.png" -strip -colors 64 PNG8:docs/screenshot.png
xdotool key --delay 200 Escape Escape
size=$(stat -c %s docs/screenshot.png)
echo "docs/screenshot.png: $(identify -format '%wx%h' docs/screenshot.png), $size bytes"
if [ "$size" -ge 61440 ]; then
  echo "screenshot.sh: the picture is over 60 KB" >&2
  exit 1
fi
