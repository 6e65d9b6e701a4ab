#!/usr/bin/env bash
# Installs the Debian packages the project needs, asking dpkg first so that a machine
# that has them all installs nothing and needs no network.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libqt6test6
  fonts-arphic-ukai fonts-wqy-microhei qt6-translations-l10n
  clang
  clang-format  # scripts/check-format.sh, run by ./test.sh
  clang-tidy  # scripts/tidy.sh, run by ./test.sh
  ccache  # builds again only what changed, across build folders and fresh clones
  desktop-file-utils appstream man-db bash-completion
  rsync
  libxxhash-dev  # XXH3, the checksum that seals a saved snapshot, and content hashes
  libssl-dev  # SHA-256 content hashes (libcrypto)
  libutf8proc-dev  # Unicode decomposition and letter case for pairing renamed names
  libarchive-dev  # archives read where a folder is: tar, zip, 7z, cpio, ISO 9660, ar/.deb
  libcli11-dev  # the command line's option parsing (headers only)
  chromium  # the HTML report's tests open it in a real headless browser
  libdtl-dev  # the line diff of the results window's text pairs (headers only)
  libuchardet-dev  # guessing the encoding of each side of a text pair
  xvfb xauth dbus at-spi2-core python3-pyatspi  # the results window read over AT-SPI
  openbox  # a window manager for the main window driven over AT-SPI
)
# Node.js runs the DuckDB test (tests/duckdb); taken from Debian only where no node is on
# the machine already, which may have its own newer one with npm inside.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# Extra packages for a caller (the benchmark, the screenshots) come as arguments.
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# DuckDB for the test of docs/compare.sql, from the npm registry at the versions the lock file
# pins; installed again only when the lock file changed since.
duckdb_test="$(cd "$(dirname "$0")/../tests/duckdb" && pwd)"
if ! cmp -s "$duckdb_test/package-lock.json" "$duckdb_test/node_modules/.installed-lock.json"; then
  echo "Installing @duckdb/node-api into tests/duckdb"
  (cd "$duckdb_test" && npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock.json)
fi
