# Shared by bench/run and bench/listing_rows: timing, the table's rows,
# mounting a library's volume, and the listing rows against tmpfs. Expects
# build (the release build), names (a folder on tmpfs for the floors) and
# runs to be set (show_runs prints each run's times), and mount_point and kestro_pid to be declared.

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
row() { printf '%-42s %8s %11.4f %11.4f %7.2f %s\n' "$1" "$2" "$3" "$4" "$(echo "$4 / $3" | bc -l)" "${5:-}"; }

# mount_switches, when set, are more switches for every mount (words
# without blanks).
mount_volume() {  # dir threads [switches, as one word: "--playable --watch"]
  mount_point=$1/drives/m:
  # shellcheck disable=SC2086 # the switches are words of their own
  (cd "$1" && KESTRO_DRIVES=$1/drives exec "$build/kestro" ${mount_switches:-} ${3:-} 'c:\bench' m "$2" >/dev/null 2>"$1/trace.log") &
  kestro_pid=$!
  for _ in $(seq 200); do
    if mountpoint -q "$mount_point"; then
      # The subshell execs kestro, so its pid is kestro's: the memory read
      # from /proc would otherwise be a shell's.
      [ "$(readlink -f "/proc/$kestro_pid/exe")" = "$(readlink -f "$build/kestro")" ] && return 0
      echo "process $kestro_pid is not kestro" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "kestro did not mount" >&2
  exit 1
}
unmount_volume() {
  fusermount3 -u "$mount_point"
  wait "$kestro_pid"
  mount_point=
}

# Times the first listing of PATH on a fresh mount each run (with again,
# the second, right after an untimed first), and the same of a tmpfs folder
# holding the same names.
listing_row() {  # label dir size path [ls options] [--playable] [again] [--folders]
  local label=$1 dir=$2 size=$3 path=$4 options=${5:--f} playable=${6:-} again=${7:-} kind=${8:-}
  local floor_folder=$names/$size-$(echo "$path$playable$kind" | md5sum | cut -c1-8)
  mkdir -p "$floor_folder"
  mount_volume "$dir" 2 "$playable"
  ls -f "$mount_point/$path" | grep -v -x -e . -e .. | "$build/make_names" $kind "$floor_folder"
  unmount_volume
  local kestro=() floor=()
  for _ in $(seq "$runs"); do
    mount_volume "$dir" 2 "$playable"
    [ -z "$again" ] || ls "$options" "$mount_point/$path" >/dev/null
    kestro+=("$(seconds ls "$options" "$mount_point/$path")")
    unmount_volume
    [ -z "$again" ] || ls "$options" "$floor_folder" >/dev/null
    floor+=("$(seconds ls "$options" "$floor_folder")")
  done
  [ -z "${show_runs:-}" ] || echo "  runs: floor ${floor[*]}; kestro ${kestro[*]}" >&2
  row "$label" "$size" "$(printf '%s\n' "${floor[@]}" | median)" \
    "$(printf '%s\n' "${kestro[@]}" | median)" "($(ls -f "$floor_folder" | wc -l) entries)"
  # One floor at a time: three of a million names each would fill the
  # inodes of a tmpfs on a machine of 24 GiB.
  rm -rf "$floor_folder"
}

