#!/usr/bin/env bash
# The installed fvhost.service: systemd-analyze verify finds nothing wrong
# with it (its ExecStart, its settings, its man pages), it runs the fvhost of
# the same install, and its exposure stays at 2.0 or below ("OK").
#   unit_verify.sh     needs FV_INSTALL_DIR; exit 77 (skipped) without it or systemd-analyze
set -euo pipefail
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
[ -n "${FV_INSTALL_DIR:-}" ] || skip "FV_INSTALL_DIR is not set"
install=$(realpath "$FV_INSTALL_DIR")
unit=$install/lib/systemd/system/fvhost.service
[ -f "$unit" ] || fail "no $unit"

grep -qx "ExecStart=$install/bin/fvhost" "$unit" || fail "ExecStart is not $install/bin/fvhost: $(grep ExecStart "$unit")"
# The Documentation= pages are looked up in the install's own manual.
MANPATH=$install/share/man systemd-analyze verify "$unit" || fail "systemd-analyze verify"
systemd-analyze security --offline=yes --threshold=20 "$unit" >"${TMPDIR:-/tmp}/fvhost-security.$$" 2>&1 ||
    { cat "${TMPDIR:-/tmp}/fvhost-security.$$"; rm -f "${TMPDIR:-/tmp}/fvhost-security.$$"; fail "exposure above 2.0"; }
tail -n 1 "${TMPDIR:-/tmp}/fvhost-security.$$"
rm -f "${TMPDIR:-/tmp}/fvhost-security.$$"
echo "1 passed, 0 failed"
