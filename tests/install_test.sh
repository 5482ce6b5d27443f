#!/usr/bin/env bash
# `cmake --install` of the build, once into a prefix of its own and once
# with DESTDIR as the Debian package installs it: exactly the expected
# files, as copies of the sources, the mount helper a link to fuse3's, the
# installed program the project's version, and the manifest naming all of
# it (so that what was installed can be removed again). The package is
# made from this tree; its version is checked against the project's too.
#
#   bash tests/install_test.sh CMAKE_COMMAND BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
cmake=$1
build=$2
source=$3
version=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
# Each install below rewrites the build's install_manifest.txt; the one of
# the last real install is put back.
manifest=$build/install_manifest.txt
[ ! -e "$manifest" ] || cp -p "$manifest" "$scratch/manifest"
restore() {
  if [ -e "$scratch/manifest" ]; then cp -p "$scratch/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap restore EXIT

expected() {
  printf '%s\n' bin/kestro sbin/mount.fuse.kestro share/man/man1/kestro.1 \
    share/man/man8/mount.fuse.kestro.8 share/bash-completion/completions/kestro \
    share/doc/kestro/README.md
  local document
  for document in "$source"/docs/*.md; do
    echo "share/doc/kestro/${document##*/}"
  done
}
# Files and links below $1, relative to it, sorted.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# Checks the tree installed under $1 and the manifest of that install,
# whose paths begin with $2.
check_tree() {
  local root=$1 manifest_root=$2
  local differences
  differences=$(diff <(expected | LC_ALL=C sort) <(listing "$root")) ||
    fail "installed under $root, against what is expected (<) :"$'\n'"$differences"
  differences=$(diff <(expected | sed "s|^|$manifest_root/|" | LC_ALL=C sort) \
    <(LC_ALL=C sort "$manifest")) ||
    fail "install_manifest.txt, against what was installed (<):"$'\n'"$differences"

  local installed from
  while read -r installed from; do
    cmp -s "$root/$installed" "$source/$from" || fail "$root/$installed is not a copy of $from"
  done <<EOF
share/man/man1/kestro.1 docs/kestro.1
share/man/man8/mount.fuse.kestro.8 docs/mount.fuse.kestro.8
share/bash-completion/completions/kestro scripts/kestro-completion.bash
share/doc/kestro/README.md README.md
EOF
  local document
  for document in "$source"/docs/*.md; do
    cmp -s "$root/share/doc/kestro/${document##*/}" "$document" ||
      fail "$root/share/doc/kestro/${document##*/} is not a copy of $document"
  done

  local helper=$root/sbin/mount.fuse.kestro
  [ -L "$helper" ] && [ "$(readlink "$helper")" = /sbin/mount.fuse3 ] ||
    fail "$helper is not a link to /sbin/mount.fuse3: $(ls -l "$helper" 2>&1)"
  [ -x "$root/bin/kestro" ] || fail "$root/bin/kestro is not executable"
  local said
  said=$("$root/bin/kestro" --version) || fail "$root/bin/kestro --version failed"
  [ "$said" = "kestro $version" ] || fail "$root/bin/kestro --version says '$said', not 'kestro $version'"
}

if ! output=$("$cmake" --install "$build" --prefix "$scratch/prefix" 2>&1); then
  fail "cmake --install --prefix failed:"$'\n'"$output"
else
  check_tree "$scratch/prefix" "$scratch/prefix"
fi
if ! output=$(DESTDIR="$scratch/package" "$cmake" --install "$build" --prefix /usr 2>&1); then
  fail "cmake --install with DESTDIR failed:"$'\n'"$output"
else
  stray=$(cd "$scratch/package" && find . -mindepth 1 -maxdepth 1 ! -name usr)
  [ -z "$stray" ] || fail "DESTDIR install put something beside usr/: $stray"
  check_tree "$scratch/package/usr" /usr
fi

# A native Debian package takes its version from debian/changelog's first
# line, which must be the project's (scripts/package names the .deb by it).
changelog_version=$(sed -n '1s/^kestro (\([^)]*\)).*/\1/p' "$source/debian/changelog")
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog's version is '$changelog_version', the project's $version: add an entry"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installed as expected, into a prefix and with DESTDIR"
