#!/usr/bin/env bash
# The manual pages and completions say what the installed programs do: every
# option that a program's --help names is described in its manual page and,
# for fvhost and fvctl, offered by its completion; every option that the
# page's OPTIONS or COMMANDS describe is one that --help names; every FVO_ variable of --help is in the
# page; and the page is installed.
#   docs_test.sh SOURCE_DIR     needs FV_INSTALL_DIR; exit 77 (skipped) without it
set -uo pipefail
source_dir=$1
[ -n "${FV_INSTALL_DIR:-}" ] || { echo "skipped: FV_INSTALL_DIR is not set"; exit 77; }

passed=0 failed=0
check() {  # what is checked, then the command that must succeed
    local what=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}
options_of() { grep -o -- '--[a-z][a-z-]*' | sort -u; }

# program | manual page | completion (- for none)
while IFS='|' read -r program page completion; do
    help=$("$FV_INSTALL_DIR/bin/$program" --help) || { failed=$((failed + 1)); echo "FAIL: $program --help"; continue; }
    source=$source_dir/man/$page.scd
    section=${page##*.}
    check "$page is installed" test -f "$FV_INSTALL_DIR/share/man/man$section/$page.gz"
    # The options that the page's OPTIONS or COMMANDS describe, written
    # *--name* in scdoc (other sections name other programs' options too).
    documented=$(awk '/^# /{keep = ($0 == "# OPTIONS" || $0 == "# COMMANDS")} keep' "$source" |
                 grep -o -- '\*--[a-z][a-z-]*\*' | tr -d '*' | sort -u)
    for option in $(options_of <<<"$help"); do
        check "$page describes $program $option" grep -qxF -- "$option" <<<"$documented"
        if [ "$completion" != - ]; then
            check "the completion of $program offers $option" \
                grep -qF -- "$option" "$FV_INSTALL_DIR/share/bash-completion/completions/$completion"
        fi
    done
    for option in $documented; do
        check "$program --help names $option, which $page describes" grep -qF -- "$option" <<<"$help"
    done
    for variable in $(grep -o 'FVO_[A-Z_]*' <<<"$help" | sort -u); do
        check "$page describes $variable" grep -qF "*$variable*" "$source"
    done
done <<'PROGRAMS'
fvhost|fvhost.8|fvhost
fvsettings|fvsettings.1|-
fvstart|fvstart.8|-
fvctl|fvctl.8|fvctl
PROGRAMS
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
