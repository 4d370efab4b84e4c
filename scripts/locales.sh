#!/usr/bin/env bash
# Makes locales for the tests into a directory of the build tree, which the
# tests reach through LOCPATH; the machine's own locales stay untouched.
#   scripts/locales.sh DIRECTORY LANGUAGE_TERRITORY.CODESET...
# A locale made before is kept.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
for name in "$@"; do
  [ -f "$dir/$name/LC_CTYPE" ] && continue
  # -c: a code set may lack characters of the locale's source, which
  # localedef reports (exit status 1) and leaves out; only a missing result
  # is a failure.
  command=(localedef -c -i "${name%%.*}" -f "${name#*.}" "$dir/$name")
  "${command[@]}" >"$dir/$name.log" 2>&1 || true
  if [ ! -f "$dir/$name/LC_CTYPE" ]; then
    cat "$dir/$name.log" >&2
    echo "locales.sh: '${command[*]}' made no locale" >&2
    exit 1
  fi
  rm -f "$dir/$name.log"
done
