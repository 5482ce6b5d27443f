#!/usr/bin/env bash
# The manual page against the program: every switch `kestro --help` names
# has an entry under OPTIONS, every environment variable it names one under
# ENVIRONMENT, and the page renders without a warning where man(1) is there
# (as lintian renders it). A switch added to the program without a word in
# the page fails here, not in a user's hands.
#
#   bash tests/man_page_test.sh KESTRO_BINARY MAN_PAGE
set -uo pipefail
kestro=$1
page=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! help=$("$kestro" --help); then
  echo "FAIL: $kestro --help did not end with status 0"
  exit 1
fi
switches=$(grep -oE -- '--[a-z][a-z-]*[a-z]' <<<"$help" | sort -u)
variables=$(grep -oE 'KESTRO_[A-Z_]*[A-Z]' <<<"$help" | sort -u)
# The help names switches and variables; if none are read from it, the
# patterns above have stopped matching it, and passing would hide that.
[ -n "$switches" ] || fail "no switch read from --help"
[ -n "$variables" ] || fail "no environment variable read from --help"

# The names an entry of section $1 stands for: the tag lines after .TP (and
# .TQ) in it, with the font escapes and the escaped hyphens made plain.
entries() {
  awk -v section="$1" '
    /^\.SH / { name = substr($0, 5); gsub(/"/, "", name); inside = (name == section); next }
    inside && /^\.T[PQ]/ { tag = 1; next }
    inside && tag { print; tag = 0 }
  ' "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g'
}
options=$(entries OPTIONS)
environment=$(entries ENVIRONMENT)
for switch in $switches; do
  grep -qE -- "(^|[ \"])$switch([ \",]|\$)" <<<"$options" ||
    fail "--help names $switch, which has no entry under OPTIONS in $page"
done
for variable in $variables; do
  grep -qE -- "(^|[ \"])$variable([ \",]|\$)" <<<"$environment" ||
    fail "--help names $variable, which has no entry under ENVIRONMENT in $page"
done

if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page renders with warnings:"$'\n'"$warnings"
else
  echo "man is not installed: the page's rendering is not checked"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every one of $(wc -w <<<"$switches") switches and $(wc -w <<<"$variables") variables of --help is in $page"
