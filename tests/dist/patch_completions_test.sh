#!/usr/bin/env bash
# Checks the generated shell completions of kestrel-patch against its own
# help screens: the first word completes to the commands (or the program's
# options), the words after a command to that command's options, with their
# help texts in zsh and fish; the values of --ignore, --key, --unordered and
# --indent complete to nothing; file names complete where file names go, and
# after "--".
#
#   patch_completions_test.sh KESTREL_PATCH BASH_FILE ZSH_FILE FISH_FILE
#
# A shell that is not installed is skipped, unless KESTREL_REQUIRE_SHELLS=1.
set -uo pipefail
tool=$(realpath "$1") bash_file=$(realpath "$2") zsh_file=$(realpath "$3")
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
sorted() { printf '%s\n' "$@" | LC_ALL=C sort; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/left.json" "$work/right.json" "$work/notes.txt"
cd "$work" || exit 1
files=$(sorted left.json notes.txt right.json)

# help_lines [COMMAND]: the option lines of a help screen, a wrapped
# description joined to its line.
help_lines() {
  "$tool" "$@" --help |
    awk 'substr($0, 1, 30) ~ /^ *$/ && length($0) > 30 { sub(/^ +/, ""); line = line " " $0; next }
         { if (line != "") print line; line = $0 }
         END { print line }' |
    grep -E '^  (-[a-z], |    )--'
}
line_re='^  (-([a-z]), |    )--([a-z-]+)(=?) +(.*)$'
# names COMMAND: every option name of the command; value_names COMMAND: those
# that take a value.
names() {
  local line
  while IFS= read -r line; do
    [[ $line =~ $line_re ]] || fail "unexpected help line: $line"
    [[ -n ${BASH_REMATCH[2]} ]] && echo "-${BASH_REMATCH[2]}"
    echo "--${BASH_REMATCH[3]}"
  done < <(help_lines "$@") | LC_ALL=C sort
}
value_names() {
  local line
  while IFS= read -r line; do
    [[ $line =~ $line_re && -n ${BASH_REMATCH[4]} ]] || continue
    [[ -n ${BASH_REMATCH[2]} ]] && echo "-${BASH_REMATCH[2]}"
    echo "--${BASH_REMATCH[3]}"
  done < <(help_lines "$@")
}
commands=(diff apply)
expect_eq "the program's options" "$(sorted -h --help -v --version)" "$(names)"
expect_eq "diff takes a value for -i, --key, --unordered" "-i --ignore --key --unordered" "$(value_names diff | tr '\n' ' ' | sed 's/ $//')"
expect_eq "apply takes a value for --indent" "--indent" "$(value_names apply)"

# bash: complete the words as bash would hand them over.
bash_complete() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _kestrel_patch
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$bash_file" "$@"
}
expect_eq "bash: the commands" "$(sorted apply diff)" "$(bash_complete kestrel-patch '')"
expect_eq "bash: the program's options" "$(names)" "$(bash_complete kestrel-patch -)"
for c in "${commands[@]}"; do
  expect_eq "bash: $c's options" "$(names "$c")" "$(bash_complete kestrel-patch "$c" -)"
  expect_eq "bash: $c's file names" "$files" "$(bash_complete kestrel-patch "$c" '')"
  expect_eq "bash: $c's file names after one" "right.json" \
    "$(bash_complete kestrel-patch "$c" left.json r)"
  expect_eq "bash: $c after --" "" "$(bash_complete kestrel-patch "$c" -- --c)"
  for opt in $(value_names "$c"); do
    expect_eq "bash: the value of $c $opt" "" "$(bash_complete kestrel-patch "$c" "$opt" '')"
    expect_eq "bash: the value of $c $opt after =" "" \
      "$(bash_complete kestrel-patch "$c" "$opt" = l)"
  done
done
expect_eq "bash: no command" "" "$(bash_complete kestrel-patch frob '')"

# zsh: the option lines that _arguments gets in each command's function,
# after the shell's own quoting and brace expansion.
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file" || fail "zsh: syntax"
  [[ $(head -n 1 "$zsh_file") == "#compdef kestrel-patch" ]] || fail "zsh: no #compdef line"
  for c in "${commands[@]}"; do
    # shellcheck disable=SC2016 # zsh expands $@ and $2
    lines=$(zsh -fc '_arguments() { print -rl -- "$@" }; _describe() { }
      source "$1" >/dev/null; _kestrel_patch_$2' _ "$zsh_file" "$c" | sed -E 's/^(\(- \*\)|\*)//')
    while IFS= read -r line; do
      [[ $line =~ $line_re ]]
      short=${BASH_REMATCH[2]} long=${BASH_REMATCH[3]} takes=${BASH_REMATCH[4]}
      help=${BASH_REMATCH[5]% (default:*}
      want="--$long${takes:+=}[$help]"
      [[ -n $takes ]] && want+=":$help: "
      grep -qxF -- "$want" <<<"$lines" || fail "zsh: $c: no line $want"$'\n'"$lines"
      if [[ -n $short ]]; then
        want="-$short${takes:++}[$help]"
        [[ -n $takes ]] && want+=":$help: "
        grep -qxF -- "$want" <<<"$lines" || fail "zsh: $c: no line $want"
      fi
    done < <(help_lines "$c")
  done
  grep -qF "'diff:" "$zsh_file" && grep -qF "'apply:" "$zsh_file" || fail "zsh: the commands"
else
  skip_or_fail zsh
fi

# fish: its own completion of command lines.
if command -v fish >/dev/null; then
  fish_complete() {
    # shellcheck disable=SC2016 # fish expands $argv
    fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "$1" | LC_ALL=C sort
  }
  expect_eq "fish: the commands" "$(sorted apply diff)" "$(fish_complete 'kestrel-patch ' | cut -f1)"
  for c in "${commands[@]}"; do
    want=$(help_lines "$c" | while IFS= read -r line; do
      [[ $line =~ $line_re ]]
      printf -- '--%s\t%s\n' "${BASH_REMATCH[3]}" "${BASH_REMATCH[5]% (default:*}"
    done | LC_ALL=C sort)
    expect_eq "fish: $c's long options" "$want" "$(fish_complete "kestrel-patch $c --")"
    expect_eq "fish: $c's file names" "$files" "$(fish_complete "kestrel-patch $c ")"
  done
  expect_eq "fish: the value of --indent" "" "$(fish_complete 'kestrel-patch apply --indent ')"
  expect_eq "fish: the value of -i" "" "$(fish_complete 'kestrel-patch diff -i ')"
else
  skip_or_fail fish
fi

if ((failures > 0)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "patch completions: all checks passed"
