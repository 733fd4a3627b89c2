#!/usr/bin/env bash
# Smoke run of the real 32-bit stub under 32-bit Wine, in two cases, each a
# finished file made with the i686 stub and run unattended with "/auto C:\DIR":
# - a small tree, which must come out byte for byte.  That covers the whole
#   program: its self-check, the message table, the Preamble, the end record,
#   the entry point, the main dialog and the engine;
# - a large one: a finished file past 2 GiB, whose archive lies after the PE
#   image, must start and extract its two files of incompressible bytes
#   (stored): one of all but 16 MiB, past 2 GiB, and one of 16 MiB, whose
#   entry begins past 2 GiB in the finished file.  They are made afresh from a seeded generator and
#   checked by their CRC and length (cksum), so that no copy of them is kept
#   beside the finished file.
#   ONDRIX_I686_LARGE_MIB sets the size of its files in MiB (default 3072,
#   at least 2080); 0 leaves the large case out, for a quicker local run.
# Both end with status 0.  CI runs it after the other tests (.ci/run);
# locally it is opt-in, and not part of the CTest suites.  Needs root the
# first time (it installs wine32:i386 and qemu-user-static).
#
# This machine's kernel cannot run 32-bit Linux programs itself, so 32-bit
# Wine runs through qemu-i386 (user mode) registered with binfmt_misc.
#
# With wine32:i386 installed, /usr/bin/wine picks the 32-bit loader and a new
# 64-bit prefix also sets up its 32-bit half through qemu, which is very slow:
# the 64-bit Wine tests would time out or skip.  So whatever this script
# installs (with the dependencies that came along), registers or adds (the
# i386 architecture) it takes away again at the end (keep it with
# ONDRIX_KEEP_WINE32=1).  Packages it upgraded to match their new i386 twins
# stay upgraded.
#
# What makes it work here (Debian 12, Wine 8.0, qemu 7.2):
# - QEMU_RESERVED_VA=0xf7000000.  Without a reserved guest address space
#   qemu 7.2 treats MAP_FIXED_NOREPLACE as a mere hint, so Wine cannot put its
#   shared user data at 0x7ffe0000 ("failed to map the shared user data:
#   c0000018").
# - The prefix is made without a display and with qemu's default CPU; with
#   DISPLAY set, wineboot failed ("could not load kernel32.dll, status
#   c0000135", qemu crashed).  Its end is told by idle processes, not by
#   wineboot's exit (see below).
# - The run has Xvfb and QEMU_CPU=core2duo (a plain CPU model; explorer.exe
#   still dies with an illegal instruction in a side thread, which does not
#   keep the message box from showing).
# - No autostart services and no winemenubuilder in the prefix.  Every Wine
#   process spends about a minute of CPU in its start-up under qemu (Wine
#   reserves the guest address space 64 KiB at a time), and each new Wine
#   session otherwise starts five or six of them one after the other.
#
# Timing on a 2-CPU machine without wine32: installing about 1 min, a new
# prefix about 13 min, the small case about 5.5 min, the large case (3 GiB)
# about 8.5 min (making the bytes 10-16 s, the finished file 65 s, the run
# 7 min, all but some 10 s of it Wine's start), removing 30 s: 29 min in all.
# The large case needs twice its size free in /tmp, where the prefix lies by
# default: the source and the finished file, then the finished file and what
# came out of it.
#
# Usage: tests/e2e/smoke_i686.sh [BIN_DIR]   (default: $ONDRIX_BIN or build/bin)
# Exit: 0 when both cases came out whole, 1 when one did not, 2 for a wrong
# ONDRIX_I686_LARGE_MIB, 77 when the set-up is not possible here.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-${ONDRIX_BIN:-$root/build/bin}}
prefix=${WINEPREFIX32:-/tmp/ondrix-wine32}
info="Ondrix i686 smoke run"
wine32=/usr/lib/wine/wine
large_mib=${ONDRIX_I686_LARGE_MIB:-3072}
if ! [[ $large_mib =~ ^[0-9]{1,5}$ ]] || { [ "$large_mib" -ne 0 ] && [ "$large_mib" -lt 2080 ]; }; then
    echo "ONDRIX_I686_LARGE_MIB must be 0 (no large case) or at least 2080 (MiB), not '$large_mib'"
    exit 2