# Times the first listing of PATH by user nobody on a fresh mount shared
# with other users (KESTRO_ALLOW_OTHER=1) each run, against the same listing
# by the user who mounted, on a fresh shared mount too: what showing each
# other user only the files it could reach costs. The library's folders are
# open to all, so both list the same entries; a row that says otherwise has
# found a fault. Needs root (to be nobody, by setpriv) and the way to DIR
# open to nobody.
other_user_row() {  # label dir size path [ls options] [--playable]
  local label=$1 dir=$2 size=$3 path=$4 options=${5:--f} playable=${6:-}
  local as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    printf '%-42s %8s %s\n' "$label" "$size" "(not measured: needs root and setpriv)"
    return
  fi
  if ! "${as_nobody[@]}" test -x "$dir/drives"; then
    printf '%-42s %8s %s\n' "$label" "$size" "(not measured: user nobody cannot reach $dir/drives)"
    return
  fi
  export KESTRO_ALLOW_OTHER=1
  local own=() other=() own_entries other_entries
  mount_volume "$dir" 2 "$playable"
  own_entries=$(ls -f "$mount_point/$path" | wc -l)
  unmount_volume
  mount_volume "$dir" 2 "$playable"
  other_entries=$("${as_nobody[@]}" ls -f "$mount_point/$path" | wc -l)
  unmount_volume
  for _ in $(seq "$runs"); do
    mount_volume "$dir" 2 "$playable"
    own+=("$(seconds ls "$options" "$mount_point/$path")")
    unmount_volume
    mount_volume "$dir" 2 "$playable"
    other+=("$(seconds "${as_nobody[@]}" ls "$options" "$mount_point/$path")")
    unmount_volume
  done
  unset KESTRO_ALLOW_OTHER
  [ -z "${show_runs:-}" ] || echo "  runs: mounting user ${own[*]}; nobody ${other[*]}" >&2
  row "$label" "$size" "$(printf '%s\n' "${own[@]}" | median)" \
    "$(printf '%s\n' "${other[@]}" | median)" \
    "(floor: the mounting user's; $other_entries entries, $own_entries for the mounting user)"
}

# Until the mounted kestro has used no processor time for half a second (30 s
# at most): with --watch it places its watches and refreshes the catalogue
# once more after mounting, which a listing timed meanwhile would pay for.
settle_volume() {
  local last= now same=0
  for _ in $(seq 120); do
    sleep 0.25
    now=$(awk '{print $14 + $15}' "/proc/$kestro_pid/stat")
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
    last=$now
    [ "$same" -lt 2 ] || return 0
  done
}

# Times `ls OPTIONS` of PATH on a fresh mount, and again on the same mount
# PAUSE seconds after the first ended, as a file manager comes back to a
# folder. The floor is the first listing: the ratio is the second's time
# against it, at most 1 where looking again costs no more.
again_row() {  # label dir size path ls-options pause [switches]
  local label=$1 dir=$2 size=$3 path=$4 options=$5 pause=$6 switches=${7:-}
  local first=() second=() entries=0
  for _ in $(seq "$runs"); do
    mount_volume "$dir" 2 "$switches"
    settle_volume
    first+=("$(seconds ls "$options" "$mount_point/$path")")
    sleep "$pause"
    second+=("$(seconds ls "$options" "$mount_point/$path")")
    entries=$(ls -f "$mount_point/$path" | wc -l)
    unmount_volume
  done
  [ -z "${show_runs:-}" ] || echo "  runs: first ${first[*]}; again ${second[*]}" >&2
  row "$label" "$size" "$(printf '%s\n' "${first[@]}" | median)" \
    "$(printf '%s\n' "${second[@]}" | median)" "($entries entries; floor: the first listing)"
}

# The again rows of one library: `ls -l` of the root and of genre=Blues
# (genre=Rock below 100,000 files, where no file is Blues) 2 s later,
# without --playable, with it and with --playable --watch (2 s is past the
# second a --playable file's size and times are kept without --watch);
# `ls -f` of the root with --playable.
again_rows() {  # dir size
  local dir=$1 size=$2 genre=Rock switches
  [ "$size" -lt 100000 ] || genre=Blues
  for switches in "" --playable "--playable --watch"; do
    again_row "ls -l of / again 2 s later${switches:+ ($switches)}" "$dir" "$size" "" -l 2 "$switches"
    again_row "ls -l of /genre=$genre again 2 s later${switches:+ ($switches)}" "$dir" "$size" \
      "genre=$genre" -l 2 "$switches"
  done
  again_row "ls -f of / again 2 s later (--playable)" "$dir" "$size" "" -f 2 --playable
}
