#!/usr/bin/env bash
# Drives kestrel-git-diff through a real `git diff` in a temporary
# repository: a changed, an added, a deleted, a renamed and an invalid JSON
# file, a file name with spaces, file names that git quotes, options for
# kestrel in the command, the annotated rendering, a kestrel failure that
# must stop git, and colour and escaping on a terminal, through a pager and
# redirected to a file.
#
#   git_driver_test.sh DRIVER     (DRIVER: kestrel-git-diff beside a kestrel)
set -uo pipefail
driver=$(realpath "$1")

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_output WHAT EXPECTED ACTUAL
expect_output() {
  if [[ $2 != "$3" ]]; then
    fail "$1"
    diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | cat -v | sed 's/^/  /' >&2
  fi
}

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
cd "$repo" || exit 1
export GIT_CONFIG_NOSYSTEM=1 HOME=$repo GIT_PAGER=cat
unset NO_COLOR CLICOLOR_FORCE FORCE_COLOR GIT_PAGER_IN_USE
git init -q
git config user.name test
git config user.email test@example.invalid
git config diff.kestrel.command "$driver"
echo '*.json diff=kestrel' >.gitattributes

echo '{"a": 1, "b": [1, 2]}' >changed.json
echo '{"gone": true}' >deleted.json
echo 'not json' >invalid.json
echo '{"x": 1}' >'with space.json'
printf '{\n  "r": 1,\n  "k1": "v1",\n  "k2": "v2",\n  "k3": "v3",\n  "k4": "v4"\n}\n' >renamed.json
git add -A
git commit -qm first

echo '{"a": 2, "b": [1, 2], "c": true}' >changed.json
git rm -q deleted.json
echo '{"new": [1]}' >added.json
echo 'still not json' >invalid.json
echo '{"x": 2}' >'with space.json'
git mv renamed.json renamed2.json
sed -i 's/"r": 1/"r": 2/' renamed2.json
git add -A

out=$(git diff --cached -M 2>&1)
status=$?
expect_output "git diff status" 0 "$status"
expect_output "git diff with the driver" "$(
  cat <<'OUT'
diff --kestrel a/added.json b/added.json
new file mode 100644
- : <nil>
+ : map[new:[1]]
diff --kestrel a/changed.json b/changed.json
- .a: 1
+ .a: 2
+ .c: true
diff --kestrel a/deleted.json b/deleted.json
deleted file mode 100644
- : map[gone:true]
+ : <nil>
diff --kestrel a/invalid.json b/invalid.json
(not valid JSON: a text diff)
--- a/invalid.json
+++ b/invalid.json
@@ -1 +1 @@
-not json
+still not json
diff --kestrel a/renamed.json b/renamed2.json
similarity index 85%
rename from renamed.json
rename to renamed2.json
index ad11d10..e3295da 100644
- .r: 1
+ .r: 2
diff --kestrel a/with space.json b/with space.json
- .x: 1
+ .x: 2
OUT
)" "$out"

# --annotated, the driver's own option, gives the whole rendering; kestrel's
# options follow it.
git config diff.kestrel.command "$driver --annotated --indent ' '"
out=$(git diff --cached -- changed.json added.json 2>&1)
expect_output "the annotated rendering" "$(
  cat <<'OUT'
diff --kestrel a/added.json b/added.json
new file mode 100644
-<nil>
+map[new:[1]]
diff --kestrel a/changed.json b/changed.json
 map[
- a: 1
+ a: 2
  b: [1 2]
+ c: true
 ]
OUT
)" "$out"

# Options for kestrel stand in front of git's arguments.
git config diff.kestrel.command "$driver -r --ignore .c"
out=$(git diff --cached -- changed.json added.json 2>&1)
expect_output "options in the command" "$(
  cat <<'OUT'
diff --kestrel a/added.json b/added.json
new file mode 100644
- : <nil>
+ : map[new:[1]]
diff --kestrel a/changed.json b/changed.json
- .a: 1
+ .a: 2
OUT
)" "$out"

# A file added or deleted that is not JSON: a text diff against nothing.
git commit -qm second
git rm -q invalid.json
echo 'plain' >added-invalid.json
git add added-invalid.json
out=$(git diff --cached 2>&1)
expect_output "added and deleted files that are not JSON" "$(
  cat <<'OUT'
diff --kestrel a/added-invalid.json b/added-invalid.json
new file mode 100644
(not valid JSON: a text diff)
--- /dev/null
+++ b/added-invalid.json
@@ -0,0 +1 @@
+plain
diff --kestrel a/invalid.json b/invalid.json
deleted file mode 100644
(not valid JSON: a text diff)
--- a/invalid.json
+++ /dev/null
@@ -1 +0,0 @@
-still not json
OUT
)" "$out"

