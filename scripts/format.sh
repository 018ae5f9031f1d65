#!/usr/bin/env bash
# Formats the C and C++ files that a change touched, with the clang-format that scripts/test.sh
# checks with (Debian 12's clang-format-14), so that a change does not reformat lines it did not
# touch in files it did not change.
#
#   scripts/format.sh [BASE]       the files that differ from BASE (default: main), committed or
#                                  not, and new files not yet added
#   scripts/format.sh --staged     the staged files only (git add them again afterwards)
#   scripts/format.sh --check ...  says which of them are not formatted, changes nothing, and
#                                  ends with 1 when any is not
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
files=()
if [ "${1:-}" = --staged ]; then
  while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(git diff --cached --name-only --diff-filter=ACMR -z)
else
  base="${1:-main}"
  if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    echo "format.sh: no commit $base to compare with; name one: scripts/format.sh BASE" >&2
    exit 2
  fi
  # Against the point where this branch left BASE, so that BASE's own newer changes are not taken.
  fork="$(git merge-base "$base" HEAD)"
  while IFS= read -r -d '' file; do files+=("$file"); done \
    < <(git diff --name-only --diff-filter=ACMR -z "$fork"; git ls-files --others --exclude-standard -z)
fi

# The same files as scripts/test.sh checks.
touched=()
for file in "${files[@]}"; do
  case "$file" in
    src/* | tests/* | tools/* | bench/*) ;;
    *) continue ;;
  esac
  case "$file" in
    *.cpp | *.h | *.c) [ -f "$file" ] && touched+=("$file") ;;
  esac
done
if [ ${#touched[@]} -eq 0 ]; then
  echo "format.sh: no C or C++ file touched"
  exit 0
fi

if [ "$check" = 1 ]; then
  clang-format-14 --dry-run -Werror "${touched[@]}"
  echo "format.sh: ${#touched[@]} touched files are formatted"
  exit 0
fi
changed=()
for file in "${touched[@]}"; do
  before="$(cksum <"$file")"
  clang-format-14 -i "$file"
  [ "$(cksum <"$file")" = "$before" ] || changed+=("$file")
done
if [ ${#changed[@]} -eq 0 ]; then
  echo "format.sh: the ${#touched[@]} touched files were formatted already"
else
  echo "format.sh: formatted ${changed[*]}"
fi
