#!/usr/bin/env bash
# Times tlmenu's file work against two floors (bench/floor.c: the safe
# minimum and the bare, unsafe minimum of the same job), rsync and a cp/mv
# shell loop, on made-up patch sets from tlmenu-data, and counts its system
# calls per patch. See bench/README.md for what each figure means.
#
#   bench/run.sh [install] [empty] [check] [restore] [look] [scale] [calls] [history] [fs]
#                                                              (default: all)
#
# Environment:
#   TLMENU            tlmenu binary        (default build-release/tlmenu,
#                                           else build/tlmenu)
#   TLMENU_DATA       tlmenu-data binary   (default the one beside it,
#                                           built here from tools/ if missing)
#   BENCH_WORK        scratch directory    (default ${TMPDIR:-/tmp}/tlmenu-bench;
#                                           put it on the file system to test)
#   BENCH_RUNS        interleaved runs per command, 256-patch sets (default 15)
#   BENCH_RUNS_LARGE  interleaved runs per command, 4,096-patch sets (default 15)
#   BENCH_REPEATS     times the whole comparison is made (default 3)
#   TLMENU_BEFORE     a second tlmenu binary, timed beside TLMENU in the install,
#                     empty and fs sections (an older build, to measure a change)
#   BENCH_FS          the file systems of the fs section (default
#                     "ext4 ext4-nojournal xfs btrfs"; tmpfs may be named too)
#   BENCH_FS_CASES    the fs section's cases (default "install restore check
#                     calls": first install, restore all, the quick check,
#                     and the system calls per patch of R and the quick check)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(dirname "$HERE")
# The demo's build (the release preset) or the tests' (default): the same program, the same flags.
BUILT=$REPO/build-release
[ -x "$BUILT/tlmenu" ] || [ ! -x "$REPO/build/tlmenu" ] || BUILT=$REPO/build
TLMENU=${TLMENU:-$BUILT/tlmenu}
TLMENU_DATA=${TLMENU_DATA:-$BUILT/tlmenu-data}
TLMENU_BEFORE=${TLMENU_BEFORE:-}
WORK=${BENCH_WORK:-${TMPDIR:-/tmp}/tlmenu-bench}
RUNS=${BENCH_RUNS:-15}
RUNS_LARGE=${BENCH_RUNS_LARGE:-15}
REPEATS=${BENCH_REPEATS:-3}
SMALL=256
LARGE=4096

case "$WORK" in
  *[[:space:]]*) echo "BENCH_WORK must not contain blanks: $WORK" >&2; exit 2 ;;
esac

SECTIONS=("$@")
[ ${#SECTIONS[@]} -gt 0 ] || SECTIONS=(install empty check restore look scale calls history fs)
read -r -a FILE_SYSTEMS <<<"${BENCH_FS:-ext4 ext4-nojournal xfs btrfs}"
for fs in "${FILE_SYSTEMS[@]}"; do
  case "$fs" in
    ext4 | ext4-nojournal | xfs | btrfs | tmpfs) ;;
    *) echo "BENCH_FS: $fs is none of ext4 ext4-nojournal xfs btrfs tmpfs" >&2; exit 2 ;;
  esac
done
FS_CASES=${BENCH_FS_CASES:-install restore check calls}
Wanted() {
  local section
  for section in "${SECTIONS[@]}"; do [ "$section" = "$1" ] && return 0; done
  return 1
}

# --- tools ---------------------------------------------------------------

IsRoot() { [ "$(id -u)" -eq 0 ]; }

TryInstall() {  # TryInstall COMMAND DEBIAN-PACKAGE: installs it when root
  command -v "$1" >/dev/null 2>&1 && return 0
  if IsRoot && command -v apt-get >/dev/null 2>&1; then
    echo "installing $2 ..."
    apt-get install -y -qq "$2" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$2" >/dev/null 2>&1; } ||
      true
  fi
  command -v "$1" >/dev/null 2>&1
}
NeedTool() {  # NeedTool COMMAND DEBIAN-PACKAGE
  TryInstall "$1" "$2" && return 0
  echo "bench needs $1: install it (Debian: apt-get install $2) and run again" >&2
  exit 1
}
NeedTool rsync rsync
NeedTool cc gcc

# Sets and figures are made anew on every run, so a changed tlmenu-data or
# a tlmenu built since the last run never meets stale files.
rm -rf "$WORK/sets" "$WORK/times" "$WORK/run"
mkdir -p "$WORK/bin" "$WORK/times" "$WORK/sets"
FLOOR=$WORK/bin/floor
STOPWATCH=$WORK/bin/stopwatch
cc -O2 -o "$FLOOR" "$HERE/floor.c"
cc -O2 -o "$STOPWATCH" "$HERE/stopwatch.c"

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
# What restore all starts from: the set installed by tlmenu in the working
# copy (see Prepare), or without tlmenu a copy of the floor's install.
RESTORE_STATE=installed
[ "$HAVE_TLMENU" = 1 ] && RESTORE_STATE=recorded

