# Bash completion for kestro: its switches, the tag names after --values,
# folders after --music and --mount, files after --catalogue and --trace.
# The switches are read from the program's own --help, so that they are
# always the ones the program being completed takes.
# Load it with `source scripts/kestro-completion.bash` (an installed kestro
# has it in bash-completion's folder).
# The tags of the catalogue the line so far names (its --music or
# --catalogue), as kestro lists them when asked for a tag it lacks; the
# four when there is no catalogue to ask.
_kestro_catalogue_tags() {
  local asked=() at=1
  while [ "$at" -lt "$COMP_CWORD" ]; do
    case ${COMP_WORDS[at]} in
      --music | --catalogue) asked+=("${COMP_WORDS[at]}" "${COMP_WORDS[at + 1]}") ;;
    esac
    at=$((at + 1))
  done
  local said
  said=$("${COMP_WORDS[0]}" "${asked[@]}" --values "" 2>&1 >/dev/null)
  if [[ $said == *"(the tags there are: "* ]]; then
    said=${said##*"(the tags there are: "}
    said=${said%%")"*}
    echo "${said//,/}"
  else
    echo "title album artist genre"
  fi
}

_kestro() {
  COMPREPLY=()
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD-1]}
  local help
  help=$("${COMP_WORDS[0]}" --help 2>/dev/null) || return
  # A listed switch followed by an upper-case word takes a value.
  local switches valued
  switches=$(sed -n 's/^  \(--[a-z-]*\).*/\1/p' <<<"$help")
  valued=" $(sed -n 's/^  \(--[a-z-]*\) [A-Z][A-Z]* .*/\1/p' <<<"$help" | tr '\n' ' ')"
  case $previous in
    --values)
      mapfile -t COMPREPLY < <(compgen -W "$(_kestro_catalogue_tags)" -- "$current")
      return ;;
    --tags)
      # The list so far, then a known tag name after it.
      local done=${current%"${current##*,}"}
      mapfile -t COMPREPLY < <(compgen -P "$done" -W "title album artist genre albumartist composer year grouping" -- "${current##*,}")
      compopt -o nospace 2>/dev/null
      return ;;
    -o)
      mapfile -t COMPREPLY < <(compgen -W "playable refresh watch all-formats each-value genre-as-written tags= catalogue= trace= allow_other" -- "$current")
      return ;;
    --music | --mount)
      mapfile -t COMPREPLY < <(compgen -d -- "$current")
      return ;;
  esac
  if [[ $valued == *" $previous "* ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
    return
  fi
  # Switches come before the other arguments.
  local at=1
  while [ "$at" -lt "$COMP_CWORD" ]; do
    local word=${COMP_WORDS[at]}
    case $word in
      --) return ;;
      --*) [[ $valued == *" $word "* ]] && at=$((at + 1)) ;;
      *) return ;;
    esac
    at=$((at + 1))
  done
  mapfile -t COMPREPLY < <(compgen -W "$switches" -- "$current")
}
complete -o default -F _kestro kestro build/kestro ./build/kestro
