#!/usr/bin/env bash
# Opt-in smoke run of the real 32-bit stub under 32-bit Wine.  This machine's
# kernel cannot run 32-bit Linux programs itself, so 32-bit Wine runs through
# qemu-i386 registered with binfmt_misc.  Needs root the first time (it
# installs wine32:i386 and qemu-user-static); every run takes about a minute,
# a new prefix several.  Not part of the CTest suites.
#
# With wine32:i386 installed, creating a 64-bit prefix also sets up its 32-bit
# half, which here runs through qemu as well and fails: the 64-bit Wine tests
# would skip.  So whatever this script installs or registers it takes away
# again at the end (keep it with ONDRIX_KEEP_WINE32=1).
#
# Last tried on Debian 12 (Wine 8.0, qemu 7.2): without a reserved guest
# address space Wine cannot map its shared user data (c0000018); with
# QEMU_RESERVED_VA set, wineboot gets further but qemu crashes and kernel32
# cannot be loaded, so the run is reported as skipped.
#
# Usage: tests/e2e/smoke_i686.sh [BIN_DIR]   (default: $ONDRIX_BIN or build/bin)
# Exit: 0 when "-info" showed the info text, 1 when it did not, 77 when the
# set-up is not possible here.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-${ONDRIX_BIN:-$root/build/bin}}
prefix=${WINEPREFIX32:-/tmp/ondrix-wine32}
info="Ondrix i686 smoke run"

installed_wine32=0
registered_qemu=0
mounted_binfmt=0
undo_setup() {
    [ "${ONDRIX_KEEP_WINE32:-0}" = 1 ] && return
    [ $registered_qemu = 1 ] && echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386
    [ $mounted_binfmt = 1 ] && umount /proc/sys/fs/binfmt_misc
    if [ $installed_wine32 = 1 ]; then
        echo "removing wine32:i386 again ..."
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq wine32:i386 libwine:i386 >/dev/null
    fi
}
skip() { echo "skip: $*"; exit 77; }
trap undo_setup EXIT
[ -x "$bin/ondrix-sfx" ] && [ -f "$bin/ondrix-stub.exe" ] || skip "ondrix-sfx or ondrix-stub.exe missing in $bin"

# --- Set-up: 32-bit Wine, qemu-i386 and its binfmt registration ---------------
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" ||
   ! command -v qemu-i386-static >/dev/null; then
    [ "$(id -u)" -eq 0 ] || skip "wine32:i386 and qemu-user-static are missing (run as root to install them)"
    echo "installing wine32:i386 and qemu-user-static ..."
    dpkg --add-architecture i386
    apt-get update -qq || skip "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wine32:i386 qemu-user-static >/dev/null ||
        skip "could not install wine32:i386 qemu-user-static"
    installed_wine32=1
fi
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    [ "$(id -u)" -eq 0 ] || skip "binfmt_misc is not mounted"
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || skip "cannot mount binfmt_misc"
    mounted_binfmt=1
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    [ "$(id -u)" -eq 0 ] || skip "qemu-i386 is not registered with binfmt_misc"
    # 32-bit little-endian x86 ELF executables and shared objects; F: the
    # interpreter is opened now, so it works inside other mount namespaces.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::${magic}:${mask}:$(command -v qemu-i386-static):F" > /proc/sys/fs/binfmt_misc/register ||
        skip "cannot register qemu-i386"
    registered_qemu=1
fi
for tool in wine Xvfb xdotool; do command -v $tool >/dev/null || skip "$tool is not installed"; done

# --- A display and a 32-bit prefix -------------------------------------------------
work=$(mktemp -d /tmp/ondrix-smoke-XXXXXX)
display=:$((150 + $$ % 40))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
    undo_setup
}
trap cleanup EXIT
sleep 1
export DISPLAY=$display WINEPREFIX=$prefix WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
# qemu must keep the guest's whole 32-bit address space for Wine, which maps
# fixed addresses near its top.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xf7000000}
if [ ! -f "$prefix/.ondrix-ready" ]; then
    rm -rf "$prefix"
    echo "creating the 32-bit prefix $prefix (several minutes) ..."
    if ! timeout 1500 wineboot -i >"$work/wineboot.txt" 2>&1; then
        grep -v fixme "$work/wineboot.txt" | tail -5
        skip "wineboot failed for a 32-bit prefix"
    fi
    wineserver -w
    touch "$prefix/.ondrix-ready"
fi

# --- The run ------------------------------------------------------------------------
mkdir -p "$work/payload" && echo "smoke" > "$work/payload/a.txt"
"$bin/ondrix-sfx" build -o "$prefix/drive_c/smoke.exe" --info "$info" "$work/payload" >/dev/null || exit 1
echo "running smoke.exe -info under 32-bit Wine ..."
WINEDEBUG=trace+msgbox wine "$prefix/drive_c/smoke.exe" -info >/dev/null 2>"$work/trace.txt" &
run=$!
status=1
for _ in $(seq 1 300); do
    sleep 1
    if grep -q "MSGBOX_OnInit L\"$info\"" "$work/trace.txt"; then
        status=0
        sleep 2
        xdotool key Return
        break
    fi
    kill -0 "$run" 2>/dev/null || break
done
wait "$run" 2>/dev/null
if [ $status -eq 0 ]; then
    echo "ok: the i686 stub showed the info text"
else
    echo "FAIL: no info box; trace:"
    grep -v fixme "$work/trace.txt" | tail -20
fi
exit $status
