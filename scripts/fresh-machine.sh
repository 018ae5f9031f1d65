#!/usr/bin/env bash
# Runs the README's set-up commands as a new user would, on a fresh Debian 12 with only the usual
# C++ toolchain: a minimal bookworm (g++, make, cmake, git) is unpacked into a scratch folder, the
# commit under test is cloned into it, and each step runs there in a chroot, as root, with no
# standard input and a clean environment. CI runs it from scripts/test.sh: a change that makes
# either command need a package that its script does not install fails here, where a machine with
# everything installed already cannot see it.
#
#   scripts/fresh-machine.sh [STEP...]     (default: demo install test)
#
# A STEP is `demo` (scripts/demo.sh S < /dev/null must end with 0 and leave the demo collection
# installed; while it starts, the apt locks are held for a while, as by an unattended upgrade, so
# that it has to wait for them), `install` (the README's install line, on a machine that has what
# the build needs but not the tests' libraries when it follows `demo`), `test` (scripts/test.sh,
# without the fuzz targets and without this script), or any other text, run as a shell command in
# the clone (`scripts/package.sh`).
# `scripts/fresh-machine.sh test demo` runs them in the other order.
#
# The bare base (debootstrap's work, nothing that a step installed) is kept as a tarball in
# TLMENU_FRESH_CACHE (default /var/cache/tlmenu) and unpacked afresh for every run; it is made
# again after 30 days. Logs go to build-fresh/. Without root, debootstrap or a reachable archive
# it says why and ends with 0, having proven nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
suite=bookworm
packages=g++,make,cmake,git,ca-certificates
logs=$repo/build-fresh
# Generous: a step that takes longer has hung (the test step takes about 10 minutes here).
step_timeout=${TLMENU_FRESH_TIMEOUT:-2700}

Say() { echo "fresh-machine: $*"; }
Skip() {
  Say "skipped: $*"
  exit 0
}
Fail() {
  Say "FAILED: $*" >&2
  exit 1
}

# --- inside the mount namespace of one step (the script runs itself with --guest) ---------------
# Everything mounted here belongs to this namespace alone and goes with its last process.
if [ "${1:-}" = --guest ]; then
  root=$2 command=$3
  mount --make-rprivate /
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp"
  # A /dev of the few devices a user's programs open, and a pseudo-terminal instance of its own
  # (the end-to-end tests open terminals), rather than the host's whole /dev.
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  for node in null zero full random urandom tty; do
    : >"$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  # Root as after a login on a new machine: a clean environment, the home folder, the clone.
  exec chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -e -c "cd /root/tlmenu && $command" </dev/null
fi

# --- the host's side ----------------------------------------------------------------------------
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(demo install test)

[ "$(id -u)" -eq 0 ] || Skip "needs root (debootstrap, chroot and mounts)"
unshare -m --propagation private true 2>/dev/null ||
  Skip "cannot make a mount namespace here (unshare -m failed)"
if ! command -v debootstrap >/dev/null 2>&1; then
  scripts/setup-packages.sh debootstrap >/dev/null || Skip "debootstrap is missing and cannot be installed"
fi

