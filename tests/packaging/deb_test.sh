#!/usr/bin/env bash
# The Debian package, end to end: scripts/package builds it; dpkg installs it
# into a scratch root (maintainer scripts included, chrootless with
# DPKG_ROOT); the fvhost installed there serves a folder on loopback TCP to
# obexftp; dpkg purges it and nothing of it is left.
#   deb_test.sh SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) without root, dpkg or obexftp.
set -euo pipefail
source_dir=$1
build_dir=$2

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "dpkg --root needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps cpack obexftp python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

scratch=$(mktemp -d /tmp/fv-deb-XXXXXX)
host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Beside the other tests that ctest runs at once: a few compile jobs.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
deb=$(bash "$source_dir/scripts/package" "$build_dir" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"

# Its dependencies come from the binaries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libsystemd0; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library"
done

# Everything in its place, the private libraries out of the public libdir.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/fvhost ./usr/bin/fvctl ./usr/bin/fvsettings ./usr/bin/fvstart \
            ./usr/lib/ferrovan/libfvplatform.so ./usr/lib/ferrovan/libfvobexsvc.so \
            ./usr/lib/ferrovan/libFVOSDEP.so ./usr/lib/systemd/system/fvhost.service \
            ./usr/lib/sysusers.d/ferrovan.conf ./usr/lib/tmpfiles.d/ferrovan.conf \
            ./usr/share/man/man8/fvhost.8.gz ./usr/share/man/man8/fvctl.8.gz \
            ./usr/share/man/man8/fvstart.8.gz ./usr/share/man/man1/fvsettings.1.gz \
            ./usr/share/bash-completion/completions/fvctl \
            ./usr/share/bash-completion/completions/fvhost; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -q '^\./usr/lib/[^/]*\.so' <<<"$contents"; then fail "a library in the public libdir"; fi

# A scratch root with what every Debian root has, and a dpkg database.
root=$scratch/root
mkdir -p "$root/etc" "$root/srv" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
listing() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
before=$(listing)
dpkg_root() { dpkg --root="$root" --force-script-chrootless --force-depends "$@"; }

dpkg_root -i "$deb" >"$scratch/dpkg-install.log" 2>&1 || { cat "$scratch/dpkg-install.log"; fail "dpkg -i"; }
grep -q '^fvobex:' "$root/etc/passwd" || fail "postinst made no fvobex user"
uid=$(awk -F: '$1 == "fvobex" { print $3 }' "$root/etc/passwd")
[ "$(stat -c %u:%a "$root/srv/obex")" = "$uid:750" ] ||
    fail "postinst made no served folder owned by fvobex: $(stat -c '%u %a' "$root/srv/obex" 2>&1)"
grep -qx "ExecStart=/usr/bin/fvhost" "$root/usr/lib/systemd/system/fvhost.service" || fail "the unit's ExecStart"

# The installed host on a free loopback port, serving a folder of its own.
served=$scratch/served
state=$scratch/state
mkdir -p "$served/Docs" "$state"
echo "from the package" >"$served/hello.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/usr/bin/fvhost" --root "$served" --state "$state" --transport tcp --listen "127.0.0.1:$port" \
    2>"$scratch/fvhost.stderr" &
host_pid=$!
fvctl() { FVO_STATE_DIR=$state "$root/usr/bin/fvctl" "$@"; }
for _ in $(seq 100); do
    fvctl status 2>/dev/null | grep -q '^running' && break
    sleep 0.1
done
fvctl status | grep -q '^running' || { cat "$scratch/fvhost.stderr"; fail "the installed fvhost is not running"; }
grep -q "$root/usr/lib/ferrovan/libfvobexsvc.so" "/proc/$host_pid/maps" ||
    fail "fvhost did not load the service from the private library folder"
fvctl config authenticate=0 encrypt=0 >/dev/null
listed=$(cd "$scratch" && timeout 60 obexftp -n "127.0.0.1:$port" -l 2>&1 || true)
grep -q 'name="hello.txt"' <<<"$listed" || fail "obexftp listed no hello.txt: $listed"
grep -q 'folder name="Docs"' <<<"$listed" || fail "obexftp listed no Docs: $listed"
kill "$host_pid"
wait "$host_pid" || fail "fvhost did not exit 0 on SIGTERM"
host_pid=

# Activation finds the installed fvhost from the private library folder.
activated=$scratch/activated
mkdir -p "$activated"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
FVO_STATE_DIR=$activated FVO_ROOT=$served FVO_TRANSPORT=tcp FVO_LISTEN=127.0.0.1:$port \
    "$root/usr/bin/fvctl" activate >/dev/null 2>&1 || true
FVO_STATE_DIR=$activated "$root/usr/bin/fvctl" status | grep -q '^running' || fail "fvctl activate started no host"
started=
for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$root/usr/bin/fvhost" ] && started=yes
done
FVO_STATE_DIR=$activated "$root/usr/bin/fvctl" shutdown >/dev/null
[ -n "$started" ] || fail "activation did not start the package's fvhost"
for _ in $(seq 100); do
    FVO_STATE_DIR=$activated "$root/usr/bin/fvctl" status >/dev/null 2>&1 || break
    sleep 0.1
done

# Purged, it leaves nothing but the system user it made.
dpkg_root --purge ferrovan >"$scratch/dpkg-purge.log" 2>&1 || { cat "$scratch/dpkg-purge.log"; fail "dpkg --purge"; }
after=$(listing | grep -vxE '\./etc/(passwd|group|shadow|gshadow|\.pwd\.lock)-?')
left=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$left" ] || fail "left after purge: $left"
if dpkg --root="$root" -s ferrovan >/dev/null 2>&1; then fail "dpkg still knows ferrovan"; fi
echo "1 passed, 0 failed"