# --- patch sets ----------------------------------------------------------
# $SETS/NAME/fresh      as tlmenu-data wrote it: nothing installed yet
# $SETS/NAME/installed  the same after a first install (with backups),
#                       by tlmenu when it has one, else by the floor
# Every timed command runs on $RUN, recreated from one of these by the
# prepare step, so each run starts from the same files. The fs section
# points SETS and RUN at a mounted image.

SETS=$WORK/sets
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
  local set=$SETS/$1
  [ -d "$set/installed" ] && return 0
  mkdir -p "$set"
  "$TLMENU_DATA" bench "$set/fresh" "$2" ${3:+"$3"}
  cp -a "$set/fresh" "$set/installed"
  InstallWith "$set/installed"
}

# $SETS/NAME/changed: the installed set with every numbered patch edited by
# hand since (a byte more, a later stamp), so that S replaces each one
# while its backup already holds the original, and the history keeps it.
MakeChanged() {  # MakeChanged NAME
  local set=$SETS/$1 f
  [ -d "$set/changed" ] && return 0
  cp -a "$set/installed" "$set/changed"
  for f in "$set/changed/midi"/PATCH*.pat; do
    printf 'x' >>"$f"
  done
  touch -d '2026-01-02 03:04:05' "$set/changed/midi"/PATCH*.pat
}

# The one prepare step every command of every section gets: remove the
# working copy, copy the set afresh with cp -a, and sync, so that no run
# meets the writeback of the one before. STATE "recorded" is the fresh set
# installed by tlmenu S in the working copy itself: a copy made by cp -a
# holds other inodes than the history's record of the install names, so R
# would take every installed patch for one that no record holds and keep
# it; after an S on the same files (what a user's R meets) it keeps none.
Prepare() {  # Prepare SET STATE
  if [ "$2" = recorded ]; then
    rm -rf "$RUN" && cp -a "$SETS/$1/fresh" "$RUN" &&
      { TIMBREX=$RUN/coll WAVEHOME=$RUN "$TLMENU" S </dev/null >/dev/null 2>&1 || true; } && sync
    return
  fi
  rm -rf "$RUN" && cp -a "$SETS/$1/$2" "$RUN" && sync
}

# Commands are strings run with eval. The stopwatch gives tlmenu its
# environment itself and runs every command with standard input and output
# on /dev/null, so tlmenu takes its plain stream console and never waits
# for keys; rsync and the loop need a shell (sh -c, about a millisecond
# beside the tens they take).
TlmenuCommand() { echo "TIMBREX=$RUN/coll WAVEHOME=$RUN ${2:-$TLMENU} $1"; }
RsyncCommand() { echo "sh -c 'rsync -t --existing --backup --backup-dir=backup $RUN/coll/*.pat $RUN/midi/'"; }
LoopCommand() { echo "sh -c 'for f in $RUN/coll/*.pat; do n=\${f##*/}; [ -e $RUN/midi/\$n ] || continue; [ -e $RUN/midi/backup/\$n ] || mv $RUN/midi/\$n $RUN/midi/backup/\$n; cp -p \$f $RUN/midi/\$n; done'"; }

# Each command is run once before timing and its result checked, so a
# figure is never printed for a command that did not do the work.
VerifyInstall() {  # VerifyInstall SET NAME COMMAND
  Prepare "$1" fresh
  eval "$3" </dev/null >/dev/null 2>&1 || true
  local report backups
  report=$("$FLOOR" check "$RUN/coll" "$RUN/midi")
  backups=$(find "$RUN/midi/backup" -name '*.pat' | wc -l)
  if ! echo "$report" | grep -q ' differ 0$' || [ "$backups" -eq 0 ]; then
    echo "warning: $2 did not install everything ($report, $backups backups)" >&2
    return 1
  fi
}

VerifyUntouched() {  # VerifyUntouched SET NAME COMMAND
  Prepare "$1" installed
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
  Prepare "$1" "$RESTORE_STATE"
  eval "$3" </dev/null >/dev/null 2>&1 || true
  local original restored
  original=$(cd "$SETS/$1/fresh/midi" && find . -maxdepth 1 -name '*.pat' -exec cksum {} + | sort)
  restored=$(cd "$RUN/midi" && find . -maxdepth 1 -name '*.pat' -exec cksum {} + | sort)
  if [ "$original" != "$restored" ]; then
    echo "warning: $2 did not bring back every original patch" >&2
    return 1
  fi
}