fi

registered_qemu=0
mounted_binfmt=0
added_i386=0
packages_before=""  # set when this script installs packages
# Every package in some installed state (half-installed ones too), by the
# name apt takes: with ":i386" for the foreign architecture.
installed_packages() {
    dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' |
        awk '$1 != "not-installed" && $1 != "config-files" { print $2 }' | sort
}
undo_setup() {
    [ "${ONDRIX_KEEP_WINE32:-0}" = 1 ] && return
    [ $registered_qemu = 1 ] && echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386
    [ $mounted_binfmt = 1 ] && umount /proc/sys/fs/binfmt_misc
    if [ -n "$packages_before" ]; then
        # Whatever came in since, the packages asked for and their dependencies.
        local new
        new=$(comm -13 <(echo "$packages_before") <(installed_packages))
        if [ -n "$new" ]; then
            echo "removing the $(echo "$new" | wc -l) packages installed for the smoke run again ..."
            # Only what this script brought in, the i386 C library among it,
            # which apt counts as essential.
            # shellcheck disable=SC2086
            DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq --allow-remove-essential $new >/dev/null ||
                echo "WARNING: could not purge: $(echo $new)"
        fi
    fi
    if [ $added_i386 = 1 ]; then
        echo "removing the i386 architecture again ..."
        if dpkg --remove-architecture i386; then
            timeout 300 apt-get update -qq || true  # drops the i386 package lists
        else
            echo "WARNING: the i386 architecture stays: i386 packages are still installed"
        fi
    fi
}
skip() { echo "skip: $*"; exit 77; }
trap undo_setup EXIT
# An interruption ends the script through its EXIT trap, which undoes the set-up.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
[ -x "$bin/ondrix-sfx" ] && [ -f "$bin/ondrix-stub.exe" ] || skip "ondrix-sfx or ondrix-stub.exe missing in $bin"
if [ "$large_mib" -ne 0 ]; then
    command -v openssl >/dev/null || skip "openssl is not installed (it makes the large case's bytes)"
    # The source (in /tmp) and the finished file (in the prefix), then the
    # finished file and what came out of it, with 1 GiB to spare.
    free_mib() { df -P -m "$1" | awk 'NR == 2 { print $4 }'; }
    mkdir -p "$(dirname "$prefix")"
    [ "$(free_mib "$(dirname "$prefix")")" -ge $((2 * large_mib + 1024)) ] && [ "$(free_mib /tmp)" -ge $((large_mib + 1024)) ] ||
        skip "the large case needs $((2 * large_mib + 1024)) MiB free for $prefix and /tmp (ONDRIX_I686_LARGE_MIB=0 leaves it out)"
fi

# --- Set-up: 32-bit Wine, qemu-i386 and its binfmt registration ---------------
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" ||
   ! command -v qemu-i386-static >/dev/null; then
    [ "$(id -u)" -eq 0 ] || skip "wine32:i386 and qemu-user-static are missing (run as root to install them)"
    echo "installing wine32:i386 and qemu-user-static ..."
    # Noted before the attempt, so a half-done install is undone too.
    packages_before=$(installed_packages)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
        added_i386=1
    fi
    timeout 300 apt-get update -qq || skip "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive timeout 900 apt-get install -y -qq wine32:i386 qemu-user-static >/dev/null ||
        skip "could not install wine32:i386 qemu-user-static"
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
[ -x "$wine32" ] || skip "$wine32 is missing"
for tool in Xvfb xdotool; do command -v $tool >/dev/null || skip "$tool is not installed"; done
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xf7000000}
"$wine32" --version >/dev/null 2>&1 || skip "the 32-bit Wine loader does not start through qemu-i386"

# The 64-bit server serves 32-bit clients too, without running under qemu.
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
end_session() {
    timeout 60 "$wineserver" -k 2>/dev/null
    for _ in $(seq 1 60); do pgrep -f 'wine/wineserver' >/dev/null || break; sleep 1; done
}
# Waits until no Wine process under qemu has used any CPU for $1 seconds (or
# none is left); gives up after $2 seconds.
wait_until_idle() {
    local quiet=$1 deadline=$((SECONDS + $2)) since=$SECONDS last="" now pid
    while [ $SECONDS -lt $deadline ]; do
        now=$(for pid in $(pgrep -f qemu-i386); do echo "$pid $(cut -d' ' -f14,15 "/proc/$pid/stat" 2>/dev/null)"; done)
        [ -z "$now" ] && return 0
        if [ "$now" != "$last" ]; then last=$now; since=$SECONDS; fi
        [ $((SECONDS - since)) -ge "$quiet" ] && return 0
        sleep 5
    done
    return 1
}

