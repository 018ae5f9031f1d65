#!/bin/sh
# The power-cut test inside the guest, for the one file system named on the kernel's command line
# (power.fs=...). Disks: vdc the test disk, vdd the log, vde the test disk as it was before the
# scenario, vdf scratch for the copy-on-write of each crash point.
#
# For each program under test (tlmenu; tlmenu with its flushes made no-ops; a plain cp install in
# the full form) the test disk is put behind dm-log-writes and the scenario runs on it: tlmenu S,
# every tenth patch edited by hand, tlmenu R (which keeps the edits in its history), each step
# written and flushed to the disk before the mark that ends it, with writeback started early and
# a neighbour that fsyncs its own file now and then (its flushes commit whatever the file system
# has gathered of ours). Then every crash point picked from the log (and the state at each mark)
# is written onto a snapshot of the disk as it was before, recovered (fsck, or the file system's
# own log when it mounts), checked, and, for tlmenu, S and R run on it again must install every
# collection patch and then bring every original back.
# Each result is a line "POWER-RESULT FS PROGRAM POINT held|broken WHAT" on the console.
set -u
IN=/input
cmdline=$(cat /proc/cmdline)
arg() { echo "$cmdline" | tr ' ' '\n' | sed -n "s/^power\.$1=//p"; }
FS=$(arg fs)
FLUSHES=$(arg flushes)
PREFIXES=$(arg prefixes)
SUBSETS=$(arg subsets)
SEED=$(arg seed)
PROGRAMS=$(arg programs | tr ',' ' ')
COUNT=$(arg count)
TEST=/dev/vdc
LOG=/dev/vdd
BASE=/dev/vde
COW=/dev/vdf
export DM_DISABLE_UDEV=1
# No udev runs here; its directory alone makes dmsetup say so on every call.
mount -t tmpfs run /run
TOOL="$IN/power_tool"
TLMENU="$IN/tlmenu"
NOFLUSH="$IN/libpower_no_flush.so"

say() { echo "POWER: $*"; }

modprobe dm-mod
modprobe dm-log-writes
modprobe dm-snapshot
case $FS in
  ext4 | ext4-nojournal) modprobe ext4 ;;
  xfs) modprobe xfs ;;
  btrfs) modprobe btrfs ;;
  vfat) modprobe vfat; modprobe nls_cp437; modprobe nls_iso8859-1 ;;
  exfat) modprobe exfat ;;
esac

# Writeback starts within a tenth of a second of a write, as on a busy machine.
echo 10 > /proc/sys/vm/dirty_expire_centisecs
echo 10 > /proc/sys/vm/dirty_writeback_centisecs

make_fs() {
  case $FS in
    ext4) mkfs.ext4 -q -F "$1" ;;
    ext4-nojournal) mkfs.ext4 -q -F -O ^has_journal "$1" ;;
    xfs) mkfs.xfs -q -f "$1" ;;
    btrfs) mkfs.btrfs -q -f "$1" ;;
    vfat) mkfs.vfat "$1" > /dev/null ;;
    exfat) mkfs.exfat "$1" > /dev/null ;;
  esac
}

# Recovery after a power cut: fsck where the file system has one that repairs, else its log
# replay at mount time.
recover() {
  case $FS in
    ext4 | ext4-nojournal)
      e2fsck -fy "$1" > /tmp/fsck.out 2>&1
      [ $? -lt 4 ] ;;
    vfat)
      fsck.vfat -a -w "$1" > /tmp/fsck.out 2>&1
      [ $? -le 1 ] ;;
    exfat)
      fsck.exfat -y "$1" > /tmp/fsck.out 2>&1
      [ $? -le 1 ] ;;
    *) true ;;
  esac
}

mount_fs() {
  case $FS in
    vfat) mount -t vfat -o shortname=mixed "$1" "$2" ;;
    *) mount "$1" "$2" ;;
  esac
}