# Compare LABEL RUNS NAME SET STATE COMMAND [NAME SET STATE COMMAND ...]
# Interleaved: each round runs every command once, in turn, each after the
# prepare step of its own set; the whole comparison is made BENCH_REPEATS
# times. Times and peak sizes go to $WORK/times/LABEL.REPEAT.NAME.
Compare() {
  local label=$1 runs=$2
  shift 2
  local entries=("$@") repeat round i
  echo
  echo "== $label ($runs interleaved runs per command, $REPEATS repeats)"
  for ((repeat = 1; repeat <= REPEATS; repeat++)); do
    for ((i = 0; i < ${#entries[@]}; i += 4)); do
      : >"$WORK/times/$label.$repeat.${entries[i]}"
    done
    for ((round = 1; round <= runs; round++)); do
      for ((i = 0; i < ${#entries[@]}; i += 4)); do
        Prepare "${entries[i + 1]}" "${entries[i + 2]}"
        eval "$STOPWATCH ${entries[i + 3]}" >>"$WORK/times/$label.$repeat.${entries[i]}" || true
      done
    done
    for ((i = 0; i < ${#entries[@]}; i += 4)); do
      printf '  repeat %d  %-14s median %s ms\n' "$repeat" "${entries[i]}" \
        "$(Millis "$(Median "$label" "$repeat" "${entries[i]}")")"
    done
  done
}

Median() {  # Median LABEL REPEAT NAME: seconds; empty when not timed
  local file=$WORK/times/$1.$2.$3
  [ -s "$file" ] || return 0
  sort -n -k1,1 "$file" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

PeakKb() {  # PeakKb LABEL NAME: the largest resident size over every run
  cat "$WORK/times/$1".*."$2" 2>/dev/null | awk '$2 > m { m = $2 } END { if (m) print m }'
}

Millis() {
  [ -n "$1" ] || { echo "-"; return; }
  awk -v s="$1" 'BEGIN { printf "%.2f\n", s * 1000 }'
}

Ratio() {  # Ratio A B [SCALE-A SCALE-B]: A/SCALE-A over B/SCALE-B
  if [ -z "$1" ] || [ -z "$2" ]; then
    echo "-"
    return
  fi
  awk -v a="$1" -v b="$2" -v sa="${3:-1}" -v sb="${4:-1}" \
    'BEGIN { if (b <= 0) print "-"; else printf "%.3f\n", (a / sa) / (b / sb) }'
}

# RatioLine TEXT GOAL LABEL-A NAME-A LABEL-B NAME-B [SCALE-A SCALE-B]: the
# ratio of medians in each repeat, and the goal judged by their median.
RatioLine() {
  local text=$1 goal=$2 la=$3 na=$4 lb=$5 nb=$6 sa=${7:-1} sb=${8:-1} repeat all=()
  for ((repeat = 1; repeat <= REPEATS; repeat++)); do
    all+=("$(Ratio "$(Median "$la" "$repeat" "$na")" "$(Median "$lb" "$repeat" "$nb")" "$sa" "$sb")")
  done
  local middle
  middle=$(printf '%s\n' "${all[@]}" | { grep -v '^-$' || true; } | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  local verdict=""
  if [ -n "$goal" ]; then
    if [ "$middle" = "-" ]; then
      verdict="(goal <= $goal: not measured)"
    else
      verdict=$(awk -v r="$middle" -v g="$goal" 'BEGIN { printf "(goal <= %s: %s)", g, (r <= g ? "met" : "MISSED") }')
    fi
  fi
  printf '  %-34s %s  [%s]  %s\n' "$text" "$middle" "${all[*]}" "$verdict"
}

MedianMs() {  # MedianMs LABEL NAME: the median of the repeats' medians, in ms
  local repeat values=()
  for ((repeat = 1; repeat <= REPEATS; repeat++)); do
    values+=("$(Median "$1" "$repeat" "$2")")
  done
  Millis "$(printf '%s\n' "${values[@]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')"
}

# --- (a) first install, 256 patches --------------------------------------
if Wanted install; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyInstall s$SMALL tlmenu "$(TlmenuCommand S)"; then
    cmds+=(tlmenu "s$SMALL" fresh "$(TlmenuCommand S)")
  fi
  if [ -n "$TLMENU_BEFORE" ] && VerifyInstall s$SMALL before "$(TlmenuCommand S "$TLMENU_BEFORE")"; then
    cmds+=(before "s$SMALL" fresh "$(TlmenuCommand S "$TLMENU_BEFORE")")
  fi
  VerifyInstall s$SMALL floor "$FLOOR install $RUN/coll $RUN/midi" || true
  VerifyInstall s$SMALL bare "$FLOOR bare install $RUN/coll $RUN/midi" || true
  VerifyInstall s$SMALL rsync "$(RsyncCommand)" || true
  VerifyInstall s$SMALL loop "$(LoopCommand)" || true
  cmds+=(floor "s$SMALL" fresh "$FLOOR install $RUN/coll $RUN/midi"
    bare "s$SMALL" fresh "$FLOOR bare install $RUN/coll $RUN/midi"
    rsync "s$SMALL" fresh "$(RsyncCommand)" cp-loop "s$SMALL" fresh "$(LoopCommand)")
  Compare install-$SMALL "$RUNS" "${cmds[@]}"
fi

# --- (a2) a run with nothing to do ---------------------------------------
# What every run costs before its first patch: start-up, the menus' titles,
# the lock, the listings. The set is tlmenu-data's with no numbered patches:
# 16 collection patches without an installed namesake, 16 installed patches
# without a collection one, and the 27 Inifiles. The floor's run over the
# same set is the bare minimum of the job: list the collection and look for
# each namesake.
if Wanted empty; then
  MakeSet nothing 0
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyUntouched nothing tlmenu "$(TlmenuCommand S)"; then
    cmds+=(tlmenu nothing installed "$(TlmenuCommand S)")
  fi
  if [ -n "$TLMENU_BEFORE" ] && VerifyUntouched nothing before "$(TlmenuCommand S "$TLMENU_BEFORE")"; then
    cmds+=(before nothing installed "$(TlmenuCommand S "$TLMENU_BEFORE")")
  fi
  cmds+=(bare nothing installed "$FLOOR bare install $RUN/coll $RUN/midi")
  Compare empty "$RUNS" "${cmds[@]}"
fi

# --- (b) quick check when everything is installed ------------------------
if Wanted check; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyUntouched s$SMALL tlmenu "$(TlmenuCommand S)"; then
    cmds+=(tlmenu "s$SMALL" installed "$(TlmenuCommand S)")
  fi
  VerifyUntouched s$SMALL rsync "$(RsyncCommand)" || true
  cmds+=(floor "s$SMALL" installed "$FLOOR check $RUN/coll $RUN/midi"
    bare "s$SMALL" installed "$FLOOR bare check $RUN/coll $RUN/midi"
    rsync "s$SMALL" installed "$(RsyncCommand)")
  Compare check-$SMALL "$RUNS" "${cmds[@]}"
fi

# --- (c) restore everything ----------------------------------------------
if Wanted restore; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ] && VerifyRestore s$SMALL tlmenu "$(TlmenuCommand R)"; then
    cmds+=(tlmenu "s$SMALL" "$RESTORE_STATE" "$(TlmenuCommand R)")
  fi
  VerifyRestore s$SMALL floor "$FLOOR restore $RUN/midi" || true
  cmds+=(floor "s$SMALL" "$RESTORE_STATE" "$FLOOR restore $RUN/midi"
    bare "s$SMALL" "$RESTORE_STATE" "$FLOOR bare restore $RUN/midi")
  Compare restore-$SMALL "$RUNS" "${cmds[@]}"
fi

# --- (c2) the forms that only look, when everything is installed --------
# --status reads every installed patch and the collection patch of the same
# size, so its floor is one process that reads those pairs once (cat);
# --check reads every Inifile and looks every named patch up, against the
# quick check of S, which looks at every patch too.
if Wanted look; then
  MakeSet s$SMALL $SMALL
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ]; then
    VerifyUntouched s$SMALL "tlmenu --status" "$(TlmenuCommand --status)" &&
      cmds+=(status "s$SMALL" installed "$(TlmenuCommand --status)")
    VerifyUntouched s$SMALL "tlmenu --check" "$(TlmenuCommand --check)" &&
      cmds+=(check "s$SMALL" installed "$(TlmenuCommand --check)")
    cmds+=(quick-S "s$SMALL" installed "$(TlmenuCommand S)")
  fi
  cmds+=(cat-pairs "s$SMALL" installed "sh -c 'cat $RUN/midi/PATCH*.pat $RUN/coll/PATCH*.pat >/dev/null'")
  Compare look-$SMALL "$RUNS" "${cmds[@]}"
fi

# --- (d) cost per patch: 4,096 against 256, also with lower-case names ---
# rsync and the loop match names exactly, so the lower-case sets are timed
# for tlmenu and the floors (whose lookup tries the lower-case name) only.
if Wanted scale; then
  MakeSet s$SMALL $SMALL
  MakeSet lower$SMALL $SMALL --lower
  MakeSet s$LARGE $LARGE
  MakeSet lower$LARGE $LARGE --lower
  cmds=()
  if [ "$HAVE_TLMENU" = 1 ]; then
    for set in s$SMALL lower$SMALL s$LARGE lower$LARGE; do
      VerifyInstall "$set" "tlmenu on $set" "$(TlmenuCommand S)" &&
        cmds+=("tlmenu-$set" "$set" fresh "$(TlmenuCommand S)")
    done
  fi
  for set in s$LARGE lower$LARGE; do
    cmds+=("floor-$set" "$set" fresh "$FLOOR install $RUN/coll $RUN/midi"
      "bare-$set" "$set" fresh "$FLOOR bare install $RUN/coll $RUN/midi")
  done
  Compare scale "$RUNS_LARGE" "${cmds[@]}"
fi

# --- (e) system calls per patch ------------------------------------------
# strace -c -f counts every call of a run; the same command on a collection
# and sound directory with no patches at all is taken off, and the rest is
# divided by the patches the run worked on.
CALLS=()
CountCalls() {  # CountCalls SET STATE COMMAND: the calls of one run
  if [ "$1" = empty ]; then
    rm -rf "$RUN" && mkdir -p "$RUN/coll" "$RUN/midi/backup"
  else
    Prepare "$1" "$2"
  fi
  # env gives tlmenu its environment here; its own calls are in both runs and drop out.
  eval "strace -c -f -o $WORK/strace.txt env $3" </dev/null >/dev/null 2>&1 || true
  awk '$NF == "total" { print $4 }' "$WORK/strace.txt"
}
PerPatch() {  # PerPatch TOTAL EMPTY
  awk -v t="$1" -v e="$2" -v n=$SMALL 'BEGIN { printf "%.1f\n", (t - e) / n }'
}
# strace's table per call of the same run, net of the empty one: which
# calls a patch costs.
CallTable() {  # CallTable FILE-OF-SET FILE-OF-EMPTY
  awk -v n=$SMALL 'FNR == 1 { f++ }
    /^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+/ && $NF != "total" { if (f == 1) set[$NF] = $4; else empty[$NF] = $4 }
    END { for (k in set) { v = (set[k] - empty[k]) / n; if (v >= 0.05) printf "%s %.2f\n", k, v } }' "$1" "$2" |
    sort -k2,2 -n -r | awk '{ printf "%s%s %s", (NR > 1 ? ", " : "    "), $1, $2 } END { print "" }'
}
if Wanted calls; then
  if TryInstall strace strace; then
    MakeSet s$SMALL $SMALL
    echo
    echo "== system calls per patch ($SMALL patches, net of a run over no patches)"
    for job in "S fresh" "S installed" "R $RESTORE_STATE"; do
      read -r command state <<<"$job"
      [ "$HAVE_TLMENU" = 1 ] || break
      empty=$(CountCalls empty - "$(TlmenuCommand "$command")")
      cp "$WORK/strace.txt" "$WORK/strace-empty.txt"
      total=$(CountCalls s$SMALL "$state" "$(TlmenuCommand "$command")")
      what="tlmenu $command"
      [ "$job" = "S fresh" ] && what="tlmenu S (first install)"
      [ "$job" = "S installed" ] && what="tlmenu S (quick check)"
      [ "$job" = "R $RESTORE_STATE" ] && what="tlmenu R (restore all)"
      per=$(PerPatch "$total" "$empty")
      CALLS+=("$what: $per")
      echo "  $what: $per per patch ($total calls, $empty with no patches)"
      CallTable "$WORK/strace.txt" "$WORK/strace-empty.txt"
    done
    for job in "install fresh" "check installed" "restore $RESTORE_STATE"; do
      read -r command state <<<"$job"
      args="$RUN/coll $RUN/midi"
      [ "$command" = restore ] && args="$RUN/midi"
      empty=$(CountCalls empty - "$FLOOR bare $command $args")
      total=$(CountCalls s$SMALL "$state" "$FLOOR bare $command $args")
      echo "  floor bare $command: $(PerPatch "$total" "$empty") per patch"
    done
  else
    echo "skipping the system call counts: no strace (apt-get install strace)"
  fi
fi

# --- (e2) the history of replaced versions ------------------------------
# S over 256 patches edited by hand since their install keeps each edit in
# the history (a hard link) before it replaces it; the same run with the
# history off (TLMENU_HISTORY=0), side by side. Then a first install's
# calls with and without it: one record, and no flush of its own beyond
# the batches' phases.
HISTORY_CALLS=()
VerifyChanged() {  # VerifyChanged NAME COMMAND KEPT: all reinstalled, KEPT versions in the history
  Prepare s$SMALL changed
  local report kept before
  before=$(find "$RUN/midi/backup/history" -name '*.pat' 2>/dev/null | wc -l)
  eval "$2" </dev/null >/dev/null 2>&1 || true
  report=$("$FLOOR" check "$RUN/coll" "$RUN/midi")
  kept=$(($(find "$RUN/midi/backup/history" -name '*.pat' 2>/dev/null | wc -l) - before))
  if ! echo "$report" | grep -q ' differ 0$' || [ "$kept" -ne "$3" ]; then
    echo "warning: $1 did not reinstall every patch or keep $3 versions ($report, $kept kept)" >&2
    return 1
  fi
}
FlushCount() {  # FlushCount STRACE-FILE: fsync, fdatasync and syncfs calls
  awk '$NF == "fsync" || $NF == "fdatasync" || $NF == "syncfs" { printf "%s%s %s", (n++ ? ", " : ""), $NF, $4 } END { if (!n) printf "none" }' "$1"
}
CallCount() {  # CallCount STRACE-FILE NAME: its calls, 0 when none
  awk -v c="$2" '$NF == c { n = $4 } END { print n + 0 }' "$1"
}
if Wanted history && [ "$HAVE_TLMENU" = 1 ]; then
  # Unset is the default (20 runs kept): the figure is what a user gets.
  unset TLMENU_HISTORY TLMENU_HISTORY_BYTES
  MakeSet s$SMALL $SMALL
  MakeChanged s$SMALL
  cmds=()
  VerifyChanged "tlmenu S with its history" "$(TlmenuCommand S)" $SMALL &&
    cmds+=(history "s$SMALL" changed "$(TlmenuCommand S)")
  VerifyChanged "tlmenu S without history" "TLMENU_HISTORY=0 $(TlmenuCommand S)" 0 &&
    cmds+=(no-history "s$SMALL" changed "TLMENU_HISTORY=0 $(TlmenuCommand S)")
  cmds+=(bare "s$SMALL" changed "$FLOOR bare install $RUN/coll $RUN/midi")
  Compare history-$SMALL "$RUNS" "${cmds[@]}"
  if TryInstall strace strace; then
    echo
    echo "== system calls with and without the history ($SMALL patches)"
    for job in "changed on" "changed off" "fresh on" "fresh off"; do
      read -r state history <<<"$job"
      command=$(TlmenuCommand S)
      [ "$history" = off ] && command="TLMENU_HISTORY=0 $command"
      total=$(CountCalls s$SMALL "$state" "$command")
      what="S on the $state set, history $history"
      line="$what: $total calls, linkat $(CallCount "$WORK/strace.txt" linkat), write $(CallCount "$WORK/strace.txt" write), flushes: $(FlushCount "$WORK/strace.txt")"
      HISTORY_CALLS+=("$line")
      echo "  $line"
    done
  else
    echo "skipping the history's system call counts: no strace (apt-get install strace)"
  fi
fi

# --- (f) the runs on loop images of each file system --------------------
# Each file system gets an image of its own, made and removed here (tmpfs a
# mount of its own), so that every figure is side by side with the floors
# on the same disk. File systems that share extents can answer the
# kernel's copy with a reflink.
FS_RESULTS=()
FS_CALLS=()
FsSkip() { echo "  skipping $1: $2"; FS_RESULTS+=("$1: skipped ($2)"); }
FsCase() { [[ " $FS_CASES " == *" $1 "* ]]; }
# The calls per patch of one command on the set, net of the same command on
# the set with no numbered patches (its Inifiles, the patches without a
# namesake), so that reading the menus at start counts for no patch.
FsCountCalls() {  # FsCountCalls FS WHAT STATE COMMAND-WORD [BINARY]
  local empty total
  empty=$(CountCalls nothing "$3" "$(TlmenuCommand "$4" "${5:-}")")
  cp "$WORK/strace.txt" "$WORK/strace-empty.txt"
  total=$(CountCalls s$SMALL "$3" "$(TlmenuCommand "$4" "${5:-}")")
  FS_CALLS+=("$1 $2: $(PerPatch "$total" "$empty") per patch")
  echo "  $1 $2: $(PerPatch "$total" "$empty") per patch ($total calls, $empty with no numbered patches)"
  CallTable "$WORK/strace.txt" "$WORK/strace-empty.txt"
}
if Wanted fs; then
  echo
  echo "== on images of their own: ${FILE_SYSTEMS[*]} ($FS_CASES)"
  for fs in "${FILE_SYSTEMS[@]}"; do
    kind=${fs%-nojournal} mkfs=mkfs.${fs%-nojournal} package=btrfs-progs
    [ "$kind" = xfs ] && package=xfsprogs
    [ "$kind" = ext4 ] && package=e2fsprogs
    options=()
    [ "$kind" = ext4 ] && options=(-F)
    [ "$fs" = ext4-nojournal ] && options=(-F -O ^has_journal)
    if ! IsRoot; then FsSkip "$fs" "not root (loop devices and mounts need root)"; continue; fi
    image=$WORK/$fs.img mnt=$WORK/mnt-$fs loop=
    mkdir -p "$mnt"
    if [ "$kind" = tmpfs ]; then
      if ! mount -t tmpfs -o size=1G tmpfs "$mnt"; then FsSkip "$fs" "cannot mount a tmpfs"; continue; fi
    else
      if [ ! -e /dev/loop-control ]; then FsSkip "$fs" "no /dev/loop-control"; continue; fi
      if ! TryInstall "$mkfs" $package; then FsSkip "$fs" "no $mkfs (apt-get install $package)"; continue; fi
      grep -qw "$kind" /proc/filesystems || modprobe "$kind" >/dev/null 2>&1 || true
      if ! grep -qw "$kind" /proc/filesystems; then FsSkip "$fs" "the kernel has no $kind"; continue; fi
      rm -f "$image" && truncate -s 1G "$image"
      if ! loop=$(losetup -f --show "$image" 2>/dev/null); then
        rm -f "$image"; FsSkip "$fs" "no free loop device"; continue
      fi
      if ! "$mkfs" -q "${options[@]}" "$loop" >/dev/null 2>&1 && ! "$mkfs" -f "$loop" >/dev/null 2>&1 ||
        ! mount "$loop" "$mnt"; then
        losetup -d "$loop"; rm -f "$image"; FsSkip "$fs" "cannot make or mount the image"; continue
      fi
    fi
    saved_sets=$SETS saved_run=$RUN
    SETS=$mnt/sets RUN=$mnt/run
    mkdir -p "$SETS"
    MakeSet s$SMALL $SMALL
    FsCase calls && MakeSet nothing 0
    if FsCase install; then
      cmds=()
      if [ "$HAVE_TLMENU" = 1 ] && VerifyInstall s$SMALL tlmenu "$(TlmenuCommand S)"; then
        cmds+=(tlmenu "s$SMALL" fresh "$(TlmenuCommand S)")
      fi
      if [ -n "$TLMENU_BEFORE" ] && VerifyInstall s$SMALL before "$(TlmenuCommand S "$TLMENU_BEFORE")"; then
        cmds+=(before "s$SMALL" fresh "$(TlmenuCommand S "$TLMENU_BEFORE")")
      fi
      cmds+=(floor "s$SMALL" fresh "$FLOOR install $RUN/coll $RUN/midi"
        bare "s$SMALL" fresh "$FLOOR bare install $RUN/coll $RUN/midi")
      Compare "install-$fs" "$RUNS" "${cmds[@]}"
    fi
    if FsCase restore && [ "$HAVE_TLMENU" = 1 ]; then
      cmds=()
      VerifyRestore s$SMALL tlmenu "$(TlmenuCommand R)" && cmds+=(tlmenu "s$SMALL" "$RESTORE_STATE" "$(TlmenuCommand R)")
      [ -n "$TLMENU_BEFORE" ] && VerifyRestore s$SMALL before "$(TlmenuCommand R "$TLMENU_BEFORE")" &&
        cmds+=(before "s$SMALL" "$RESTORE_STATE" "$(TlmenuCommand R "$TLMENU_BEFORE")")
      cmds+=(bare "s$SMALL" "$RESTORE_STATE" "$FLOOR bare restore $RUN/midi")
      Compare "restore-$fs" "$RUNS" "${cmds[@]}"
    fi
    if FsCase check && [ "$HAVE_TLMENU" = 1 ]; then
      cmds=()
      VerifyUntouched s$SMALL tlmenu "$(TlmenuCommand S)" && cmds+=(tlmenu "s$SMALL" installed "$(TlmenuCommand S)")
      [ -n "$TLMENU_BEFORE" ] && VerifyUntouched s$SMALL before "$(TlmenuCommand S "$TLMENU_BEFORE")" &&
        cmds+=(before "s$SMALL" installed "$(TlmenuCommand S "$TLMENU_BEFORE")")
      cmds+=(bare "s$SMALL" installed "$FLOOR bare check $RUN/coll $RUN/midi")
      Compare "check-$fs" "$RUNS" "${cmds[@]}"
    fi
    if FsCase calls && [ "$HAVE_TLMENU" = 1 ]; then
      if TryInstall strace strace; then
        echo
        echo "== $fs: system calls per patch ($SMALL patches, net of a run over no patches)"
        FsCountCalls "$fs" "R (restore all)" "$RESTORE_STATE" R
        FsCountCalls "$fs" "S (quick check)" installed S
        if [ -n "$TLMENU_BEFORE" ]; then
          FsCountCalls "$fs" "R (restore all), before" "$RESTORE_STATE" R "$TLMENU_BEFORE"
          FsCountCalls "$fs" "S (quick check), before" installed S "$TLMENU_BEFORE"
        fi
      else
        echo "  skipping the system call counts on $fs: no strace (apt-get install strace)"
      fi
    fi
    FS_RESULTS+=("$fs: done")
    SETS=$saved_sets RUN=$saved_run
    umount "$mnt"
    [ -z "$loop" ] || { losetup -d "$loop" && rm -f "$image"; }
    rmdir "$mnt" 2>/dev/null || true
  done
fi

rm -rf "$RUN"

# --- summary -------------------------------------------------------------
echo
echo "== summary: medians in ms (median of the repeats); ratios of medians per repeat [all], judged by their median"
if Wanted install; then
  L=install-$SMALL
  echo "first install, $SMALL patches: tlmenu $(MedianMs $L tlmenu)  floor $(MedianMs $L floor)  bare $(MedianMs $L bare)  rsync $(MedianMs $L rsync)  cp-loop $(MedianMs $L cp-loop)"
  RatioLine "tlmenu/bare" 1.3 $L tlmenu $L bare
  [ -z "$TLMENU_BEFORE" ] || RatioLine "before/bare" "" $L before $L bare
  RatioLine "tlmenu/rsync" 0.4 $L tlmenu $L rsync
  RatioLine "tlmenu/floor (safe)" "" $L tlmenu $L floor
  RatioLine "floor/bare (what safety costs)" "" $L floor $L bare
fi
if Wanted empty; then
  echo "a run with nothing to do: tlmenu $(MedianMs empty tlmenu)  before $(MedianMs empty before)  bare $(MedianMs empty bare)"
  RatioLine "tlmenu/bare" 1.2 empty tlmenu empty bare
  [ -z "$TLMENU_BEFORE" ] || RatioLine "before/bare" "" empty before empty bare
fi
if Wanted check; then
  L=check-$SMALL
  echo "quick check, all installed: tlmenu $(MedianMs $L tlmenu)  floor $(MedianMs $L floor)  bare $(MedianMs $L bare)  rsync $(MedianMs $L rsync)"
  RatioLine "tlmenu/bare" 2 $L tlmenu $L bare
fi
if Wanted restore; then
  L=restore-$SMALL
  echo "restore all: tlmenu $(MedianMs $L tlmenu)  floor $(MedianMs $L floor)  bare $(MedianMs $L bare)"
  RatioLine "tlmenu/bare" 1.2 $L tlmenu $L bare
fi
if Wanted look; then
  L=look-$SMALL
  echo "looking, all installed: --status $(MedianMs $L status)  cat of the pairs $(MedianMs $L cat-pairs)  --check $(MedianMs $L check)  S $(MedianMs $L quick-S)"
  RatioLine "status/cat-pairs" 3 $L status $L cat-pairs
  RatioLine "check/quick check of S" 2 $L check $L quick-S
fi
if Wanted scale; then
  echo "first install at $LARGE: tlmenu $(MedianMs scale tlmenu-s$LARGE)  floor $(MedianMs scale floor-s$LARGE)  bare $(MedianMs scale bare-s$LARGE); lower-case names: tlmenu $(MedianMs scale tlmenu-lower$LARGE)  bare $(MedianMs scale bare-lower$LARGE)"
  RatioLine "tlmenu per patch, $LARGE vs $SMALL" 1.1 scale tlmenu-s$LARGE scale tlmenu-s$SMALL $LARGE $SMALL
  RatioLine "  the same, lower-case names" 1.1 scale tlmenu-lower$LARGE scale tlmenu-lower$SMALL $LARGE $SMALL
  RatioLine "tlmenu/bare at $LARGE" "" scale tlmenu-s$LARGE scale bare-s$LARGE
  RatioLine "tlmenu/bare at $LARGE, lower-case" "" scale tlmenu-lower$LARGE scale bare-lower$LARGE
  echo "  peak memory of tlmenu S at $LARGE: $(PeakKb scale tlmenu-s$LARGE) KB"
fi
if Wanted calls; then
  for line in "${CALLS[@]}"; do echo "system calls per patch, $line"; done
fi
if Wanted history; then
  L=history-$SMALL
  echo "S over $SMALL changed patches: with the history $(MedianMs $L history)  without $(MedianMs $L no-history)  bare $(MedianMs $L bare)"
  RatioLine "with/without the history" "" $L history $L no-history
  RatioLine "with the history/bare" "" $L history $L bare
  for line in "${HISTORY_CALLS[@]}"; do echo "$line"; done
fi
if Wanted fs; then
  for line in "${FS_RESULTS[@]}"; do
    fs=${line%%:*}
    echo "$line"
    [ "$line" = "$fs: done" ] || continue
    if FsCase install; then
      RatioLine "$fs tlmenu/bare" "" "install-$fs" tlmenu "install-$fs" bare
      RatioLine "$fs tlmenu/floor (safe)" "" "install-$fs" tlmenu "install-$fs" floor
      [ -z "$TLMENU_BEFORE" ] || RatioLine "$fs before/bare" "" "install-$fs" before "install-$fs" bare
    fi
    if FsCase restore; then
      RatioLine "$fs restore tlmenu/bare" 1.2 "restore-$fs" tlmenu "restore-$fs" bare
      [ -z "$TLMENU_BEFORE" ] || RatioLine "$fs restore before/bare" 1.2 "restore-$fs" before "restore-$fs" bare
    fi
    if FsCase check; then
      RatioLine "$fs quick check tlmenu/bare" 1.5 "check-$fs" tlmenu "check-$fs" bare
      [ -z "$TLMENU_BEFORE" ] || RatioLine "$fs quick check before/bare" 1.5 "check-$fs" before "check-$fs" bare
    fi
  done
  for line in "${FS_CALLS[@]}"; do echo "system calls, $line"; done
fi
echo "times: $WORK/times"
