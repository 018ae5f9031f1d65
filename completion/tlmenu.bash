# bash completion for tlmenu                                       -*- shell-script -*-
#
# The menus, their choices and their labels come from tlmenu itself (the hidden option
# --complete), which reads the menu files of $TIMBREX as the menu does. zsh loads this file
# through bashcompinit:  autoload -U +X bashcompinit && bashcompinit && source <this file>
# Written for both shells: no bash-only expansions, arrays indexed as both index them here.

# Offers the answers of `tlmenu --complete QUESTION...` whose key begins with the word being
# completed (a key typed in lower case matches, as the command line upper-cases it). In bash, more
# than one are shown as "KEY - LABEL", as the menu shows its rows, and a single one is the key;
# zsh would insert such a line whole, so it gets the keys alone.
_tlmenu_offer() {
  local program=$1 cur=$2
  shift 2
  local upper key label
  upper=$(printf '%s' "$cur" | tr '[:lower:]' '[:upper:]')
  local -a keys shown
  keys=()
  shown=()
  while IFS=$'\t' read -r key label; do
    [[ -n $key ]] || continue
    if [[ $key == "$cur"* || $key == "$upper"* ]]; then
      keys+=("$key")
      shown+=("$key - $label")
    fi
  done < <("$program" --complete "$@" 2>/dev/null)
  if ((${#keys[@]} == 1)) || [[ -n ${ZSH_VERSION-} ]]; then
    COMPREPLY=("${keys[@]}")
  else
    COMPREPLY=("${shown[@]}")
  fi
}

_tlmenu() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}
  # The tlmenu being completed, when it was typed as a path; otherwise the one on PATH.
  local program=${COMP_WORDS[0]}
  [[ $program == */* && -x $program ]] || program=tlmenu
  # The words between the program and the one being completed.
  local -a before
  before=("${COMP_WORDS[@]:1:$((COMP_CWORD - 1))}")
  local count=${#before[@]} first=${before[0]-}

  # A dry run takes any form after it, completed as at the start, and its own options anywhere
  # (each once: a second is a usage error), which do not count as words of the form.
  if [[ $first == -n || $first == --dry-run ]]; then
    local -a form
    form=()
    local word option
    for word in "${before[@]:1}"; do
      [[ $word == -* && $word != --undo ]] || form+=("$word")
    done
    if [[ $cur == -* ]]; then
      # The undo is a form that begins with "-": offered where a form begins.
      ((${#form[@]} == 0)) && [[ --undo == "$cur"* ]] && COMPREPLY+=(--undo)
      for option in --json -v --verbose; do
        [[ $option == "$cur"* && " ${before[*]} " != *" $option "* ]] && COMPREPLY+=("$option")
      done
      return 0
    fi
    count=${#form[@]}
    first=${form[0]-}
    if ((count == 0)); then
      _tlmenu_offer "$program" "$cur" forms
    elif [[ $first == --undo ]]; then
      ((count == 1)) && _tlmenu_offer "$program" "$cur" runs
    elif ((count == 1)); then
      _tlmenu_offer "$program" "$cur" choices "$first"
    fi
    return 0
  fi

  # After --undo: the number of a run, as --history lists them (newest first).
  if [[ $first == --undo ]]; then
    ((count == 1)) && [[ $cur != -* ]] && _tlmenu_offer "$program" "$cur" runs
    return 0
  fi

  if [[ $first == --check || $first == --history ]]; then
    ((count == 1)) && [[ --json == "$cur"* && $cur == -* ]] && COMPREPLY=(--json)
    return 0
  fi

  if ((count == 0)); then
    if [[ $cur == -* ]]; then
      _tlmenu_offer "$program" "$cur" options
    else
      _tlmenu_offer "$program" "$cur" forms
    fi
  elif [[ $first == --status ]]; then
    if [[ $cur == -* ]]; then
      # --json once: a second one is a usage error.
      [[ --json == "$cur"* && " ${before[*]} " != *" --json "* ]] && COMPREPLY=(--json)
    elif ((count == 1)) || [[ $count == 2 && ${before[1]-} == --json ]]; then
      _tlmenu_offer "$program" "$cur" menus
    fi
  elif ((count == 1)) && [[ $first != -* ]]; then
    _tlmenu_offer "$program" "$cur" choices "$first"
  fi
  return 0
} &&
  complete -F _tlmenu tlmenu

# ex: filetype=sh
