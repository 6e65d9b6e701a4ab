#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installation as a user would
# meet it: the menu entry and metainfo validate, the manual pages format without a
# warning, the completion completes, the version is the same everywhere, and the
# installed programs work for an ordinary user, whose program folder is read-only.
#
#   install_test.sh BUILD_DIR VERSION APP_ID WITH_WINDOW(ON|OFF)
set -euo pipefail
build=$1 version=$2 app_id=$3 with_window=$4

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 0755 "$work"
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs a command and fails the test with its output when it says anything on stderr.
quiet_stderr() {
  local what=$1 err
  shift
  if ! err=$("$@" 2>&1 >/dev/null) || [ -n "$err" ]; then
    fail "$what"
    printf '%s\n' "$err" >&2
  fi
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# ---- What was installed ----
expected=(
  bin/moheng-dircmp-cli
  share/man/man1/moheng-dircmp-cli.1.gz
  share/bash-completion/completions/moheng-dircmp-cli
  share/doc/moheng-dircmp/copyright
  share/doc/moheng-dircmp/changelog.gz
  share/doc/moheng-dircmp/compare.sql
  share/doc/moheng-dircmp/export-format.md
)
if [ "$with_window" = ON ]; then
  expected+=(
    bin/moheng-dircmp
    share/man/man1/moheng-dircmp.1.gz
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    share/icons/hicolor/scalable/apps/moheng-dircmp.svg
  )
  for size in 16 22 24 32 48 64 128; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/moheng-dircmp.png")
  done
fi
programs=1
[ "$with_window" = ON ] && programs=2
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(find "$prefix/bin" -mindepth 1 | wc -l)" -eq "$programs" ] ||
  fail "bin/ holds more than the programs: $(ls "$prefix/bin")"

# ---- Menu entry and metainfo ----
if [ "$with_window" = ON ]; then
  out=$(desktop-file-validate "$prefix/share/applications/$app_id.desktop" 2>&1) ||
    fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
  grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo does not carry version $version"
fi

# ---- Manual pages: no formatter warning, the version in the footer ----
for page in "$prefix"/share/man/man1/*.1.gz; do
  quiet_stderr "man $(basename "$page")" env LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "moheng-dircmp $version" ||
    fail "$(basename "$page") does not show version $version"
done
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/moheng-dircmp-cli.1.gz" 2>/dev/null)
for word in folders snapshot compare clean --dir --recursive --open --help --version \
  dirsnap1.ini dirsnap2.ini dirsnap3.ini dirsnap1314 130; do
  grep -q -- "$word" <<<"$man_text" || fail "the CLI manual page does not mention $word"
done

# ---- Bash completion, in a folder of one file and one subfolder ----
mkdir -p "$work/complete/sub"
printf x >"$work/complete/a.txt"
complete_words() {
  (cd "$work/complete" && bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _moheng_dircmp_cli moheng-dircmp-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' _ "$prefix/share/bash-completion/completions/moheng-dircmp-cli" "$@")
}
while IFS='|' read -r line want; do
  # shellcheck disable=SC2086
  got=$(complete_words moheng-dircmp-cli $line "")
  [ "$got" = "$want" ] || fail "completion of '$line': got '$got', want '$want'"
done <<'CASES'
|apply check clean compare export folders import merge plan record since snapshot undo 
snapshot|1 2 
snapshot 1|sub 
compare|a.txt sub 
compare report.txt|a.txt sub 
compare old.tsv new.tsv report.txt|
folders|sub 
folders A B|a.txt sub 
--dir /nonexistent|apply check clean compare export folders import merge plan record since snapshot undo 
since|a.txt sub 
plan|sub 
plan A B|a.txt sub 
plan --show|a.txt sub 
apply|a.txt sub 
since s.snap|sub 
snapshot 1 sub --save|a.txt sub 
import|find lfs-find policy-list rclone-lsjson s3-inventory 
import find|a.txt sub 
import find a.txt|sub 
import find a.txt sub --slot|1 2 
export|1 2 a.txt sub 
merge|a.txt sub 
merge out.snap a.txt|a.txt sub 
CASES
got=$(complete_words moheng-dircmp-cli sn)
[ "$got" = "snapshot " ] || fail "completion of 'sn': got '$got'"
got=$(complete_words moheng-dircmp-cli folders --)
[ "$got" = "-- --attributes --by-content --content --dir --exclude --exclude-from --exclude-vcs --exit-code --format --help --only-listed --open --quiet --recursive --renames --same-text --version " ] || fail "completion of 'folders --': got '$got'"

# ---- The installed programs, as an ordinary user ----
chmod 0555 "$prefix/bin"
home=$work/home
mkdir -p "$home" "$work/T"
as_user=(env)
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env)
fi
as_user+=(-i "HOME=$home" PATH=/usr/bin:/bin LC_ALL=C.UTF-8)
cli() { "${as_user[@]}" "$prefix/bin/moheng-dircmp-cli" "$@"; }

[ "$(cli --version)" = "moheng-dircmp-cli $version" ] || fail "--version: $(cli --version)"
printf x >"$work/T/gone.txt"
printf x >"$work/T/old.txt"
touch -d 2020-01-01 "$work/T/gone.txt" "$work/T/old.txt"
state=$home/.local/state/moheng-dircmp
out=$(cli snapshot 1 "$work/T" 2>&1) || fail "snapshot 1: $out"
rm "$work/T/gone.txt"
printf x >"$work/T/new.txt"
touch -d 2021-01-01 "$work/T/old.txt"
out=$(cli snapshot 2 "$work/T" 2>&1) || fail "snapshot 2: $out"
if [ ! -f "$state/dirsnap1.ini" ] || [ ! -f "$state/dirsnap2.ini" ]; then
  fail "the snapshot files are not in $state"
fi
[ "$(stat -c %a "$state")" = 700 ] || fail "$state has mode $(stat -c %a "$state")"
out=$(cli compare "$home/report.txt" 2>&1) || fail "compare: $out"
want=$(printf '%s\r\n' "*********新增的文件*********" "$work/T/new.txt" \
  "*********被删除的文件*********" "$work/T/gone.txt" \
  "*********被修改过的文件*********" "$work/T/old.txt" | od -c)
[ "$(od -c <"$home/report.txt")" = "$want" ] || fail "report: $(cat -A "$home/report.txt")"
out=$(cli clean 2>&1) || fail "clean: $out"
[ -z "$(ls -A "$state")" ] || fail "clean left: $(ls -A "$state")"
rm "$home/report.txt"

# The window from the menu: its skin goes to the state folder, nothing to the home folder.
if [ "$with_window" = ON ]; then
  rm -rf "$home/.local"
  (cd "$home" && exec "${as_user[@]}" QT_QPA_PLATFORM=offscreen "$prefix/bin/moheng-dircmp" \
    --in-state-folder 2>"$work/window.err") &
  window=$!
  for _ in $(seq 600); do
    [ -f "$state/pf.skn" ] && [ -f "$state/dirsnap.lock" ] && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$window" 2>/dev/null; then
    kill -TERM "$window"
    wait "$window" || fail "the window ended with $?: $(cat "$work/window.err")"
  else
    wait "$window" || true
    fail "the window did not stay up: $(cat "$work/window.err")"
  fi
  [ "$(ls -A "$home")" = .local ] || fail "the home folder holds: $(ls -A "$home")"
  [ "$(ls -A "$state")" = pf.skn ] || fail "the state folder holds: $(ls -A "$state")"
fi

[ "$(find "$prefix/bin" -mindepth 1 | wc -l)" -eq "$programs" ] ||
  fail "something was written beside the programs: $(ls "$prefix/bin")"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installation checks passed"
