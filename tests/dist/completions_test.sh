#!/usr/bin/env bash
# Checks the generated shell completions against the tool's own help screen:
# every option completes, with its help text in zsh and fish; the values of
# --ignore and --indent complete to nothing; file names complete where file
# names go, and after "--".
#
#   completions_test.sh KESTREL BASH_FILE ZSH_FILE FISH_FILE
#
# A shell that is not installed is skipped, unless KESTREL_REQUIRE_SHELLS=1.
set -uo pipefail
kestrel=$(realpath "$1") bash_file=$(realpath "$2") zsh_file=$(realpath "$3")
fish_file=$(realpath "$4")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [[ $2 == "$3" ]] || fail "$1"$'\n'"  expected: ${2//$'\n'/ | }"$'\n'"  actual:   ${3//$'\n'/ | }"
}
skip_or_fail() {
  if [[ ${KESTREL_REQUIRE_SHELLS:-} == 1 ]]; then
    fail "$1 is not installed"
  else
    echo "skipped: $1 is not installed"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/left.json" "$work/right.json" "$work/notes.txt"
cd "$work" || exit 1

# The options as the help screen lists them: "-i --ignore" and the like,
# and those that take a value.
# A wrapped description goes on in lines led by 30 spaces; they are joined.
mapfile -t help_lines < <("$kestrel" --help |
  awk 'substr($0, 1, 30) ~ /^ *$/ && length($0) > 30 { sub(/^ +/, ""); line = line " " $0; next }
       { if (line != "") print line; line = $0 }
       END { print line }' |
  grep -E '^  (-[a-z], |    )--')
names=() value_names=() longs=()
for line in "${help_lines[@]}"; do
  [[ $line =~ ^\ \ (-([a-z]),\ |\ \ \ \ )--([a-z-]+)(=?)\ +(.*)$ ]] || fail "unexpected help line: $line"
  short=${BASH_REMATCH[2]} long=${BASH_REMATCH[3]} takes=${BASH_REMATCH[4]}
  longs+=("$long")
  [[ -n $short ]] && names+=("-$short")
  names+=("--$long")
  if [[ -n $takes ]]; then
    [[ -n $short ]] && value_names+=("-$short")
    value_names+=("--$long")
  fi
done
((${#longs[@]} >= 10)) || fail "read only ${#longs[@]} options off the help screen"
sorted() { printf '%s\n' "$@" | LC_ALL=C sort; }

# bash: complete the words as bash would hand them over.
bash_complete() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _kestrel
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$bash_file" "$@"
}
expect_eq "bash: every option after -" "$(sorted "${names[@]}")" "$(bash_complete kestrel -)"
expect_eq "bash: --stream-" "$(sorted --stream-ignore-excess --stream-lines --stream-validate)" \
  "$(bash_complete kestrel --stream-)"
expect_eq "bash: file names" "$(sorted left.json notes.txt right.json)" "$(bash_complete kestrel '')"
expect_eq "bash: file names after options" "left.json" "$(bash_complete kestrel -r --json l)"
for opt in "${value_names[@]}"; do
  expect_eq "bash: the value of $opt" "" "$(bash_complete kestrel "$opt" '')"
  expect_eq "bash: the value of $opt at =" "" "$(bash_complete kestrel "$opt" =)"
  expect_eq "bash: the value of $opt after =" "" "$(bash_complete kestrel "$opt" = '')"
  expect_eq "bash: the value of $opt after =x" "" "$(bash_complete kestrel "$opt" = l)"
done
expect_eq "bash: after --" "" "$(bash_complete kestrel -- --j)"

# zsh: the option lines that _arguments gets, one per line, after the shell's own
# quoting and brace expansion.
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file" || fail "zsh: syntax"
  [[ $(head -n 1 "$zsh_file") == "#compdef kestrel" ]] || fail "zsh: no #compdef line"
  lines=$(zsh -fc '_arguments() { print -rl -- "$@" }; source "$1"' _ "$zsh_file")
  for line in "${help_lines[@]}"; do
    [[ $line =~ ^\ \ (-([a-z]),\ |\ \ \ \ )--([a-z-]+)(=?)\ +(.*)$ ]]
    short=${BASH_REMATCH[2]} long=${BASH_REMATCH[3]} takes=${BASH_REMATCH[4]}
    # The help text as the help screen shows it, up to a default.
    help=${BASH_REMATCH[5]% (default:*}
    want_long="--$long${takes:+=}[$help]"
    [[ -n $takes ]] && want_long+=":$help: "
    grep -qxF -- "$want_long" <(sed -E 's/^(\(- \*\)|\*)//' <<<"$lines") ||
      fail "zsh: no line $want_long"$'\n'"$lines"
    if [[ -n $short ]]; then
      want_short="-$short${takes:++}[$help]"
      [[ -n $takes ]] && want_short+=":$help: "
      grep -qxF -- "$want_short" <(sed -E 's/^(\(- \*\)|\*)//' <<<"$lines") ||
        fail "zsh: no line $want_short"
    fi
  done
  grep -qxF -- '*--ignore=[paths to ignore (glob)]:paths to ignore (glob): ' <<<"$lines" ||
    fail "zsh: --ignore is not repeatable"
  grep -qxF -- '(- *)--help[Show this help message]' <<<"$lines" || fail "zsh: --help does not end"
  grep -qxF -- '1:FILE_1:_files' <<<"$lines" || fail "zsh: FILE_1"
  grep -qxF -- '2:FILE_2:_files' <<<"$lines" || fail "zsh: FILE_2"
else
  skip_or_fail zsh
fi

# fish: its own completion of command lines.
if command -v fish >/dev/null; then
  fish_complete() {
    # shellcheck disable=SC2016 # fish expands $argv
    fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "$1" | LC_ALL=C sort
  }
  want=$(for line in "${help_lines[@]}"; do
    [[ $line =~ ^\ \ (-([a-z]),\ |\ \ \ \ )--([a-z-]+)(=?)\ +(.*)$ ]]
    printf -- '--%s\t%s\n' "${BASH_REMATCH[3]}" "${BASH_REMATCH[5]% (default:*}"
  done | LC_ALL=C sort)
  expect_eq "fish: every long option" "$want" "$(fish_complete 'kestrel --')"
  expect_eq "fish: -i" "-i	paths to ignore (glob)" "$(fish_complete 'kestrel -' | grep -- '^-i')"
  expect_eq "fish: file names" "$(sorted left.json notes.txt right.json)" "$(fish_complete 'kestrel ')"
  expect_eq "fish: the value of --indent" "" "$(fish_complete 'kestrel --indent ')"
  expect_eq "fish: the value of -i" "" "$(fish_complete 'kestrel -i ')"
else
  skip_or_fail fish
fi

if ((failures > 0)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "completions: all checks passed"
