#!/usr/bin/env bash
# The shell completion scripts the build wrote, against dormane-cli itself: in bash, lines
# completed as readline hands them over (commands, options, set's modes, files where a file
# goes, nothing where it does not, global options inside a command, never a hidden option),
# every command and option --help names offered, and bash-completion finding the script by
# the program's name where the package puts it; fish completes the same lines with its own
# engine; zsh parses its script.
#
# usage: check_completion.sh DORMANE_CLI COMPLETION_DIR
#   COMPLETION_DIR holds dormane-cli.bash, _dormane-cli and dormane-cli.fish.
set -uo pipefail

cli=$1
dir=$2
bash_script=$dir/dormane-cli.bash
zsh_script=$dir/_dormane-cli
fish_script=$dir/dormane-cli.fish

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dormane-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for shell in bash zsh fish; do
  case $shell in
  bash) file=$bash_script ;;
  zsh) file=$zsh_script ;;
  fish) file=$fish_script ;;
  esac
  if [ ! -s "$file" ]; then
    fail "no $shell script at $file"
    continue
  fi
  # What the build installs is what the program writes now.
  "$cli" --generate-completion=$shell | cmp -s - "$file" ||
    fail "$file differs from dormane-cli --generate-completion=$shell"
  grep -q 'generate-completion' "$file" && fail "the $shell script offers the hidden --generate-completion"
done
"$cli" --generate-completion=tcsh >/dev/null 2>&1
[ $? = 2 ] || fail "--generate-completion=tcsh did not exit 2"

# A folder with two files for the file arguments; nothing else is a file there.
work=$scratch/work
mkdir -p "$work"
touch "$work/image.bin" "$work/notes.txt"

# Completes LINE (the cursor at its end) in bash with the words split as readline splits them
# (blanks, and '=' a word of its own), and prints the candidates sorted, space-separated.
bash_complete() {
  (cd "$work" && bash --norc --noprofile -c '
    source "$1" || exit 1
    line=$2
    spaced=${line//=/ = }
    read -r -a COMP_WORDS <<<"$spaced"
    [[ $line == *" " || ${#COMP_WORDS[@]} -eq 0 ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    _dormane_cli dormane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ *$//"' _ "$bash_script" "$1")
}

fish_complete() {
  (cd "$work" && fish --no-config -c 'source $argv[1]; complete -C"$argv[2]"' "$fish_script" "$1" |
    cut -f1 | sort | tr '\n' ' ' | sed 's/ *$//')
}

# line | candidates, sorted
cases=(
  "dormane-cli st|status"
  "dormane-cli set --wa|--wait-replug"
  "dormane-cli set |disable enable"
  "dormane-cli set en|enable"
  "dormane-cli access st|status"
  "dormane-cli access remove --a|--all"
  "dormane-cli status --a|"
  "dormane-cli --json st|status"
  "dormane-cli --simulate st|status"
  "dormane-cli --simulate=fw=0803 st|status"
  "dormane-cli --record out.jsonl st|status"
  "dormane-cli --record=out.jsonl st|status"
  "dormane-cli set --j|--json"
  "dormane-cli set enable --fo|--force"
  "dormane-cli verify |image.bin notes.txt"
  "dormane-cli verify ima|image.bin"
  "dormane-cli set --file ima|image.bin"
  "dormane-cli doctor --report |image.bin notes.txt"
  "dormane-cli status --pid |"
  "dormane-cli dump 0 |"
  "dormane-cli set enable |"
  "dormane-cli --gen|"
)
fish_cases=(
  "dormane-cli st|status"
  "dormane-cli set --wa|--wait-replug"
  "dormane-cli set |disable enable"
  "dormane-cli access st|status"
  "dormane-cli --record out.jsonl st|status"
  "dormane-cli verify |image.bin notes.txt"
  "dormane-cli set --file ima|image.bin"
  "dormane-cli status --pid |"
)

if command -v bash >/dev/null; then
  for case in "${cases[@]}"; do
    line=${case%%|*}
    want=${case#*|}
    got=$(bash_complete "$line")
    [ "$got" = "$want" ] || fail "bash: '$line<TAB>' gives '$got', expected '$want'"
  done

  # Every command and option --help names is offered where it belongs.
  commands=$("$cli" --help | sed -n '/^\(Sub\)\{0,1\}[Cc]ommands:/,/^$/p' |
    awk 'NR > 1 && /^  [a-z]/ {print $1}' | sort | tr '\n' ' ' | sed 's/ *$//')
  [ -n "$commands" ] || fail "dormane-cli --help lists no commands"
  got=$(bash_complete "dormane-cli ")
  [ "$got" = "$commands" ] || fail "bash: 'dormane-cli <TAB>' gives '$got', --help lists '$commands'"
  # The options are the entries that start with '-' (a description may name another's).
  entries() { grep -E '^ {1,8}-' | grep -oE '(^|[ ,])--?[a-z][a-z0-9-]*' | sed 's/^[ ,]//'; }
  global=$("$cli" --help | entries)
  for command in $commands; do
    offered=" $(bash_complete "dormane-cli $command -") "
    own=$("$cli" "$command" --help | entries)
    for option in $own $global; do
      [ "$option" = --version ] && continue # the program's own, not a command's
      [[ $offered == *" $option "* ]] ||
        fail "bash: 'dormane-cli $command -<TAB>' lacks $option ($offered)"
    done
  done

  # bash-completion loads the script by the program's name from where the package puts it.
  loader=/usr/share/bash-completion/bash_completion
  if [ -f "$loader" ]; then
    mkdir -p "$scratch/share/bash-completion/completions"
    cp "$bash_script" "$scratch/share/bash-completion/completions/dormane-cli"
    loaded=$(XDG_DATA_DIRS="$scratch/share" BASH_COMPLETION_USER_DIR="$scratch/none" \
      bash --norc --noprofile -c '
        source "$1" >/dev/null 2>&1
        __load_completion dormane-cli >/dev/null 2>&1
        complete -p dormane-cli 2>/dev/null' _ "$loader")
    [ "$loaded" = "complete -F _dormane_cli dormane-cli" ] ||
      fail "bash-completion did not load the script from share/bash-completion/completions: '$loaded'"
  else
    fail "bash-completion is not installed (scripts/deps.sh installs it)"
  fi
fi

if command -v zsh >/dev/null; then
  zsh -n "$zsh_script" || fail "zsh -n rejects _dormane-cli"
  [ "$(head -1 "$zsh_script")" = "#compdef dormane-cli" ] || fail "_dormane-cli does not start with #compdef"
else
  fail "zsh is not installed (scripts/deps.sh installs it)"
fi

if command -v fish >/dev/null; then
  fish -n "$fish_script" || fail "fish -n rejects dormane-cli.fish"
  for case in "${fish_cases[@]}"; do
    line=${case%%|*}
    want=${case#*|}
    got=$(fish_complete "$line")
    [ "$got" = "$want" ] || fail "fish: '$line<TAB>' gives '$got', expected '$want'"
  done
else
  fail "fish is not installed (scripts/deps.sh installs it)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all completion checks passed"
