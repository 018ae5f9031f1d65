#!/usr/bin/env bash
# Times tlmenu's file work against the floor (bench/floor.c: bare system
# calls), rsync and a cp/mv shell loop, on made-up patch sets from
# tlmenu-data. See bench/README.md for what each figure means.
#
#   bench/run.sh [install] [check] [restore] [scale]   (default: all)
#
# Environment:
#   TLMENU            tlmenu binary        (default build/tlmenu)
#   TLMENU_DATA       tlmenu-data binary   (default build/tlmenu-data,
#                                           built here from tools/ if missing)
#   BENCH_WORK        scratch directory    (default ${TMPDIR:-/tmp}/tlmenu-bench;
#                                           put it on the file system to test)
#   BENCH_RUNS        runs per command at 256 patches   (default 10)
#   BENCH_RUNS_LARGE  runs per command at 4,096 patches (default 5)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(dirname "$HERE")
TLMENU=${TLMENU:-$REPO/build/tlmenu}
TLMENU_DATA=${TLMENU_DATA:-$REPO/build/tlmenu-data}
WORK=${BENCH_WORK:-${TMPDIR:-/tmp}/tlmenu-bench}
RUNS=${BENCH_RUNS:-10}
RUNS_LARGE=${BENCH_RUNS_LARGE:-5}
SMALL=256
LARGE=4096

case "$WORK" in
  *[[:space:]]*) echo "BENCH_WORK must not contain blanks: $WORK" >&2; exit 2 ;;
esac

