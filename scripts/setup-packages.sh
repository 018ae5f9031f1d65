#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get when run as root; otherwise prints
# the apt-get line to run. Usage: setup-packages.sh PACKAGE...
#
# Another apt-get or dpkg at work (an unattended upgrade, a second terminal) holds apt's locks for
# a while; we wait for it, up to TLMENU_APT_WAIT seconds (default 600), rather than fail at once.
# apt-get waits by itself for dpkg's locks (DPkg::Lock::Timeout) but not for the locks of the
# package lists and of the download folder, so those are tried again here until the time is up.
set -euo pipefail
missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

deadline=$((SECONDS + ${TLMENU_APT_WAIT:-600}))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# AptGet ARGS...: apt-get ARGS, waiting for the locks that another apt-get or dpkg holds.
AptGet() {
  local left status
  while :; do
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || left=1
    status=0
    apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    [ "$status" -ne 0 ] || return 0
    grep -q "^E: Could not get lock" "$errors" || return "$status"
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "setup-packages.sh: a lock of apt is still held after ${TLMENU_APT_WAIT:-600} s; giving up" >&2
      return "$status"
    fi
    echo "setup-packages.sh: another apt-get or dpkg holds a lock; trying again in 5 s" >&2
    sleep 5
  done
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! AptGet install -y --no-install-recommends "${missing[@]}"; then
  AptGet update
  AptGet install -y --no-install-recommends "${missing[@]}"
fi
