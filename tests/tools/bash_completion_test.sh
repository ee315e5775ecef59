#!/usr/bin/env bash
# bash_completion_test.sh SCRIPT: the completion of vzcam in a plain bash
# (run as `bash --norc --noprofile`), and, where the bash-completion package
# is installed, with its helpers loaded too. Each line is completed as bash
# would: COMP_LINE, COMP_POINT and COMP_WORDS split at COMP_WORDBREAKS, then
# _vzcam; the replies must be exactly those expected, with nothing on
# standard error.
set -u
script=$(realpath "$1")
failures=0

# COMP_WORDS as bash makes them: blanks separate words, and a run of the
# other break characters (":" "=") is a word of its own.
split_words() {
    local line=$1 word="" c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:blank:]] ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $c == [:=] ]]; then
            if [[ -n $word && $word != *[:=] ]]; then COMP_WORDS+=("$word"); word=""; fi
            word+=$c
        else
            if [[ $word == *[:=] ]]; then COMP_WORDS+=("$word"); word=""; fi
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# expect LINE REPLY...: the replies, sorted, to Tab at the end of LINE.
expect() {
    local line=$1
    shift
    local wanted got errors
    wanted=$(printf '%s\n' "$@" | sort)
    COMP_LINE=$line
    COMP_POINT=${#line}
    split_words "$line"
    COMPREPLY=()
    errors=$(_vzcam 2>&1 >/dev/null)
    # Again for the replies: the subshell above kept its own.
    COMPREPLY=()
    _vzcam 2>/dev/null
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    if [[ $got != "$wanted" || -n $errors ]]; then
        echo "FAIL ($mode): '$line': got [${got//$'\n'/ }], wanted [${wanted//$'\n'/ }]${errors:+, errors: $errors}"
        failures=$((failures + 1))
    fi
}

cases() {
    expect "vzcam st" status
    expect "vzcam --camera loc" localhost:5100
    # bash replaces what follows the colon only.
    expect "vzcam --camera localhost:51" 5100
    expect "vzcam --camera localhost:5100 st" status
    expect "vzcam --timeout 5 pre" presets preset
    expect "vzcam --ti" --timeout
    expect "vzcam control zoom-t" zoom-tele
    expect "vzcam options Pan" PanSpeed=
    expect "vzcam options PanSpeed=300 Tilt" TiltSpeed=
    expect "vzcam move 1 2 3 --w" --wait
    expect "vzcam status --ti" --timeout
    expect "vzcam help capt" capture
    expect "vzcam go " 1 2 3 4 5 6 7 8
    expect "vzcam capture -o fr" frame.png
    expect "vzcam demo --out ou" out
    expect "vzcam pro" probe
    expect "vzcam list --d" --discover
    expect "vzcam list --ti" --timeout
    expect "vzcam probe --ti" --timeout
    expect "vzcam probe fr" frame.png
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch frame.png
mkdir out

mode="plain bash"
if ! source "$script"; then
    echo "FAIL: sourcing $script"
    exit 1
fi
cases

helpers=/usr/share/bash-completion/bash_completion
if [[ -r $helpers ]]; then
    mode="with bash-completion"
    # shellcheck disable=SC1090
    source "$helpers" 2>/dev/null
    source "$script"
    cases
fi

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "all passed ($mode)"