# --- A display and a 32-bit prefix -------------------------------------------------
work=$(mktemp -d /tmp/ondrix-smoke-XXXXXX)
display=:$((150 + $$ % 40))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
# The prefix stays for the next run, without the large case's files.
cleanup() {
    trap '' HUP INT TERM  # a second interruption does not stop the clean-up
    [ -n "${run:-}" ] && kill "$run" 2>/dev/null
    WINEPREFIX=$prefix end_session
    kill "$xvfb" 2>/dev/null
    rm -rf "$work" "$prefix/drive_c/large.exe" "$prefix/drive_c/large_out"
    undo_setup
}
trap cleanup EXIT
sleep 1
kill -0 "$xvfb" 2>/dev/null || skip "Xvfb did not start on $display"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.ondrix-ready" ]; then
    rm -rf "$prefix"
    echo "creating the 32-bit prefix $prefix (about 13 minutes) ..."
    started=$SECONDS
    # Without a display: with one, wineboot failed here ("could not load
    # kernel32.dll, status c0000135" and a qemu crash).  The loader that
    # starts wineboot may itself crash under qemu while wineboot.exe carries
    # on, and the set-up ends with services that never exit: so its exit
    # status tells nothing, and the prefix counts as made once every Wine
    # process has been idle for a minute.
    env -u DISPLAY timeout 1200 "$wine32" wineboot -i >"$work/wineboot.txt" 2>&1
    wait_until_idle 60 1200 || { tail -5 "$work/wineboot.txt"; skip "wineboot did not settle for a 32-bit prefix"; }
    end_session
    [ -f "$prefix/system.reg" ] && [ -f "$prefix/.update-timestamp" ] ||
        { tail -5 "$work/wineboot.txt"; skip "wineboot did not make the 32-bit prefix"; }
    # Fewer processes per Wine session: no menu builder, no autostart services.
    sed -i -e '/^"winemenubuilder"=/d' -e 's/^"Start"=dword:00000002$/"Start"=dword:00000003/' "$prefix/system.reg"
    touch "$prefix/.ondrix-ready"
    echo "prefix ready after $((SECONDS - started)) s"
fi

# --- The run ------------------------------------------------------------------------
export DISPLAY=$display QEMU_CPU=${QEMU_CPU:-core2duo}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A small tree: a folder, an empty file, a deflated and a stored entry.
mkdir -p "$work/payload/sub"
echo "smoke" > "$work/payload/a.txt"
: > "$work/payload/sub/empty.txt"
seq 1 20000 > "$work/payload/sub/numbers.txt"
head -c 5000 /dev/urandom > "$work/payload/sub/noise.bin"
"$bin/ondrix-sfx" build -o "$prefix/drive_c/smoke.exe" --info "$info" "$work/payload" >/dev/null || exit 1

# One unattended run, "EXE /auto C:\OUT" ($1, $2) of at most $3 seconds:
# 0 when the program ended with status 0, 1 otherwise.  Tells when C:\OUT
# appeared: up to then Wine starts (a few minutes under qemu), after it the
# program extracts.
run_stub() {
    local exit_code='' started=$SECONDS appeared=''
    rm -rf "$prefix/drive_c/$2"
    WINEDEBUG=trace+msgbox "$wine32" "C:\\$1" /auto "C:\\$2" >/dev/null 2>"$work/trace.txt" &
    run=$!
    for _ in $(seq 1 "$3"); do
        sleep 1
        [ -z "$appeared" ] && [ -e "$prefix/drive_c/$2" ] && appeared=$SECONDS
        kill -0 "$run" 2>/dev/null || break
        # A box means something went wrong: show it in the log, close it.
        if grep -q "MSGBOX_OnInit" "$work/trace.txt"; then
            grep -o 'MSGBOX_OnInit L"[^"]*"' "$work/trace.txt"
            sleep 3
            xdotool key Return
        fi
    done
    kill "$run" 2>/dev/null
    wait "$run" 2>/dev/null
    exit_code=$?
    run=
    echo "  the program's exit status: $exit_code"
    [ -n "$appeared" ] &&
        echo "  C:\\$2 appeared after $((appeared - started)) s; the program ended $((SECONDS - appeared)) s later"
    [ "$exit_code" -eq 0 ]
}