SECTORS=$(blockdev --getsz $TEST)
mkdir -p /tmp/test /tmp/point /tmp/timbrex/tonedex
export TIMBREX=/tmp/timbrex

# The patches as they stand before a program's scenario: every installed name holding its
# original. tlmenu makes backup/ itself, as on a user's card, where on exFAT it gives the empty
# folder its chain of clusters; the baselines find it made.
fresh_data() {
  rm -rf /tmp/test/wavehome /tmp/test/neighbour.dat
  mkdir -p /tmp/test/wavehome/midi
  [ "$1" = tlmenu ] || mkdir -p /tmp/test/wavehome/midi/backup
  "$TOOL" make-data /tmp/timbrex /tmp/test/wavehome/midi "$COUNT" "$SEED"
}

make_fs $TEST || { say "mkfs failed"; exit 1; }
mount_fs $TEST /tmp/test || { say "mount failed"; exit 1; }
umount /tmp/test

neighbour() {
  while :; do
    dd if=/dev/zero of=/tmp/test/neighbour.dat bs=4096 count=4 conv=fsync 2> /dev/null
    sleep 0.2
  done
}

run_install() {
  case $1 in
    tlmenu) WAVEHOME=$2 "$TLMENU" S > /dev/null 2>&1 ;;
    noflush) WAVEHOME=$2 LD_PRELOAD="$NOFLUSH" "$TLMENU" S > /dev/null 2>&1 ;;
    cp)
      for f in "$2"/midi/*.PAT; do
        n=${f##*/}
        [ -e "$2/midi/backup/$n" ] || cp -p "$f" "$2/midi/backup/$n"
        cp -p "$TIMBREX/$n" "$f"
      done ;;
  esac
}

run_restore() {
  case $1 in
    tlmenu) WAVEHOME=$2 "$TLMENU" R > /dev/null 2>&1 ;;
    noflush) WAVEHOME=$2 LD_PRELOAD="$NOFLUSH" "$TLMENU" R > /dev/null 2>&1 ;;
    cp) for f in "$2"/midi/backup/*.PAT; do mv "$f" "$2/midi/"; done ;;
  esac
}

# The cp baseline keeps no history: its restore moves each backup over a hand edit in any run, so
# an edit gone tells nothing of a power cut there.
history_of() {
  if [ "$1" = cp ]; then echo nohistory; else echo history; fi
}

# Where a crash point falls against the hand edits between S and R: none made yet, under way, or
# all made.
edits_at() {
  n=${1#*:}
  n=${n%%:*}
  if [ "$n" -le "$EDITING" ]; then echo none
  elif [ "$n" -le "$EDITED" ]; then echo during
  else echo made
  fi
}

check_point() {
  program=$1
  point=$2
  edits=$(edits_at "$point")
  history=$(history_of "$program")
  dmsetup create point --table "0 $SECTORS snapshot $BASE $COW N 8" || return 2
  "$TOOL" apply $LOG /dev/mapper/point "$point" || { dmsetup remove point; return 2; }
  verdict=held
  what=""
  : > /tmp/check.out
  : > /tmp/fsck.out
  : > /tmp/again.out
  if ! recover /dev/mapper/point; then
    verdict=broken
    what="fsck could not repair: $(tail -1 /tmp/fsck.out)"
  elif ! mount_fs /dev/mapper/point /tmp/point 2> /tmp/mount.out; then
    verdict=broken
    what="no mount: $(tail -1 /tmp/mount.out)"
  else
    if ! "$TOOL" check /tmp/point/wavehome "$COUNT" "$SEED" crash "$edits" "$history" \
      >> /tmp/check.out; then
      verdict=broken
    elif [ "$program" = tlmenu ]; then
      WAVEHOME=/tmp/point/wavehome "$TLMENU" S > /tmp/again.out 2>&1
      if ! "$TOOL" check /tmp/point/wavehome "$COUNT" "$SEED" installed "$edits" \
        >> /tmp/check.out; then
        verdict=broken
      else
        WAVEHOME=/tmp/point/wavehome "$TLMENU" R >> /tmp/again.out 2>&1
        "$TOOL" check /tmp/point/wavehome "$COUNT" "$SEED" restored "$edits" >> /tmp/check.out ||
          verdict=broken
      fi
    fi
    if [ $verdict = broken ]; then
      # What the recovery did and what it left, to tell how the state came about.
      { echo "where: $("$TOOL" where $LOG "$point")"
        echo "fsck:"; grep -v -e '^fsck' -e 'dirty bit' -e 'Dirty bit' /tmp/fsck.out | head -n 30
        echo "temporaries:"; find /tmp/point/wavehome/midi -name '.tlmenu.*' \
          -printf '%p %s bytes\n' | head -n 10
        echo "history:"; find /tmp/point/wavehome/midi/backup/history -printf '%P %s\n' |
          head -n 12
        echo "journals:"; cat /tmp/point/wavehome/midi/backup/history/*/journal | cut -c1-120 |
          head -n 6
        echo "again:"; tail -n 4 /tmp/again.out; } >> /tmp/check.out 2> /dev/null
    fi
    what=$(tr '\n' ';' < /tmp/check.out)
    umount /tmp/point
  fi
  dmsetup remove point
  echo "POWER-RESULT $FS $program $point $verdict $what"
}

