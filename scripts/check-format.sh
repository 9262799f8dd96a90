#!/usr/bin/env bash
# Formatting check: every C/C++ source and header of the project's own code
# must be as clang-format leaves it under the checked-in .clang-format.
#
#   scripts/check-format.sh [--fix] [--diff] [--list] [FILE...]
#
#   (none)   print the files clang-format would change and exit 1 if any
#   --fix    format those files in place (exit 1 only if some stay unformatted)
#   --diff   with the check, also print what clang-format would change
#   --list   print the files that are checked and exit
#   FILE...  check or fix only these files instead of the whole tree
#
# Checked: src/ tools/ tests/ bench/ fuzz/ virtual/ preprocess/ examples/ python/
# include/, files git tracks or would track (so new files count), without
# build directories, node_modules or third-party code. Outside a git checkout
# the folders are walked instead.
# Environment: CLANG_FORMAT (default clang-format-14, else clang-format),
# JOBS (parallel clang-format runs, default 4).
# Formatting differs between clang-format releases, so the check insists on
# the one the tree is formatted with (Debian's clang-format, 14).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
want_major=14
jobs=${JOBS:-4}
mode=check
diff=0
files=()
for arg in "$@"; do
  case $arg in
    --fix) mode=fix ;;
    --diff) diff=1 ;;
    --list) mode=list ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-format: unknown option $arg" >&2; exit 2 ;;
    *) files+=("$arg") ;;
  esac
done

if [ -z "${CLANG_FORMAT:-}" ]; then
  CLANG_FORMAT=clang-format
  command -v clang-format-$want_major >/dev/null 2>&1 && CLANG_FORMAT=clang-format-$want_major
fi
command -v "$CLANG_FORMAT" >/dev/null 2>&1 || {
  echo "check-format: $CLANG_FORMAT not found (scripts/setup.sh installs it)" >&2; exit 2; }
version=$("$CLANG_FORMAT" --version)
major=$(sed -n 's/.*clang-format version \([0-9]*\).*/\1/p' <<< "$version")
if [ "$major" != "$want_major" ]; then
  echo "check-format: $version; the tree is formatted with clang-format $want_major" \
    "(set CLANG_FORMAT to it)" >&2
  exit 2
fi
export CLANG_FORMAT

list_sources() {  # NUL-separated relative paths
  local dirs=() d
  for d in src tools tests bench fuzz virtual preprocess examples include python; do
    [ -d "$d" ] && dirs+=("$d")
  done
  [ "${#dirs[@]}" -gt 0 ] || return 0
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "${dirs[@]}"
  else
    find "${dirs[@]}" -type f -print0
  fi | grep -zE '\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc|ipp)$' \
     | grep -zvE '(^|/)(build[^/]*|node_modules|third[_-]?party|external|vendor)/' \
     | while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done
  return 0
}

if [ "${#files[@]}" -eq 0 ]; then
  mapfile -d '' files < <(list_sources)
fi
if [ "$mode" = list ]; then
  printf '%s\n' "${files[@]}"
  exit 0
fi
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no files to check"; exit 0; }

unformatted() {  # the given files that clang-format would change, one a line
  printf '%s\0' "$@" | xargs -0 -r -n 8 -P "$jobs" sh -c '
    for f in "$@"; do
      "$CLANG_FORMAT" --style=file --dry-run --Werror --ferror-limit=1 "$f" >/dev/null 2>&1 || echo "$f"
    done' sh | sort
}

mapfile -t bad < <(unformatted "${files[@]}")
if [ "$mode" = fix ] && [ "${#bad[@]}" -gt 0 ]; then
  # A second pass for the rare construct clang-format settles only on a rerun.
  for pass in 1 2; do
    printf '%s\0' "${bad[@]}" | xargs -0 -r -n 8 -P "$jobs" "$CLANG_FORMAT" --style=file -i
    echo "check-format: formatted ${#bad[@]} file(s) (pass $pass)"
    mapfile -t bad < <(unformatted "${bad[@]}")
    [ "${#bad[@]}" -eq 0 ] && break
  done
fi

if [ "${#bad[@]}" -eq 0 ]; then
  echo "check-format: ${#files[@]} file(s) checked, all formatted"
  exit 0
fi
echo "check-format: ${#bad[@]} of ${#files[@]} files are not formatted:"
for f in "${bad[@]}"; do
  echo "  $f"
  if [ "$diff" = 1 ]; then
    "$CLANG_FORMAT" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - || true
  fi
done
if [ "$mode" = fix ]; then
  echo "check-format: clang-format does not settle on these files" >&2
else
  echo "check-format: run scripts/check-format.sh --fix (or --diff to see the changes)" >&2
fi
exit 1
