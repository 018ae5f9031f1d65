#!/usr/bin/env bash
# The power-cut test: every write and flush of tlmenu S and R on a real file system recorded by
# the kernel's dm-log-writes target inside a Debian guest, then the disk rebuilt as a power cut at
# each chosen crash point could have left it, and checked (tests/power/guest-run.sh).
#
#   scripts/power-cut.sh [--short] [FILESYSTEM...]
#
# File systems: ext4 ext4-nojournal xfs btrfs vfat exfat (all of them when none is given). The
# full form checks up to 120 of the flushes of each program's run (every one where there are
# fewer), 40 random prefixes and 40 reordered subsets: about 110 points where the file system
# flushes little, 200 on vfat; each program in a guest of its own. Two baselines must break
# somewhere (tlmenu with its flushes made no-ops by an LD_PRELOAD shim, and a plain cp install).
# --short checks a few dozen points and the no-flush baseline only, in one guest per file system,
# for scripts/test.sh.
# The guest (a minimal Debian 12 with its kernel, made by debootstrap from Debian's archive) is
# kept under /var/cache/tlmenu/ (TLMENU_POWER_CACHE). It runs under qemu's TCG: KVM on a nested host can hang a guest
# kernel at boot, and TCG is fast enough for these disks. TLMENU_POWER_JOBS guests run at once
# (default 4, two virtual processors each). TLMENU_POWER_POINTS ("flushes=N prefixes=N subsets=N"),
# TLMENU_POWER_COUNT (patches), TLMENU_POWER_SEED, TLMENU_POWER_PROGRAMS ("tlmenu,noflush,cp") and
# TLMENU_POWER_RESULTS (the folder of the guests' logs, build/power-results) change the run;
# TLMENU_POWER_KEEP=1 keeps each guest's disks there (the log, and the test disk as it was before
# the scenario; in the short form, the last program's), so that any crash point can be rebuilt
# on the host afterwards (log-PROGRAM.img and base-PROGRAM.img in the full form):
#   build/power_tool apply RESULTS/FS/log.img COPY-OF-base.img POINT
# TLMENU_POWER_KNOWN_GAPS and TLMENU_POWER_KNOWN_STATES say what is told and not failed (below).
#
# Ends with 0 when every crash point of tlmenu held, 1 when one broke or a guest did not finish,
# and 0 with "skipped: REASON" when no guest can be made or booted here.
set -euo pipefail
# The whole script is one block, read before any of it runs: a run takes hours, and bash reads a
# script as it goes, so that an edit or a checkout meanwhile would have it run the new text from
# the old one's offset (a run cut off so lost its summary).
{
cd "$(dirname "$0")/.."

mode=full
if [ "${1:-}" = --short ]; then
  mode=short
  shift
fi
all=(ext4 ext4-nojournal xfs btrfs vfat exfat)
if [ $# -gt 0 ]; then filesystems=("$@"); else filesystems=("${all[@]}"); fi
jobs="${TLMENU_POWER_JOBS:-4}"
# A broken crash point of tlmenu ends the run with 1, but on the file systems named here, whose
# broken points are only told (none by default).
gaps="${TLMENU_POWER_KNOWN_GAPS-}"
# Broken points that are told, not failed, on any file system: fsck's words for a state that no
# order of tlmenu's writes and flushes can keep from the disk. exFAT: a directory whose clusters
# lie in one run (no FAT chain) is given a FAT chain when it grows into a cluster that is not the
# next one, and the kernel writes the chain and the directory's own entry (its size, the flag) in
# any order, so that a cut between them leaves fsck to cut the directory after its first cluster
# with every name in the others. tlmenu gives backup/, its history folder and the working folder
# their chains while they are empty, so only midi/ (which holds the patches before tlmenu first
# runs) and a run's folder in the history (which it does not give one) are left.
known_states="${TLMENU_POWER_KNOWN_STATES-ERROR: /wavehome/midi(/backup/history/[0-9]+)?: broken cluster chain}"
results="${TLMENU_POWER_RESULTS:-build/power-results}"
seed="${TLMENU_POWER_SEED:-17}"
if [ $mode = short ]; then
  count="${TLMENU_POWER_COUNT:-100}"
  points="${TLMENU_POWER_POINTS:-flushes=10 prefixes=5 subsets=5}"
  programs="${TLMENU_POWER_PROGRAMS:-tlmenu,noflush}"
  limit=1500
else
  points="${TLMENU_POWER_POINTS:-flushes=120 prefixes=40 subsets=40}"
  count="${TLMENU_POWER_COUNT:-300}"
  programs="${TLMENU_POWER_PROGRAMS:-tlmenu,noflush,cp}"
  limit=7200
fi

skip() {
  echo "power-cut test skipped: $*"
  exit 0
}

if [ "$(id -u)" -ne 0 ]; then skip "debootstrap needs root"; fi
scripts/setup-packages.sh qemu-system-x86 debootstrap e2fsprogs ||
  skip "qemu-system-x86 and debootstrap cannot be installed"

# The guest: a minimal Debian 12 with its kernel, from Debian's archive, kept outside the clone
# (TLMENU_POWER_CACHE, default /var/cache/tlmenu) so that a fresh clone, as in CI, need not make it
# again. Its folder is named by what goes into it (the suite, the mirror and the package list), and
# it is made again after 30 days, so that a kernel or a tool that the archive has updated since
# reaches the test. The root disk is made from it for each version of guest-init.sh (its first
# process) and used read-only (qemu's snapshot), so that runs at once can share it.
suite=bookworm
mirror="${TLMENU_POWER_MIRROR:-http://deb.debian.org/debian}"
include=linux-image-amd64,dmsetup,e2fsprogs,xfsprogs,btrfs-progs,dosfstools,exfatprogs,kmod,mount,initramfs-tools,zstd
cache="${TLMENU_POWER_CACHE:-/var/cache/tlmenu}"
guest="$cache/power-guest-$(echo "$suite minbase $include $mirror" | sha256sum | cut -c1-12)"
root="$guest/root-$(sha256sum tests/power/guest-init.sh | cut -c1-12).img"
kernel() { find "$guest/rootfs/boot" -name 'vmlinuz-*' 2> /dev/null | sort | tail -1; }
initrd() { find "$guest/rootfs/boot" -name 'initrd.img-*' 2> /dev/null | sort | tail -1; }

mkdir -p "$cache"
# A second run at the same time waits for the first one's guest instead of making its own.
exec 9> "$cache/power-guest.lock"
flock 9
if [ -f "$guest/made" ] && [ -n "$(find "$guest/made" -mtime +30)" ]; then
  echo "The power-cut guest is over 30 days old: making it again"
  rm -rf --one-file-system "$guest"
fi
# A guest whose making was cut short has no stamp, and one without a kernel is no guest.
if [ ! -f "$guest/made" ] || [ -z "$(kernel)" ] || [ -z "$(initrd)" ]; then
  rm -rf --one-file-system "$guest"
  mkdir -p "$guest"
  echo "Making the power-cut guest in $guest (debootstrap of Debian 12, a few minutes)"
  if ! debootstrap --variant=minbase --include="$include" \
    "$suite" "$guest/rootfs" "$mirror" > "$guest/debootstrap.log" 2>&1; then
    skip "debootstrap of the guest failed (see $guest/debootstrap.log)"
  fi
  rm -rf "$guest/rootfs/var/cache/apt/archives/"*.deb "$guest/rootfs/var/lib/apt/lists/"*
  if [ -z "$(kernel)" ] || [ -z "$(initrd)" ]; then
    skip "the guest has no kernel (see $guest/debootstrap.log)"
  fi
  touch "$guest/made"
fi
if [ ! -f "$root" ]; then
  # Disks of older versions go once no run has used them for a while (a run of another commit
  # may be booting one now).
  find "$guest" -maxdepth 1 -name 'root-*.img' -mmin +360 -delete
  rm -f "$guest/root.part"
  install -m 755 tests/power/guest-init.sh "$guest/rootfs/power-init"
  mkdir -p "$guest/rootfs/input"
  : > "$guest/root.part"
  mkfs.ext4 -q -F -L powerroot -d "$guest/rootfs" "$guest/root.part" 1600M
  mv "$guest/root.part" "$root"
fi
touch "$root"
flock -u 9

# The program and the tools, as the default build makes them.
cmake --preset default > /dev/null
cmake --build --preset default -j8 --target tlmenu power_tool power_no_flush > /dev/null

rm -rf "$results"
mkdir -p "$results/input"
cp build/tlmenu build/power_tool build/libpower_no_flush.so tests/power/guest-run.sh "$results/input/"
: > "$results/input.img"
mkfs.ext4 -q -F -d "$results/input" "$results/input.img" 64M

size_of() {
  case $1 in
    xfs) echo 320M ;;
    btrfs) echo 256M ;;
    *) echo 128M ;;
  esac
}

