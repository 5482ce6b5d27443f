#!/usr/bin/env bash
# Every environment variable the Linux program reads is in its --help: the
# names the code hands to getenv() or wholeNumberSetting(), or keeps in a
# constant named ...Variable, read from the source of everything the
# program is built from but the Windows backing.
#
#   bash tests/environment_test.sh SOURCE_DIR KESTRO_BINARY
set -uo pipefail
source_dir=$1
kestro=$2
help=$("$kestro" --help) || { echo "FAIL: $kestro --help"; exit 1; }
read_names=$(cd "$source_dir" &&
  grep -rhoE '(getenv|wholeNumberSetting)\("[A-Z_]+"|Variable = "[A-Z_]+"' \
    app catalogue views volume text tags platform --include='*.cc' --include='*.h' \
    --exclude-dir=windows |
  grep -oE '"[A-Z_]+"' | tr -d '"' | sort -u)
[ -n "$read_names" ] || { echo "FAIL: no variable found in the source: the pattern no longer matches it"; exit 1; }
failures=0
for name in $read_names; do
  if ! grep -qE "^  $name( |\$)" <<<"$help"; then
    echo "FAIL: the program reads $name, which --help does not list under Environment"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "every variable read is in --help: $(tr '\n' ' ' <<<"$read_names")"
[ "$failures" -eq 0 ]
