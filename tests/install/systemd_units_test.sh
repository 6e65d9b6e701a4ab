#!/bin/sh
# The nightly check's units as systemd reads them: systemd-analyze verify finds no fault,
# the service runs niced, idle for I/O and hardened, and only the timer can be enabled.
# Usage: systemd_units_test.sh BUILD_DIR SOURCE_DIR CLI
set -eu
build=$1 source=$2 cli=$3
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIP: no systemd-analyze on this machine"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The units as installed, the program where this build keeps it.
sed "s|ExecStart=[^ ]*/moheng-dircmp-cli|ExecStart=$cli|" \
    "$build/dist/systemd/moheng-dircmp-check.service" >"$work/moheng-dircmp-check.service"
cp "$source/dist/systemd/moheng-dircmp-check.timer" "$work/"
mkdir -p "$work/man/man1"
cp "$build/dist/man/moheng-dircmp-cli.1.gz" "$work/man/man1/"

failed=0
if ! out=$(cd "$work" && MANPATH="$work/man" systemd-analyze verify \
    moheng-dircmp-check.service moheng-dircmp-check.timer 2>&1) || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify: $out"
    failed=1
fi
for line in Nice=19 IOSchedulingClass=idle ProtectSystem=strict PrivateTmp=yes \
    NoNewPrivileges=yes StateDirectory=moheng-dircmp; do
    grep -qx "$line" "$work/moheng-dircmp-check.service" || {
        echo "FAIL: the service lacks $line"
        failed=1
    }
done
# Started by the timer only: the service has nothing to enable.
if grep -q '^\[Install\]' "$work/moheng-dircmp-check.service"; then
    echo "FAIL: the service can be enabled on its own"
    failed=1
fi
grep -qx 'WantedBy=timers.target' "$work/moheng-dircmp-check.timer" || {
    echo "FAIL: the timer is wanted by nothing"
    failed=1
}
exit $failed