SECTIONS=("$@")
[ ${#SECTIONS[@]} -gt 0 ] || SECTIONS=(install check restore scale)
Wanted() {
  local section
  for section in "${SECTIONS[@]}"; do [ "$section" = "$1" ] && return 0; done
  return 1
}

# --- tools ---------------------------------------------------------------

NeedTool() {  # NeedTool COMMAND DEBIAN-PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing $2 ..."
    apt-get install -y -qq "$2" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$2" >/dev/null 2>&1; } ||
      true
  fi
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "bench needs $1: install it (Debian: apt-get install $2) and run again" >&2
  exit 1
}
NeedTool hyperfine hyperfine
NeedTool rsync rsync
NeedTool cc gcc

# Sets and figures are made anew on every run, so a changed tlmenu-data or
# a tlmenu built since the last run never meets stale files.
rm -rf "$WORK/sets" "$WORK/json" "$WORK/run"
mkdir -p "$WORK/bin" "$WORK/json" "$WORK/sets"
FLOOR=$WORK/bin/floor
cc -O2 -o "$FLOOR" "$HERE/floor.c"

if [ ! -x "$TLMENU_DATA" ]; then
  NeedTool c++ g++
  echo "no $TLMENU_DATA: building one from tools/ into $WORK/bin"
  c++ -std=c++20 -O2 -o "$WORK/bin/tlmenu-data" \
    "$REPO/tools/make_demo.cpp" "$REPO/tools/demo_data.cpp"
  TLMENU_DATA=$WORK/bin/tlmenu-data
fi

HAVE_TLMENU=0
if [ -x "$TLMENU" ]; then
  HAVE_TLMENU=1
else
  echo "skipping the tlmenu figures: no $TLMENU (build it, or set TLMENU=...)"
fi

# --- patch sets ----------------------------------------------------------
# $WORK/sets/NAME/fresh      as tlmenu-data wrote it: nothing installed yet
# $WORK/sets/NAME/installed  the same after a first install (with backups),
#                            by tlmenu when it has one, else by the floor
# Every timed command runs on $WORK/run, recreated from one of these by the
# --prepare step, so each run starts from the same files.

RUN=$WORK/run

Snapshot() {  # what a command that only checks must leave untouched
  (cd "$1" && find . -printf '%p %s %T@ %i\n' | sort)
}

InstallWith() {  # InstallWith SET-DIR: first install with tlmenu or the floor
  if [ "$HAVE_TLMENU" = 1 ]; then
    TIMBREX=$1/coll WAVEHOME=$1 "$TLMENU" S </dev/null >/dev/null 2>&1 || true
    if "$FLOOR" check "$1/coll" "$1/midi" | grep -q ' differ 0$'; then
      return 0
    fi
    echo "warning: tlmenu S left patches uninstalled; using the floor's install" >&2
  fi
  "$FLOOR" install "$1/coll" "$1/midi" >/dev/null
}

MakeSet() {  # MakeSet NAME PATCHES [--lower]
  local set=$WORK/sets/$1
  [ -d "$set/installed" ] && return 0
  mkdir -p "$set"
  "$TLMENU_DATA" bench "$set/fresh" "$2" ${3:+"$3"}
  cp -a "$set/fresh" "$set/installed"
  InstallWith "$set/installed"
}

# hyperfine runs every command without a shell (-N), so the few
# milliseconds of the quick check are not lost in the shell's start-up;
# its default for the command's input and output is /dev/null, which is
# what makes tlmenu take its plain stream console and never wait for keys.
# Whatever needs a shell says so with sh -c (about a millisecond, next to
# the tens that rsync and the loop take). Each command is a string that
# eval runs the same way for the checks below.
Prepare() {  # the --prepare step for a set's state
  echo "sh -c 'rm -rf $RUN && cp -a $WORK/sets/$1/$2 $RUN && sync'"
}

TlmenuCommand() { echo "env TIMBREX=$RUN/coll WAVEHOME=$RUN $TLMENU $1"; }
RSYNC="sh -c 'rsync -t --existing --backup --backup-dir=backup $RUN/coll/*.pat $RUN/midi/'"
LOOP="sh -c 'for f in $RUN/coll/*.pat; do n=\${f##*/}; [ -e $RUN/midi/\$n ] || continue; [ -e $RUN/midi/backup/\$n ] || mv $RUN/midi/\$n $RUN/midi/backup/\$n; cp -p \$f $RUN/midi/\$n; done'"

# Each command is run once outside hyperfine and its result checked, so a
# figure is never printed for a command that did not do the work.
VerifyInstall() {  # VerifyInstall SET NAME COMMAND
  eval "$(Prepare "$1" fresh)"
  eval "$3" </dev/null >/dev/null 2>&1 || true
  local report
  report=$("$FLOOR" check "$RUN/coll" "$RUN/midi")
  local backups
  backups=$(find "$RUN/midi/backup" -name '*.pat' | wc -l)
  if ! echo "$report" | grep -q ' differ 0$' || [ "$backups" -eq 0 ]; then
    echo "warning: $2 did not install everything ($report, $backups backups)" >&2
    return 1
  fi
}

VerifyUntouched() {  # VerifyUntouched SET NAME COMMAND
  eval "$(Prepare "$1" installed)"
  local before after
  before=$(Snapshot "$RUN")
  eval "$3" </dev/null >/dev/null 2>&1 || true
  after=$(Snapshot "$RUN")
  if [ "$before" != "$after" ]; then
    echo "warning: $2 changed files although everything was installed" >&2
    return 1
  fi
}

VerifyRestore() {  # VerifyRestore SET NAME COMMAND
  eval "$(Prepare "$1" installed)"
  eval "$3" </dev/null >/dev/null 2>&1 || true
  local original restored
  original=$(cd "$WORK/sets/$1/fresh/midi" && find . -maxdepth 1 -name '*.pat' -exec cksum {} + | sort)
  restored=$(cd "$RUN/midi" && find . -maxdepth 1 -name '*.pat' -exec cksum {} + | sort)
  if [ "$original" != "$restored" ]; then
    echo "warning: $2 did not bring back every original patch" >&2
    return 1
  fi
}

# Bench LABEL SET STATE RUNS NAME COMMAND [NAME COMMAND ...]
Bench() {
  local label=$1 set=$2 state=$3 runs=$4
  shift 4
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    shift 2
  done
  echo
  echo "== $label"
  hyperfine -N --output=null --warmup 1 --runs "$runs" --prepare "$(Prepare "$set" "$state")" \
    --export-json "$WORK/json/$label.json" "${args[@]}" ||
    { echo "warning: hyperfine failed for $label" >&2; rm -f "$WORK/json/$label.json"; }
}

# Median in seconds of command NAME in hyperfine's JSON; empty when absent.
# Plain awk, so the bench needs no JSON tool: hyperfine writes one key per
# line, and each result's "command" comes before its "median".
Median() {  # Median LABEL NAME
  local file=$WORK/json/$1.json
  [ -f "$file" ] || return 0
  awk -v want="$2" '
    /"command":/ { line = $0; sub(/^[^:]*: *"/, "", line); sub(/",?[[:space:]]*$/, "", line); name = line }
    /"median":/ && name == want { value = $0; sub(/^[^:]*: */, "", value); sub(/,.*$/, "", value); print value; exit }
  ' "$file"
}

Ratio() {  # Ratio A B [SCALE-A SCALE-B]: A/SCALE-A over B/SCALE-B
  [ -n "$1" ] && [ -n "$2" ] || { echo "-"; return; }
  awk -v a="$1" -v b="$2" -v sa="${3:-1}" -v sb="${4:-1}" \
    'BEGIN { if (b <= 0) print "-"; else printf "%.2f\n", (a / sa) / (b / sb) }'
}

Millis() {
  [ -n "$1" ] || { echo "-"; return; }
  awk -v s="$1" 'BEGIN { printf "%.2f\n", s * 1000 }'
}

Goal() {  # Goal RATIO LIMIT: prints the verdict beside a figure
  [ "$1" = "-" ] && { echo "(goal <= $2: not measured)"; return; }
  awk -v r="$1" -v g="$2" 'BEGIN { printf "(goal <= %s: %s)\n", g, (r <= g ? "met" : "MISSED") }'
}

# --- (a) first install, 256 patches --------------------------------------
if Wanted install; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyInstall s$SMALL tlmenu "$(TlmenuCommand S)"; then
    cmds+=(tlmenu "$(TlmenuCommand S)")
  fi
  VerifyInstall s$SMALL floor "$FLOOR install $RUN/coll $RUN/midi" || true
  VerifyInstall s$SMALL rsync "$RSYNC" || true
  VerifyInstall s$SMALL loop "$LOOP" || true
  cmds+=(floor "$FLOOR install $RUN/coll $RUN/midi" rsync "$RSYNC" cp-loop "$LOOP")
  Bench install-$SMALL s$SMALL fresh "$RUNS" "${cmds[@]}"
fi

# --- (b) quick check when everything is installed ------------------------
if Wanted check; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyUntouched s$SMALL tlmenu "$(TlmenuCommand S)"; then
    cmds+=(tlmenu "$(TlmenuCommand S)")
  fi
  VerifyUntouched s$SMALL rsync "$RSYNC" || true
  cmds+=(floor "$FLOOR check $RUN/coll $RUN/midi" rsync "$RSYNC")
  Bench check-$SMALL s$SMALL installed "$RUNS" "${cmds[@]}"
fi

# --- (c) restore everything ----------------------------------------------
if Wanted restore; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyRestore s$SMALL tlmenu "$(TlmenuCommand R)"; then
    cmds+=(tlmenu "$(TlmenuCommand R)")
  fi
  VerifyRestore s$SMALL floor "$FLOOR restore $RUN/midi" || true
  cmds+=(floor "$FLOOR restore $RUN/midi")
  Bench restore-$SMALL s$SMALL installed "$RUNS" "${cmds[@]}"
fi

# --- (d) first install at 4,096 patches, then with lower-case names ------
# rsync and the loop match names exactly, so the lower-case set is timed
# for tlmenu and the floor (whose lookup tries the lower-case name) only.
if Wanted scale; then
  MakeSet s$LARGE $LARGE
  MakeSet lower$LARGE $LARGE --lower
  for set in s$LARGE lower$LARGE; do
    cmds=()
    if [ "$HAVE_TLMENU" = 1 ] && VerifyInstall $set tlmenu "$(TlmenuCommand S)"; then
      cmds+=(tlmenu "$(TlmenuCommand S)")
    fi
    VerifyInstall $set floor "$FLOOR install $RUN/coll $RUN/midi" || true
    cmds+=(floor "$FLOOR install $RUN/coll $RUN/midi")
    Bench install-$set $set fresh "$RUNS_LARGE" "${cmds[@]}"
  done
fi

# --- terminal figures ----------------------------------------------------
# Room for the screen benchmarks: idle CPU while the menu waits, bytes
# written per highlight move, key-to-screen latency. Each goes here as its
# own section with a Wanted name, its JSON in $WORK/json and its lines in
# the summary below.

rm -rf "$RUN"

# --- summary -------------------------------------------------------------
M() { Median "$1" "$2"; }
echo
echo "== summary (medians; ratios of medians)"
if Wanted install; then
  t=$(M install-$SMALL tlmenu) f=$(M install-$SMALL floor)
  r=$(M install-$SMALL rsync) l=$(M install-$SMALL cp-loop)
  echo "first install, $SMALL patches (ms): tlmenu $(Millis "$t")  floor $(Millis "$f")  rsync $(Millis "$r")  cp-loop $(Millis "$l")"
  x=$(Ratio "$t" "$f"); echo "  tlmenu/floor  $x  $(Goal "$x" 1.5)"
  x=$(Ratio "$t" "$r"); echo "  tlmenu/rsync  $x  $(Goal "$x" 0.5)"
  echo "  floor/rsync   $(Ratio "$f" "$r")   cp-loop/floor $(Ratio "$l" "$f")"
fi
if Wanted check; then
  t=$(M check-$SMALL tlmenu) f=$(M check-$SMALL floor) r=$(M check-$SMALL rsync)
  echo "quick check, all installed (ms): tlmenu $(Millis "$t")  floor $(Millis "$f")  rsync $(Millis "$r")"
  x=$(Ratio "$t" "$f"); echo "  tlmenu/floor  $x  $(Goal "$x" 3)"
  echo "  tlmenu/rsync  $(Ratio "$t" "$r")   floor/rsync $(Ratio "$f" "$r")"
fi
if Wanted restore; then
  t=$(M restore-$SMALL tlmenu) f=$(M restore-$SMALL floor)
  echo "restore (ms): tlmenu $(Millis "$t")  floor $(Millis "$f")"
  x=$(Ratio "$t" "$f"); echo "  tlmenu/floor  $x  $(Goal "$x" 1.5)"
fi
if Wanted scale; then
  t=$(M install-s$LARGE tlmenu) f=$(M install-s$LARGE floor)
  tl=$(M install-lower$LARGE tlmenu) fl=$(M install-lower$LARGE floor)
  ts=$(M install-$SMALL tlmenu) fs=$(M install-$SMALL floor)
  echo "first install, $LARGE patches (ms): tlmenu $(Millis "$t")  floor $(Millis "$f")"
  echo "  lower-case installed names (ms): tlmenu $(Millis "$tl")  floor $(Millis "$fl")"
  x=$(Ratio "$t" "$ts" $LARGE $SMALL); echo "  tlmenu per patch, $LARGE vs $SMALL  $x  $(Goal "$x" 1.2)"
  echo "  floor per patch, $LARGE vs $SMALL   $(Ratio "$f" "$fs" $LARGE $SMALL)"
  echo "  tlmenu/floor at $LARGE  $(Ratio "$t" "$f")   lower-case: $(Ratio "$tl" "$fl")"
  [ -n "$fs" ] || echo "  (the per-patch figures need the install section in the same run)"
fi
echo "JSON: $WORK/json"
