#!/usr/bin/env bash
# The installed bash completions of fvctl and fvhost: each is sourced into a
# fresh bash, its function is called as bash calls it for a command line
# ending at the cursor, and the words it offers are compared.
#   completion_test.sh    needs FV_INSTALL_DIR; exit 77 (skipped) without it
set -uo pipefail
[ -n "${FV_INSTALL_DIR:-}" ] || { echo "skipped: FV_INSTALL_DIR is not set"; exit 77; }
completions=$FV_INSTALL_DIR/share/bash-completion/completions

# What completing LINE offers: "ok:" and the words, sorted, on one line. The
# words are split the way bash splits them, with "=" and ":" words of their
# own; the function is called with the arguments bash gives it.
offered() (
    local program=$1 line=$2 registered function
    source "$completions/$program" || exit 1
    registered=$(complete -p "$program") || exit 1
    function=${registered#*-F }
    function=${function%% *}
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$(sed 's/[=:]/ & /g' <<<"$line")"
    [[ $line == *" " || $line == *= || $line == *: ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "ok:$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')"
)

passed=0 failed=0
# program | command line | the words offered
while IFS='|' read -r program line expected; do
    [ -z "$program" ] && continue
    got=$(offered "$program" "$line")
    if [ "$got" = "ok:$expected" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: '$line' offers '$got', expected '$expected'"
    fi
done <<'CASES'
fvctl|fvctl st|start status stop
fvctl|fvctl re|records restart
fvctl|fvctl --|--help --version
fvctl|fvctl status |--watch
fvctl|fvctl status --watch |
fvctl|fvctl config |authenticate=0 authenticate=1 enabled=0 enabled=1 encrypt=0 encrypt=1
fvctl|fvctl config en|enabled=0 enabled=1 encrypt=0 encrypt=1
fvctl|fvctl config enabled=|0 1
fvctl|fvctl config enabled=1 e|encrypt=0 encrypt=1
fvctl|fvctl config enabled=1 encrypt=0 |authenticate=0 authenticate=1
fvctl|fvctl ioctl 5 |--in --out
fvctl|fvctl ioctl 5 --in |
fvctl|fvctl records |
fvhost|fvhost --t|--transport
fvhost|fvhost --transport |auto rfcomm tcp
fvhost|fvhost --log-level |debug error info notice warning
fvhost|fvhost --user roo|root
fvhost|fvhost --listen |
fvhost|fvhost --root /pro|/proc
fvhost|fvhost --m|--max-connections
CASES
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
