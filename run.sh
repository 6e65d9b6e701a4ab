#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
scripts/build.sh build

program=build/app/moheng-dircmp
if [ ! -x "$program" ]; then
  echo "The window is not built yet; the command-line tool is build/app/moheng-dircmp-cli."
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found. Start the window on a virtual display with:"
  echo "  xvfb-run -a $program"
  exit 1
fi
exec "$program" "$@"