# A failure of kestrel (here a bad option) is no difference: git stops.
git config diff.kestrel.command "$driver --no-such-option"
out=$(git diff --cached 2>&1)
status=$?
[[ $status -ne 0 ]] || fail "git diff went on after kestrel failed"
[[ $out == *"unknown flag \`no-such-option'"* ]] || fail "kestrel's message is lost: $out"
[[ $out == *"external diff died"* ]] || fail "git did not stop: $out"

# File names that git quotes in its own headers: a control character (here
# terminal escapes that would set the title and write the clipboard), a
# double quote or a backslash, and with core.quotePath (true by default) a
# byte above 0x7f. The driver's lines must quote them as git does and let no
# byte of a name reach the terminal. git diff runs on a pseudo-terminal, as
# someone would run it, when script(1) is there.
on_terminal() {
  if command -v script >/dev/null; then
    SHELL=$BASH TERM=dumb script -qec "$(printf '%q ' "$@")" /dev/null </dev/null | tr -d '\r'
  else
    TERM=dumb "$@"
  fi
}
git config diff.kestrel.command "$driver"
git commit -qm third
title=$'ev\e]0;PWNED\ail.json'
clip=$'clip\e]52;c;UFdORUQ=\a.json'
cafe=$'caf\xc3\xa9.json'
odd='q"b\s.json'
tab=$'tab\tname.json'
echo '{"a": 1}' >"$title"
echo 'not json' >"$clip"
echo '{"a": 1}' >"$cafe"
echo '{"a": 1}' >"$odd"
echo '{"a": 1}' >"$tab"
git add -A
git commit -qm fourth
echo '{"a": 2}' >"$title"
echo 'still not json' >"$clip"
echo '{"a": 2}' >"$cafe"
echo '{"a": 2}' >"$odd"
git mv "$tab" "${tab%.json}2.json"
git add -A

out=$(on_terminal git diff --cached -M)
[[ $out != *[$'\e\a']* ]] || fail "an escape or a bell from a file name reached the terminal"
expect_output "quoted file names" "$(
  cat <<'OUT'
diff --kestrel "a/caf\303\251.json" "b/caf\303\251.json"
- .a: 1
+ .a: 2
diff --kestrel "a/clip\033]52;c;UFdORUQ=\a.json" "b/clip\033]52;c;UFdORUQ=\a.json"
(not valid JSON: a text diff)
--- "a/clip\033]52;c;UFdORUQ=\a.json"
+++ "b/clip\033]52;c;UFdORUQ=\a.json"
@@ -1 +1 @@
-not json
+still not json
diff --kestrel "a/ev\033]0;PWNED\ail.json" "b/ev\033]0;PWNED\ail.json"
- .a: 1
+ .a: 2
diff --kestrel "a/q\"b\\s.json" "b/q\"b\\s.json"
- .a: 1
+ .a: 2
diff --kestrel "a/tab\tname.json" "b/tab\tname2.json"
similarity index 100%
rename from "tab\tname.json"
rename to "tab\tname2.json"
OUT
)" "$out"
# The same headers as git's own, byte for byte.
expect_output "headers as git writes them" \
  "$(git diff --cached -M --no-ext-diff | sed -n 's/^diff --git /diff --kestrel /p')" \
  "$(grep '^diff ' <<<"$out")"

# With core.quotePath false a byte above 0x7f stays as it is, also within
# the quotes of a name that holds a control character.
git commit -qm fifth
e=$'\xc3\xa9'
git mv "$cafe" $'caf\xc3\xa9\a.json'
out=$(on_terminal git -c core.quotePath=false diff --cached -M)
expect_output "core.quotePath false" "$(
  cat <<OUT
diff --kestrel a/caf$e.json "b/caf$e\\a.json"
similarity index 100%
rename from caf$e.json
rename to "caf$e\\a.json"
OUT
)" "$out"
expect_output "core.quotePath false: headers as git writes them" \
  "$(git -c core.quotePath=false diff --cached -M --no-ext-diff | sed -n 's/^diff --git /diff --kestrel /p')" \
  "$(grep '^diff ' <<<"$out")"