# The Debian archive the host's apt uses for bookworm (one-line and deb822 sources alike), with
# the keyring it names; TLMENU_FRESH_MIRROR overrides it.
Mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite && $i ~ /^https?:/) { print $i; exit }
      }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822: stanzas of fields, separated by blank lines.
    awk -v suite="$suite" -v RS= '{
        uris = ""; ok = 0; deb = 0; enabled = 1
        n = split($0, lines, "\n")
        for (k = 1; k <= n; k++) {
          if (lines[k] ~ /^Types:/ && lines[k] ~ /[ \t]deb([ \t]|$)/) deb = 1
          if (lines[k] ~ /^URIs:/) { uris = lines[k]; sub(/^URIs:[ \t]*/, "", uris); sub(/[ \t].*/, "", uris) }
          if (lines[k] ~ /^Suites:/ && (" " lines[k] " ") ~ ("[ \t]" suite "[ \t]")) ok = 1
          if (lines[k] ~ /^Enabled:[ \t]*no/) enabled = 0
        }
        if (deb && ok && enabled && uris ~ /^https?:/) { print uris; exit }
      }' "$file"
  done
}
mirror=${TLMENU_FRESH_MIRROR:-$(Mirror | head -1)}
[ -n "$mirror" ] || Skip "no Debian archive for $suite in /etc/apt/sources.list* (set TLMENU_FRESH_MIRROR)"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || Skip "no $keyring to check the archive with (apt-get install debian-archive-keyring)"
arch=$(dpkg --print-architecture)
# Can the archive be reached? apt's own downloader, so that the host needs nothing more.
probe=$(mktemp)
if ! timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/Release" "$probe" \
  >/dev/null 2>&1; then
  rm -f "$probe"
  Skip "cannot reach the archive at $mirror"
fi
rm -f "$probe"