# One guest runs the programs named ($2, with commas) on one file system ($1); its console and
# disks are named with $3 in the file system's folder.
run_guest() {
  local fs=$1 dir="$results/$1" tag=$3
  mkdir -p "$dir"
  local size
  size=$(size_of "$fs")
  truncate -s "$size" "$dir/test$tag.img" "$dir/base$tag.img"
  truncate -s 2G "$dir/log$tag.img"
  truncate -s 1G "$dir/cow$tag.img"
  local drives=()
  drives+=(-drive "file=$root,format=raw,if=virtio,snapshot=on")
  drives+=(-drive "file=$results/input.img,format=raw,if=virtio,readonly=on")
  for disk in test log base cow; do
    drives+=(-drive "file=$dir/$disk$tag.img,format=raw,if=virtio,cache=unsafe")
  done
  local args="power.fs=$fs power.count=$count power.seed=$seed power.programs=$2"
  for p in $points; do args="$args power.$p"; done
  timeout "$limit" qemu-system-x86_64 -accel tcg,thread=multi -smp 2 -m 1024 -nodefaults \
    -no-user-config -display none -serial stdio -no-reboot \
    -kernel "$(kernel)" -initrd "$(initrd)" \
    -append "root=/dev/vda ro console=ttyS0 init=/power-init quiet panic=-1 $args" \
    "${drives[@]}" > "$dir/console$tag.log" 2>&1 || true
  if [ "${TLMENU_POWER_KEEP:-0}" = 1 ]; then
    rm -f "$dir/cow$tag.img" "$dir/test$tag.img"
  else
    rm -f "$dir/test$tag.img" "$dir/base$tag.img" "$dir/log$tag.img" "$dir/cow$tag.img"
  fi
}

