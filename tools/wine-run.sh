#!/usr/bin/env bash
# Runs a Windows program under Wine, 64-bit or 32-bit (Wine's 64-bit loader hands a 32-bit program to wine32's):
#   tools/wine-run.sh PROGRAM.exe ARGS...     the CMake emulator of the Windows build and the tests' wrapper
#   tools/wine-run.sh --session COMMAND...    runs COMMAND with private Wine prefixes for the programs it starts
#                                             through this script, then stops their wineservers and removes them
# In a session the programs of one X display share one prefix, made at its first use (Wine's desktop process
# keeps the display it started on, so each display needs its own). Outside a session each run makes its own
# prefix and removes it afterwards. Wine's own messages are off.
set -euo pipefail

export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no menu entries when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
    echo "$0: $wine is missing: run tools/install-deps.sh windows" >&2
    exit 1
fi

# Wine runs without TMPDIR: Debian's Wine 10 aborts at start ("free(): invalid pointer") whenever it is set, and
# the Windows programs take TEMP, which Wine sets from the prefix, not TMPDIR.
run_wine=(env -u TMPDIR "$wine")
# A 32-bit program runs under wine32's loader: the 64-bit one would start it as a separate process behind
# start.exe, so that the test's signals and kills reached start.exe and the game outlived it for a while.
run_program=("${run_wine[@]}")
if [ -f "${1:-}" ] && [ -x /usr/lib/wine/wine ]; then
    pe="$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')"
    if [ -n "$pe" ] && [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')" = 014c ]; then
        run_program=(env -u TMPDIR /usr/lib/wine/wine)
    fi
fi
# The server of the 64-bit Wine itself, which serves 32-bit programs too: the plain name is an alternative that may
# lead to the 32-bit one, which cannot serve a 64-bit prefix.
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver

new_prefix() {
    mkdir -p "$1"
    WINEPREFIX="$1"
    export WINEPREFIX
    "${run_wine[@]}" wineboot -i >/dev/null 2>&1 || true
}
end_prefix() {
    WINEPREFIX="$1" "$server" -k 2>/dev/null || true
    WINEPREFIX="$1" "$server" -w 2>/dev/null || true
}

if [ "${1:-}" = --session ]; then
    shift
    KIV_WINE_SESSION="$(mktemp -d "${TMPDIR:-/tmp}/kiv-wine.XXXXXX")"
    export KIV_WINE_SESSION
    end_session() {
        local p
        for p in "$KIV_WINE_SESSION"/*/; do
            [ -d "$p" ] && end_prefix "${p%/}"
        done
        rm -rf "$KIV_WINE_SESSION"
    }
    trap end_session EXIT
    trap 'exit 130' INT TERM HUP
    # The prefix of this display is made before the command starts: its first making takes about 10 s, which would
    # otherwise fall inside the time limits of the tests that start first. Its server stays up until the session
    # ends, so that the desktop and services processes are the session's, never those of a test whose processes
    # are killed when it ends.
    warm="$KIV_WINE_SESSION/display${DISPLAY:-none}"
    mkdir -p "$warm"
    WINEPREFIX="$warm" "$server" -p >/dev/null 2>&1
    new_prefix "$warm"
    touch "$warm/.ready"
    unset WINEPREFIX
    rc=0
    "$@" || rc=$?
    exit "$rc"
fi

if [ -n "${KIV_WINE_SESSION:-}" ]; then
    p="$KIV_WINE_SESSION/display${DISPLAY:-none}"
    # Two first runs on one display at once: one makes the prefix, the other waits for it.
    exec 9>"$p.lock"
    flock 9
    if [ ! -f "$p/.ready" ]; then
        new_prefix "$p"
        touch "$p/.ready"
    fi
    flock -u 9
    exec 9>&-
    export WINEPREFIX="$p"
    # The program itself, so that a signal or kill from the test reaches it.
    exec "${run_program[@]}" "$@"
fi
prefix="$(mktemp -d "${TMPDIR:-/tmp}/kiv-wine.XXXXXX")"
new_prefix "$prefix"
trap 'end_prefix "$prefix"; rm -rf "$prefix"' EXIT
rc=0
"${run_program[@]}" "$@" || rc=$?
exit "$rc"