# --- the bare base, made once -------------------------------------------------------------------
cache=${TLMENU_FRESH_CACHE:-/var/cache/tlmenu}
key=$(echo "$suite $arch minbase $packages $mirror" | sha256sum | cut -c1-12)
base=$cache/$suite-$arch-minbase-$key.tar.gz
mkdir -p "$cache" "$logs"
scratch=""
holder=""
running=""
Cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  if [ -n "$running" ]; then
    kill "$running" 2>/dev/null || true
    wait "$running" 2>/dev/null || true
  fi
  if [ -n "$scratch" ] && [ -d "$scratch" ]; then
    KillGuests "$scratch"
    # The mounts live in the steps' own namespaces; should one show here all the same, the tree
    # is left alone rather than removed through it.
    if findmnt -rn -o TARGET | grep -qF "$scratch"; then
      Say "something is still mounted under $scratch: left in place" >&2
    else
      rm -rf --one-file-system "$scratch"
    fi
  fi
  exit "$status"
}
# Processes still running in the chroot (a daemon a package started, a test's straggler) are ours:
# they end with the run.
KillGuests() {
  local dir=$1 pid link
  for _ in 1 2 3; do
    local found=0
    for pid in /proc/[0-9]*; do
      link=$(readlink "$pid/root" 2>/dev/null) || continue
      case "$link" in "$dir"/*) kill -9 "${pid#/proc/}" 2>/dev/null && found=1 ;; esac
    done
    [ "$found" = 1 ] || return 0
    sleep 1
  done
}
trap Cleanup EXIT
# Bounded LOG SECONDS COMMAND...: COMMAND with its output in LOG, stopped after SECONDS, in a mount
# namespace of its own (debootstrap mounts /proc and /sys in its target: they go with it, however
# it ends). It runs in the background so that a signal to this script is answered at once rather
# than after the command.
Bounded() {
  local log=$1 seconds=$2 status=0
  shift 2
  timeout --kill-after=30 "$seconds" unshare -m --propagation private "$@" >"$log" 2>&1 &
  running=$!
  wait "$running" || status=$?
  running=""
  return "$status"
}
trap 'exit 130' INT
trap 'exit 143' TERM

started=$SECONDS
# The lock makes a second run at the same time wait for the first one's base instead of making
# its own.
exec 9>"$cache/lock"
flock 9
if [ -f "$base" ] && [ -n "$(find "$base" -mtime +30)" ]; then
  Say "the base is over 30 days old: making it again"
  rm -f "$base"
fi
if [ ! -f "$base" ]; then
  Say "making the bare base: debootstrap --variant=minbase $suite from $mirror (log: $logs/debootstrap.log)"
  scratch=$(mktemp -d "$cache/make.XXXXXX")
  if ! Bounded "$logs/debootstrap.log" "$step_timeout" debootstrap --variant=minbase \
    --include="$packages" --arch="$arch" --keyring="$keyring" "$suite" "$scratch/root" "$mirror"; then
    tail -20 "$logs/debootstrap.log" >&2
    Fail "debootstrap failed (log: $logs/debootstrap.log)"
  fi
  # Only what debootstrap made: no downloaded packages, no package lists.
  rm -rf "$scratch/root/var/cache/apt/archives/"*.deb "$scratch/root/var/lib/apt/lists/"* \
    "$scratch/root/debootstrap"
  tar -C "$scratch/root" --numeric-owner -czpf "$base.part" .
  mv "$base.part" "$base"
  rm -rf --one-file-system "$scratch"
  scratch=""
  Say "base made in $((SECONDS - started)) s: $base ($(du -h "$base" | cut -f1))"
fi
flock -u 9

# --- a fresh machine for this run ---------------------------------------------------------------
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  Say "note: the work tree has changes that are not committed; they are not in the test"
scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/tlmenu-fresh.XXXXXX")
root=$scratch/root
mkdir "$root"
tar -C "$root" --numeric-owner -xzpf "$base"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-local --no-checkout "$repo" "$root/root/tlmenu"
git -C "$root/root/tlmenu" checkout -q --detach "$commit"
Say "fresh $suite unpacked and commit $(git rev-parse --short HEAD) cloned in $((SECONDS - started)) s"

# HoldAptLocks SECONDS: holds dpkg's lock for the first third of SECONDS and the locks of the
# package lists and of the download folder for all of it, as an unattended upgrade would, from
# outside the chroot (the locks are fcntl locks on the same files). Perl is in every Debian; the
# layout of struct flock is that of 64-bit Linux.
HoldAptLocks() {
  perl -e '
    use Fcntl qw(F_SETLK F_WRLCK SEEK_SET O_RDWR O_CREAT);
    my ($root, $seconds) = @ARGV;
    my @held;
    for my $path ("var/lib/dpkg/lock-frontend", "var/lib/dpkg/lock", "var/lib/apt/lists/lock",
                  "var/cache/apt/archives/lock") {
      sysopen(my $fh, "$root/$path", O_RDWR | O_CREAT, 0640) or die "open $path: $!";
      my $lock = pack("s s x4 q q i x4", F_WRLCK, SEEK_SET, 0, 0, 0);
      fcntl($fh, F_SETLK, $lock) or die "lock $path: $!";
      push @held, $fh;
    }
    print "held\n";
    STDOUT->flush();
    sleep($seconds / 3);
    close($_) for splice(@held, 0, 2);
    sleep($seconds - $seconds / 3);
  ' "$root" "$1"
}

# RunStep NAME WHAT COMMAND: runs COMMAND in the clone, in the chroot, in a mount namespace of
# its own; WHAT says what it is.
RunStep() {
  local name=$1 command=$3 log=$logs/$1.log begin=$SECONDS status=0
  Say "step $name: $2 (log: $log)"
  Bounded "$log" "$step_timeout" bash "$repo/scripts/fresh-machine.sh" --guest "$root" "$command" ||
    status=$?
  KillGuests "$scratch"
  if [ "$status" -ne 0 ]; then
    tail -60 "$log" >&2
    [ "$status" -ne 124 ] || Fail "step $name took over $step_timeout s and was stopped (log: $log)"
    Fail "step $name ended with $status (log: $log)"
  fi
  Say "step $name passed in $((SECONDS - begin)) s"
}

# The demo collection is installed when every collection patch matches its installed namesake
# byte for byte, each has the backup of the original, and the dry run of S has nothing left to do.
# shellcheck disable=SC2016 # run in the chroot, which expands it
demo_check='demo=build-release/demo
test -x build-release/tlmenu || { echo "no build-release/tlmenu"; exit 1; }
n=0
for patch in $demo/timbrex/*.pat; do
  name=$(basename "$patch")
  installed=$(find $demo/wavehome/midi -maxdepth 1 -iname "$name")
  [ -n "$installed" ] || continue
  cmp "$patch" "$installed" || { echo "$name is not installed"; exit 1; }
  [ -n "$(find $demo/wavehome/midi/backup -maxdepth 1 -iname "$name")" ] || { echo "$name has no backup"; exit 1; }
  n=$((n + 1))
done
[ "$n" -gt 0 ] || { echo "no collection patch has an installed namesake"; exit 1; }
plan=$(TIMBREX=$PWD/$demo/timbrex WAVEHOME=$PWD/$demo/wavehome build-release/tlmenu -n S) ||
  { echo "the dry run of S ended with $?: $plan"; exit 1; }
left=$(echo "$plan" | grep -v -e "^skip " -e "^0 to install, 0 to restore, 0 passed over, " || true)
[ -z "$left" ] || { echo "the dry run of S still has work: $left"; exit 1; }
echo "fresh-machine: the demo collection is installed ($n patches, each backed up)"'

# The README's install line, and the program, its manual page and its completion where it puts
# them. After the demo, the machine has what the build needs and none of the tests' libraries.
# shellcheck disable=SC2016 # run in the chroot, which expands it
install_check='if dpkg-query -W -f="\${Status}" libgtest-dev 2>/dev/null | grep -q "ok installed"; then
  echo "note: the tests libraries are installed already"
fi
cmake --preset release && cmake --build --preset release && cmake --install build-release
version=$(sed -n "s/^project(tlmenu VERSION \([^ ]*\).*/\1/p" CMakeLists.txt)
[ "$(tlmenu --version)" = "tlmenu $version" ] || { echo "tlmenu --version says $(tlmenu --version)"; exit 1; }
for file in /usr/local/share/man/man1/tlmenu.1 /usr/local/share/bash-completion/completions/tlmenu; do
  [ -f $file ] || { echo "the install left no $file"; exit 1; }
done
echo "fresh-machine: the install line installed tlmenu $version"'

for step in "${steps[@]}"; do
  case "$step" in
    demo)
      holder_log=$logs/apt-locks.log
      HoldAptLocks 30 >"$holder_log" 2>&1 &
      holder=$!
      for _ in $(seq 50); do grep -q held "$holder_log" && break; sleep 0.1; done
      grep -q held "$holder_log" || Fail "could not take apt's locks in the fresh machine: $(cat "$holder_log")"
      RunStep demo "scripts/demo.sh S < /dev/null, with apt's locks held for its first 30 s" \
        "scripts/demo.sh S </dev/null; $demo_check"
      wait "$holder" 2>/dev/null || true
      holder=""
      # After the tests, what the demo needs is installed already and apt is never asked.
      if grep -q "^Installing:" "$logs/demo.log" && ! grep -q "holds a lock" "$logs/demo.log"; then
        Fail "the demo never waited for apt's locks: the lock holder did not hold them in time"
      fi
      grep "fresh-machine: the demo" "$logs/demo.log"
      ;;
    install)
      RunStep install "the README's install line: cmake --preset release, --build, --install" \
        "$install_check"
      grep "fresh-machine: the install" "$logs/install.log"
      ;;
    test)
      RunStep test "scripts/test.sh without the fuzz targets and the power-cut test" \
        "TLMENU_SKIP_FRESH_MACHINE=1 TLMENU_SKIP_FUZZ=1 TLMENU_SKIP_POWER=1 scripts/test.sh </dev/null"
      grep -E "tests passed|tests failed" "$logs/test.log" | sed 's/^/fresh-machine: in the fresh machine: /'
      ;;
    *)
      # Its log is named after the command's beginning.
      RunStep "$(printf '%s' "$step" | head -c 40 | tr -c 'A-Za-z0-9' '-' | sed 's/--*/-/g; s/^-//; s/-$//')" \
        "$step" "$step"
      ;;
  esac
done
Say "passed: ${steps[*]} on a fresh $suite in $((SECONDS - started)) s"