# The short form runs its programs one after the other in one guest per file system. The full
# form gives each program a guest of its own, so that they run side by side: one after the other,
# a file system that flushes at every patch (vfat, exFAT) took over an hour and a half in one
# guest, most of it the baselines after tlmenu's points.
guests=()
for fs in "${filesystems[@]}"; do
  if [ $mode = short ]; then
    guests+=("$fs $programs -")
  else
    for program in ${programs//,/ }; do guests+=("$fs $program -$program"); done
  fi
done

started=$(date +%s)
echo "Power-cut test ($mode): ${filesystems[*]}, ${#guests[@]} guests, $jobs at a time"
running=0
for one in "${guests[@]}"; do
  read -r fs which tag <<< "$one"
  [ "$tag" = - ] && tag=
  run_guest "$fs" "$which" "$tag" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
# Each file system's consoles in one, in the order of the programs, for the summary below.
unfinished=()
for one in "${guests[@]}"; do
  read -r fs which tag <<< "$one"
  [ "$tag" = - ] && continue
  grep -q POWER-GUEST-END "$results/$fs/console$tag.log" || unfinished+=("$fs")
done
if [ $mode = full ]; then
  for fs in "${filesystems[@]}"; do
    for program in ${programs//,/ }; do cat "$results/$fs/console-$program.log"; done |
      grep -v POWER-GUEST-END > "$results/$fs/console.log"
    [[ " ${unfinished[*]} " == *" $fs "* ]] || echo POWER-GUEST-END >> "$results/$fs/console.log"
  done
fi

# No guest that came as far as its first line: qemu cannot boot one here.
if ! grep -qs -e '^POWER' "$results"/*/console.log; then
  skip "qemu could not boot the guest (see $results/*/console.log)"
fi

status=0
printf '%-15s %-8s %6s %6s  %s\n' "file system" program points held "first broken"
for fs in "${filesystems[@]}"; do
  log="$results/$fs/console.log"
  if ! grep -q POWER-GUEST-END "$log"; then
    echo "$fs: a guest did not finish (see $results/$fs/console*.log)"
    status=1
    continue
  fi
  for program in ${programs//,/ }; do
    total=$(grep -c "^POWER-RESULT $fs $program " "$log" || true)
    held=$(grep -c "^POWER-RESULT $fs $program [^ ]* held" "$log" || true)
    first=$(grep -m1 "^POWER-RESULT $fs $program [^ ]* broken" "$log" | cut -d' ' -f4- || true)
    printf '%-15s %-8s %6s %6s  %s\n' "$fs" "$program" "$total" "$held" "${first:0:160}"
    known=0
    if [ -n "$known_states" ]; then
      known=$(grep "^POWER-RESULT $fs $program [^ ]* broken" "$log" | grep -cE "$known_states" ||
        true)
    fi
    if [ "$program" = tlmenu ] && { [ "$total" -eq 0 ] || [ "$held" -ne "$total" ]; }; then
      if [[ " $gaps " == *" $fs "* ]] && [ "$total" -gt 0 ]; then
        echo "  $fs: a known gap, told and not failed (TLMENU_POWER_KNOWN_GAPS)"
      elif [ "$total" -gt 0 ] && [ $((held + known)) -eq "$total" ]; then
        echo "  $fs: $known broken in a known way, told and not failed (TLMENU_POWER_KNOWN_STATES)"
      else
        status=1
      fi
    fi
  done
done
echo "Power-cut test ($mode) took $(($(date +%s) - started)) s; the guests' logs are in $results/"
exit $status
}
