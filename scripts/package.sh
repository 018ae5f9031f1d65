#!/usr/bin/env bash
# Builds the Debian source and binary packages into build/package/, runs lintian on them, and
# checks the binary package: installs it, runs the program, finds the manual page in its file
# list, removes it and makes sure nothing of it is left. Run as root (it installs what the build
# needs and the package itself). It refuses to run when a tlmenu package is installed already, so
# a user's own package is never replaced or removed. JOBS sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "package.sh: run as root (it installs and removes the package)" >&2
  exit 1
fi
state=$(dpkg-query -W -f='${db:Status-Status}' tlmenu 2>/dev/null || true)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  echo "package.sh: a tlmenu package is installed ($state); remove it first, this script will not" >&2
  exit 1
fi

scripts/setup-packages.sh build-essential debhelper dpkg-dev fakeroot lintian \
  cmake pkg-config nlohmann-json3-dev libgtest-dev libvterm-dev bash-completion zsh libclang-rt-dev
dpkg-checkbuilddeps

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
out=build/package
rm -rf "$out"
mkdir -p "$out/tlmenu-$version"
# The source as it stands, without build trees or the repository.
tar --exclude=./build --exclude='./build-*' --exclude=./.git --exclude='./obj-*' -cf - . |
  tar -C "$out/tlmenu-$version" -xf -

echo "Building tlmenu $version (log: $out/build.log)"
if ! (cd "$out/tlmenu-$version" && dpkg-buildpackage -us -uc --jobs-try="${JOBS:-$(nproc)}") \
  >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  echo "package.sh: the build failed (log: $out/build.log)" >&2
  exit 1
fi
grep -E "% tests passed|\((Skipped|Not Run)\)" "$out/build.log" || true
deb="$out/tlmenu_${version}_${arch}.deb"
for file in "$deb" "$out/tlmenu-dbgsym_${version}_${arch}.deb" "$out/tlmenu_${version}.tar.xz" \
  "$out/tlmenu_${version}.dsc"; do
  [ -f "$file" ] || { echo "package.sh: $file was not built" >&2; exit 1; }
done

echo "lintian:"
lintian --fail-on error,warning --display-info "$out/tlmenu_${version}_${arch}.changes"
echo "Contents of $deb:"
dpkg -c "$deb"

# From here on the package is ours to remove, whatever fails.
trap 'dpkg -r tlmenu >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb"
got=$(/usr/bin/tlmenu --version)
[ "$got" = "tlmenu $version" ] || { echo "package.sh: --version says '$got'" >&2; exit 1; }
dpkg -L tlmenu | grep -qx /usr/share/man/man1/tlmenu.1.gz ||
  { echo "package.sh: no manual page in the package" >&2; exit 1; }
mapfile -t installed < <(dpkg -L tlmenu | while read -r path; do [ -d "$path" ] || echo "$path"; done)
dpkg -r tlmenu
trap - EXIT
state=$(dpkg-query -W -f='${db:Status-Status}' tlmenu 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] ||
  { echo "package.sh: after removal the package is '$state'" >&2; exit 1; }
for path in "${installed[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "package.sh: $path is left behind" >&2; exit 1; fi
done
echo "package.sh: tlmenu $version built, lint-free, installed, run and removed (${#installed[@]} files)"