# Colour as git would colour its own diff, and escapes wherever the output
# reaches a terminal: on the terminal itself and through the pager, with or
# without colour; a file gets neither, unless color.diff says always. The
# value holds a terminal escape; the text diff is coloured by diff(1).
git commit -qm sixth
echo '{"a": 1, "s": "x"}' >h.json
echo 'text' >t.json
git add h.json t.json
git commit -qm seventh
echo '{"a": 2, "s": "x\u001b[2J"}' >h.json
echo 'text 2' >t.json
# expected_colour COLOUR ESCAPED: the output of `git diff -- h.json t.json`.
expected_colour() {
  local b='' m='' r='' g='' z='' c='' e=$'\e'
  if [[ $1 == yes ]]; then
    b=$'\e[1m' m=$'\e[m' r=$'\e[31m' g=$'\e[32m' z=$'\e[0m' c=$'\e[36m'
  fi
  [[ $2 == yes ]] && e='\x1b'
  printf '%s\n' \
    "${b}diff --kestrel a/h.json b/h.json$m" \
    "- .a: ${r}1$z" "+ .a: ${g}2$z" "- .s: ${r}x$z" "+ .s: ${g}x${e}[2J$z" \
    "${b}diff --kestrel a/t.json b/t.json$m" \
    "(not valid JSON: a text diff)" \
    "${b}--- a/t.json${b:+$z}" "${b}+++ b/t.json${b:+$z}" "${c}@@ -1 +1 @@${c:+$z}" \
    "${r}-text${r:+$z}" "${g}+text 2${g:+$z}"
}
# on_tty TERM COMMAND...: COMMAND on a pseudo-terminal, its output with the
# carriage returns of the terminal's line discipline taken out.
on_tty() {
  local term=$1
  shift
  SHELL=$BASH TERM=$term script -qec "$(printf '%q ' "$@")" /dev/null </dev/null | tr -d '\r'
}
if command -v script >/dev/null; then
  # A pager other than plain cat, which git would not start.
  pager='cat -'
  while IFS='|' read -r what colour escaped term config paged; do
    cmd=(git ${config:+-c "$config"} diff -- h.json t.json)
    if [[ $paged == paged ]]; then
      out=$(GIT_PAGER=$pager on_tty "$term" "${cmd[@]}")
    else
      out=$(GIT_PAGER=$pager on_tty "$term" git --no-pager "${cmd[@]:1}")
    fi
    expect_output "$what" "$(expected_colour "$colour" "$escaped")" "$out"
  done <<'CASES'
on a terminal through the pager|yes|yes|xterm||paged
on a terminal without the pager|yes|yes|xterm||
through the pager with color.pager false|no|yes|xterm|color.pager=false|paged
on a terminal with color.diff false|no|yes|xterm|color.diff=false|paged
on a terminal with color.ui never|no|yes|xterm|color.ui=never|paged
on a terminal with TERM=dumb|no|yes|dumb||paged
CASES
else
  echo "script(1) is not there: no colour checks on a terminal" >&2
fi
# Redirected: no colour and the bytes as they are, as git's own diff; with
# color.diff always, colour, and then escapes too.
TERM=xterm git diff -- h.json t.json >redirected.out
expect_output "redirected to a file" "$(expected_colour no no)" "$(<redirected.out)"
TERM=xterm git -c color.diff=always diff -- h.json t.json >redirected.out
expect_output "redirected with color.diff always" "$(expected_colour yes yes)" "$(<redirected.out)"
# A colour of the user's own for git's header lines.
out=$(TERM=xterm git -c color.diff=always -c color.diff.meta='yellow' diff -- h.json)
[[ $out == $'\e[33mdiff --kestrel a/h.json b/h.json\e[m\n'* ]] ||
  fail "color.diff.meta is not the header's colour: $(cat -v <<<"$out")"
# The colour variables of the caller do not decide: git does.
out=$(TERM=xterm CLICOLOR_FORCE=1 git diff -- h.json t.json)
expect_output "CLICOLOR_FORCE of the caller" "$(expected_colour no no)" "$out"
out=$(TERM=xterm NO_COLOR=1 git -c color.diff=always diff -- h.json t.json)
expect_output "NO_COLOR of the caller" "$(expected_colour yes yes)" "$out"
rm -f redirected.out
git checkout -q -- h.json t.json

# An unmerged path, as git passes it: the name alone.
expect_output "unmerged path" '* Unmerged path "ev\033]0;PWNED\ail.json"' "$("$driver" "$title")"

# Called by hand with arguments that are not git's.
out=$("$driver" a.json b.json 2>&1)
status=$?
expect_output "wrong arguments: status" 2 "$status"
[[ $out == *"expected git's arguments"* ]] || fail "wrong arguments: $out"

if ((failures > 0)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "git driver: all checks passed"
