#!/usr/bin/env bash
# Drives kestrel-git-diff through a real `git diff` in a temporary
# repository: a changed, an added, a deleted, a renamed and an invalid JSON
# file, a file name with spaces, file names that git quotes, options for
# kestrel in the command, and a kestrel failure that must stop git.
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
-<nil>
+map[new:[1]]
diff --kestrel a/changed.json b/changed.json
 map[
-	a: 1
+	a: 2
 	b: [1 2]
+	c: true
 ]
diff --kestrel a/deleted.json b/deleted.json
deleted file mode 100644
-map[gone:true]
+<nil>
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
 map[
 	k1: v1
 	k2: v2
 	k3: v3
 	k4: v4
-	r: 1
+	r: 2
 ]
diff --kestrel a/with space.json b/with space.json
 map[
-	x: 1
+	x: 2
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
 map[
-	a: 1
+	a: 2
 ]
diff --kestrel "a/clip\033]52;c;UFdORUQ=\a.json" "b/clip\033]52;c;UFdORUQ=\a.json"
(not valid JSON: a text diff)
--- "a/clip\033]52;c;UFdORUQ=\a.json"
+++ "b/clip\033]52;c;UFdORUQ=\a.json"
@@ -1 +1 @@
-not json
+still not json
diff --kestrel "a/ev\033]0;PWNED\ail.json" "b/ev\033]0;PWNED\ail.json"
 map[
-	a: 1
+	a: 2
 ]
diff --kestrel "a/q\"b\\s.json" "b/q\"b\\s.json"
 map[
-	a: 1
+	a: 2
 ]
diff --kestrel "a/tab\tname.json" "b/tab\tname2.json"
similarity index 100%
rename from "tab\tname.json"
rename to "tab\tname2.json"
 map[a:1]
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
 map[a:2]
OUT
)" "$out"
expect_output "core.quotePath false: headers as git writes them" \
  "$(git -c core.quotePath=false diff --cached -M --no-ext-diff | sed -n 's/^diff --git /diff --kestrel /p')" \
  "$(grep '^diff ' <<<"$out")"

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
