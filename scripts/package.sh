#!/usr/bin/env bash
# Builds a Release into build-package/ for the /usr prefix and makes the Debian package
# moheng-dircmp_<version>_<arch>.deb in the current folder of the repository.
#   scripts/package.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) works out the library dependencies.
scripts/setup.sh dpkg-dev file lintian
dir=build-package
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMOHENG_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
(cd "$dir" && cpack -G DEB)
cp "$dir"/moheng-dircmp_*.deb .
ls -1 moheng-dircmp_*.deb
# Debian's own check of the package: an error fails the packaging.
lintian --fail-on error moheng-dircmp_*.deb
