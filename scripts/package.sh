#!/usr/bin/env bash
# Builds a Release into build-package/ for the /usr prefix, with Debian's hardening flags,
# and makes the Debian package moheng-dircmp_<version>_<arch>.deb in the current folder of
# the repository.
#   scripts/package.sh [extra cmake options...]
# The maintainer is MOHENG_MAINTAINER ("Name <address>"); without it, DEBFULLNAME and
# DEBEMAIL, as Debian's own tools take them, else the clone's git user.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) works out the library dependencies; hardening-check
# (devscripts) looks at the programs built.
scripts/setup.sh dpkg-dev file lintian devscripts
dir=build-package

# Every hardening feature dpkg knows, bindnow and PIE included; the preprocessor's flags
# (_FORTIFY_SOURCE) go with the compiler's, as CMake has no place of their own for them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMOHENG_BUILD_TESTS=OFF "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "$@" >/dev/null
maintainer=$(sed -n "s/^MOHENG_MAINTAINER:STRING=//p" "$dir/CMakeCache.txt")
if [ -z "$maintainer" ]; then
  echo "No maintainer for the package: give -DMOHENG_MAINTAINER='Name <address>'" \
    "(a first configure takes DEBFULLNAME and DEBEMAIL, or git's user.name and user.email)" >&2
  exit 2
fi
cmake --build "$dir" -j"$(nproc)"
(cd "$dir" && cpack -G DEB)
cp "$dir"/moheng-dircmp_*.deb .
ls -1 moheng-dircmp_*.deb

# Each program as built: fortified, read-only relocations bound at start, position
# independent, with a stack protector. Functions that need no fortified form are no fault.
hardening-check --nocfprotection "$dir/app/moheng-dircmp" "$dir/app/moheng-dircmp-cli"

# Debian's own check of the package: an error fails the packaging, and so does any finding
# about hardening, an informational one included.
lintian --display-info --fail-on error moheng-dircmp_*.deb | tee "$dir/lintian.txt"
if grep -q 'hardening-' "$dir/lintian.txt"; then
  echo "lintian found the programs not hardened" >&2
  exit 1
fi