# A mark tells what the disk holds only after a flush: the log-writes target logs a write at the
# first flush after it completes, so a mark set after a sync that sent the disk no flush stands
# before the writes it was to follow, and a crash point just past it misses them. vfat's sync
# sends none (it only writes), so that the hand edits, "synced" before R, were logged after the
# mark that said they were made, and a point there found them half written: their entries on the
# disk and their clusters still free in the first FAT, which fsck cut to nothing. ext4 without a
# journal writes its directories after its own flush. So: everything written, then a flush of the
# device itself, then the mark.
mark() {
  sync
  sync /dev/mapper/logged
  dmsetup message logged 0 mark "$1"
}

for program in $PROGRAMS; do
  started=$(date +%s)
  mount_fs $TEST /tmp/test
  fresh_data "$program"
  umount /tmp/test
  dd if=$TEST of=$BASE bs=1M 2> /dev/null
  dd if=/dev/zero of=$LOG bs=1M count=1 2> /dev/null
  dmsetup create logged --table "0 $SECTORS log-writes $TEST $LOG" || { say "no log"; exit 1; }
  mount_fs /dev/mapper/logged /tmp/test
  mark start
  neighbour &
  helper=$!
  run_install "$program" /tmp/test/wavehome
  mark installed
  say "$FS $program: after S, $("$TOOL" check /tmp/test/wavehome "$COUNT" "$SEED" installed)"
  # Every tenth patch edited by hand, so that R replaces versions that only the history keeps.
  mark editing
  "$TOOL" edit /tmp/test/wavehome/midi "$COUNT" "$SEED"
  mark edited
  run_restore "$program" /tmp/test/wavehome
  sync
  say "$FS $program: after R, $("$TOOL" check /tmp/test/wavehome "$COUNT" "$SEED" restored made \
    "$(history_of "$program")")"
  kill $helper
  wait $helper 2> /dev/null
  mark end
  umount /tmp/test
  dmsetup remove logged
  "$TOOL" points $LOG "$FLUSHES" "$PREFIXES" "$SUBSETS" "$SEED" start > /tmp/points 2> /tmp/points.err
  EDITING=$("$TOOL" mark $LOG editing)
  EDITED=$("$TOOL" mark $LOG edited)
  say "$FS $program: scenario in $(($(date +%s) - started)) s; $(cat /tmp/points.err)"
  while read -r point; do
    check_point "$program" "$point"
  done < /tmp/points
  say "$FS $program: done in $(($(date +%s) - started)) s"
done
