#!/usr/bin/env bash
# Takes the README's screenshots of the real window, one per mode, then its completion
# box and the folder picker (Qt's own dialog, in Chinese), under a virtual display with a
# window manager, typing into the window as a person would.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  scripts/setup.sh xvfb xauth x11-utils xdotool imagemagick openbox
  scripts/build.sh "${BUILD_DIR:-build}"
  exec xvfb-run -a -s "-screen 0 640x480x24" "$0" --inside
fi

program=$PWD/${BUILD_DIR:-build}/app/moheng-dircmp
work=$(mktemp -d /tmp/demo.XXX)  # short, so that the paths fit their boxes
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos/2023" "$work/backup"
touch "$work/photos/a.jpg" "$work/photos/2023/b.jpg" "$work/backup/a.jpg"
# Same size, same second, other bytes: only 比较文件内容 tells them apart.
printf 'AAAA' > "$work/photos/c.jpg"
printf 'BBBB' > "$work/backup/c.jpg"
touch -d '2024-05-01 12:00:00' "$work/photos/c.jpg" "$work/backup/c.jpg"
# The options as a person left them: compare contents in mode two.
mkdir -p "$work/config/moheng-dircmp"
printf '[twoFolders]\ncompareContents=true\n' > "$work/config/moheng-dircmp/moheng-dircmp.conf"
# The report opens in a stand-in editor that does nothing.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod 755 "$work/bin/xdg-open"

openbox >/dev/null 2>&1 &
wm=$!
cd "$work"
XDG_CONFIG_HOME="$work/config" PATH="$work/bin:$PATH" "$program" &
pid=$!
sleep 2

# Clicks are placed from the corner of the window's client area.
window=$(xdotool search --sync --name "V1.0" | head -1)
sleep 1
x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/{print $NF}')
y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/{print $NF}')
click() { xdotool mousemove $((x + $1)) $((y + $2)) click 1; }
typeInto() {
  click "$1" "$2"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 5 "$3"
}
shoot() { sleep 0.7; import -window root -crop "342x$2+50+50" +repage "$OLDPWD/docs/$1"; }
# The screen's part that holds the main window and the active window (a box, a dialog).
shootWithActive() {
  sleep 0.7
  local active
  active=$(xdotool getactivewindow)
  # The client's place inside its frame gives the frame's border and title bar.
  read -r ax ay aw ah < <(xwininfo -id "$active" | awk '
    /Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Relative upper-left X/{rx=$NF} /Relative upper-left Y/{ry=$NF}
    /^ *Width/{w=$NF} /^ *Height/{h=$NF}
    END{print x - rx, y - ry, w + 2 * rx, h + ry + rx}')
  local left=$((ax < 50 ? ax : 50)) top=$((ay < 50 ? ay : 50))
  local right=$((ax + aw > 392 ? ax + aw : 392)) bottom=$((ay + ah > 50 + $2 ? ay + ah : 50 + $2))
  import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
    "$OLDPWD/docs/$1"
}

typeInto 136 60 "$work/photos"
typeInto 136 123 "$work/report.txt"
shoot screenshot-mode1.png 252

click 100 11
typeInto 136 60 "$work/photos"
typeInto 136 122 "$work/backup"
typeInto 136 183 "$work/report.txt"
shoot screenshot-mode2.png 320

click 147 254
shootWithActive screenshot-done.png 320
xdotool key Return

click 238 15
shootWithActive screenshot-options.png 320
xdotool key Escape

click 300 60
shootWithActive screenshot-picker.png 320
xdotool key Escape

kill -TERM "$pid"
wait "$pid"
kill "$wm"
