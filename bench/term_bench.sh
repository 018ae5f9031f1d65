#!/usr/bin/env bash
# The terminal figures (see bench/term_bench.cpp): idle CPU, bytes per highlight move and per
# full redraw, key-to-screen latency. Needs libvterm (Debian: libvterm-dev) and a built tlmenu.
#
#   bench/term_bench.sh            (TLMENU: the binary, default build/tlmenu)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(dirname "$HERE")
TLMENU=${TLMENU:-$REPO/build/tlmenu}
OUT=${TERM_BENCH_BINARY:-$REPO/build/term_bench}

if ! pkg-config --exists vterm; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get install -y -qq libvterm-dev >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq libvterm-dev >/dev/null 2>&1; }
  fi
  pkg-config --exists vterm || { echo "term_bench needs libvterm: apt-get install libvterm-dev" >&2; exit 1; }
fi
[ -x "$TLMENU" ] || { echo "build tlmenu first (cmake --build --preset default)" >&2; exit 1; }

# pkg-config's flags are words to split.
read -ra vterm_flags <<<"$(pkg-config --cflags --libs vterm)"
c++ -std=c++20 -O2 -I"$REPO/tests/pty" -I"$REPO/tests" -I"$REPO/tools" \
  -DTLMENU_BINARY="\"$TLMENU\"" \
  "$HERE/term_bench.cpp" "$REPO/tests/pty/pty_session.cpp" "$REPO/tests/support/fixture.cpp" "$REPO/tools/demo_data.cpp" \
  "${vterm_flags[@]}" -lutil -o "$OUT"
"$OUT" "$TLMENU"
