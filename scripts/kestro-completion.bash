# Bash completion for kestro: its switches and the tag names after --values.
# Load it with `source scripts/kestro-completion.bash`
# (or copy it to /etc/bash_completion.d/kestro).
_kestro() {
  COMPREPLY=()
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$previous" = --values ]; then
    mapfile -t COMPREPLY < <(compgen -W "title album artist genre" -- "$current")
    return
  fi
  # Switches come before the other arguments.
  local word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      --playable | --refresh | --all-formats | --watch) ;;
      *) return ;;
    esac
  done
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "--playable --refresh --all-formats --watch --values --help --version" -- "$current")
  else
    mapfile -t COMPREPLY < <(compgen -W "--playable --refresh --all-formats --watch" -- "$current")
  fi
}
complete -o default -F _kestro kestro build/kestro ./build/kestro