# Runs EXE /auto C:\OUT ($1, $2, at most $3 seconds), then the check $4.
# qemu-i386 occasionally crashes a Wine process; a second attempt tells such
# a crash from a stub that shows nothing.
run_case() {
    local attempt started
    for attempt in 1 2; do
        echo "running $1 /auto C:\\$2 under 32-bit Wine, attempt $attempt ..."
        started=$SECONDS
        if run_stub "$1" "$2" "$3"; then
            echo "  the run took $((SECONDS - started)) s"
            started=$SECONDS
            if "$4"; then
                echo "ok: the i686 stub extracted $1's archive byte for byte (checked in $((SECONDS - started)) s)"
                return 0
            fi
        fi
        echo "no whole extraction after $((SECONDS - started)) s; trace:"
        grep -v fixme "$work/trace.txt" | tail -20
        end_session
    done
    echo "FAIL: the i686 stub did not extract $1's archive under 32-bit Wine"
    return 1
}

status=0
small_tree_came_out() { diff -r "$work/payload" "$prefix/drive_c/out/payload"; }
echo "--- the small case (about 5 minutes)"
run_case smoke.exe out 900 small_tree_came_out || status=1
rm -rf "$work/payload" "$prefix/drive_c/out"

# --- The large case: a finished file past 2 GiB --------------------------------------
# Incompressible bytes, the same on every run: AES-128 in counter mode over
# zeros, with the key $3.  Prints the CRC and length of the $2 bytes written
# to $1 (cksum).
random_file() {
    openssl enc -aes-128-ctr -nosalt -K "$3" -iv 00000000000000000000000000000000 -in /dev/zero 2>/dev/null |
        head -c "$2" | tee "$1" | cksum
}
large_files_came_out() {
    local name sum
    for name in big.bin tail.bin; do
        sum=$(cksum <"$prefix/drive_c/large_out/large/$name" 2>/dev/null)
        [ "$sum" = "${large_sums[$name]}" ] || { echo "  $name: CRC and length $sum, not ${large_sums[$name]}"; return 1; }
    done
}
if [ "$large_mib" -ne 0 ]; then
    echo "--- the large case: $large_mib MiB of incompressible bytes"
    started=$SECONDS
    # big.bin is past 2 GiB; tail.bin's entry begins past 2 GiB in the finished file.
    declare -A large_sums
    mkdir -p "$work/large"
    large_sums[big.bin]=$(random_file "$work/large/big.bin" $(((large_mib - 16) << 20)) 000102030405060708090a0b0c0d0e0f)
    large_sums[tail.bin]=$(random_file "$work/large/tail.bin" $((16 << 20)) 0f0e0d0c0b0a09080706050403020100)
    [ "${large_sums[big.bin]#* }" = $(((large_mib - 16) << 20)) ] && [ "${large_sums[tail.bin]#* }" = $((16 << 20)) ] ||
        { echo "FAIL: openssl did not make the large case's bytes"; exit 1; }
    echo "  made the source in $((SECONDS - started)) s"
    started=$SECONDS
    "$bin/ondrix-sfx" build --quiet -o "$prefix/drive_c/large.exe" --info "$info" "$work/large" || exit 1
    rm -rf "$work/large"
    large_size=$(stat -c %s "$prefix/drive_c/large.exe")
    echo "  built large.exe, $large_size bytes, in $((SECONDS - started)) s"
    if [ "$large_size" -le $((2 << 30)) ]; then
        echo "FAIL: large.exe is not past 2 GiB"
        status=1
    else
        run_case large.exe large_out $((900 + large_mib / 4)) large_files_came_out || status=1
    fi
    rm -rf "$prefix/drive_c/large.exe" "$prefix/drive_c/large_out"
fi
exit $status
