#!/usr/bin/env bash
# The Windows builds next to the Linux one in one run, Wine's own cost included: the sprite and text frame cost of
# sprites_bench (the scenes of sprites_bench.sh) and the embedded game's start-up to its first frame (game_start.py),
# the x86_64 programs (wine64) and, when given, the i686 ones (wine32) under Wine through tools/wine-run.sh, on the
# same Xvfb screens with Mesa's software GL on one thread. Sprite rounds are interleaved and alternate the order of
# the builds, so that load from other work falls on all alike. The Wine prefix is made before the first measured start (a user's first run makes it once);
# start-up is measured with Wine's server already running (a second start) and with it stopped before each start.
# Wine's process CPU clock moves in coarse steps, so its CPU figures are only good over long runs; wall time is
# given beside them.
# Usage: bench/win_bench.sh LINUX_BUILD WIN64_BUILD [WIN32_BUILD] [rounds, default 3]
#   LINUX_BUILD configured with -DKIV_BENCH=ON, WIN64_BUILD and WIN32_BUILD the x86_64 and i686 cross builds with
#   -DKIV_BENCH=ON (make bench-windows builds them: build-bench, build-win64-bench and, where this machine runs
#   32-bit programs, build-win32-bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../tools/wine-run.sh"

# One part inside its Xvfb screen and Wine session: sprites or start.
if [ "${1:-}" = --part ]; then
    part=$2 lin=$3 win64=$4 win32=$5 rounds=$6
    # label:build of each Windows build measured
    wins=("wine64:$win64")
    [ "$win32" = - ] || wins+=("wine32:$win32")
    export vblank_mode=0 LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy LP_NUM_THREADS=0
    # The session's prefix of this display, for stopping its server between starts.
    prefix="$KIV_WINE_SESSION/display$DISPLAY"
    server=/usr/lib/wine/wineserver64
    [ -x "$server" ] || server=/usr/lib/wine/wineserver
    if [ "$part" = start ]; then
        home=$(mktemp -d)
        trap 'rm -rf "$home"' EXIT
        export XDG_DATA_HOME="$home"
        out=$(mktemp)
        trap 'rm -rf "$home" "$out"' EXIT
        # The Windows SDL has no x11 driver: Wine is its X11 client.
        KIV_BENCH_LABEL=linux SDL_VIDEODRIVER=x11 python3 "$here/game_start.py" 5 "$lin" "$lin/kivgame" -width 480 -height 320 |
            tee -a "$out"
        for w in "${wins[@]}"; do
            label=${w%%:*} win=${w#*:}
            KIV_BENCH_LABEL=$label python3 "$here/game_start.py" 5 "$win" "$wine_run" "$win/kivgame.exe" -width 480 \
                -height 320 | tee -a "$out"
            KIV_BENCH_LABEL=$label-cold KIV_BENCH_BEFORE="WINEPREFIX=$prefix $server -k; WINEPREFIX=$prefix $server -w" \
                python3 "$here/game_start.py" 5 "$win" "$wine_run" "$win/kivgame.exe" -width 480 -height 320 |
                tee -a "$out"
        done
        awk '$2 == "first" && $3 == "frame" { t[$1] = $5; if ($1 != "linux") order[++n] = $1 }
            END {
                if (t["linux"] <= 0) exit
                printf "ratio to linux:"
                for (i = 1; i <= n; i++) printf "%s %s %.2f", (i > 1 ? "," : ""), order[i], t[order[i]] / t["linux"]
                printf "\n"
            }' "$out"
        exit
    fi
    out=$(mktemp)
    trap 'rm -rf "$out"' EXIT
    # scene | window | warm-up frames | measured frames, as in sprites_bench.sh
    scenes=("opaque 10000|640x480|60|300" "sprites 1000 8|800x600|60|300" "sprites 1000 32|800x600|60|300"
        "sprites 10000 8|800x600|30|100" "sprites 10000 32|800x600|10|40" "sprites 50000 8|800x600|10|40"
        "sprites 50000 32|800x600|5|15" "text|800x600|60|300")
    # build label program...: one scene on one build, its line renamed after the build.
    one() {
        local dir="$1" label="$2"
        shift 2
        (cd "$dir" && KIV_BENCH_SCENE="$scene" KIV_BENCH_WINDOW="$win_size" KIV_BENCH_WARM="$warm" \
            KIV_BENCH_FRAMES="$frames" "$@" 2>/dev/null | tr -d '\r' | grep '^kivgame ' |
            sed "s/^kivgame /$label /") || echo "$label $scene: failed"
    }
    # One build by its label: linux, or label:build of a Windows one. The scene's path as the Windows program sees
    # it: the root of the Unix file system is drive Z:.
    measure() {
        if [ "$1" = linux ]; then
            one "$lin" linux ./sprites_bench
        else
            KIV_BENCH_LUA="Z:$here/sprites_scene.lua" one "${1#*:}" "${1%%:*}" "$wine_run" ./sprites_bench.exe
        fi
    }
    export KIV_BENCH_LUA="$here/sprites_scene.lua"
    builds=(linux "${wins[@]}")
    for r in $(seq 1 "$rounds"); do
        echo "--- round $r"
        for s in "${scenes[@]}"; do
            IFS='|' read -r scene win_size warm frames <<<"$s"
            for i in "${!builds[@]}"; do
                # Odd rounds in order, even ones reversed.
                [ $((r % 2)) -eq 1 ] && b=${builds[$i]} || b=${builds[$((${#builds[@]} - 1 - i))]}
                measure "$b" | tee -a "$out"
            done
        done
    done
    echo "--- summary over $rounds rounds: ms/frame median [min..max] of CPU and wall time; the ratios of each Windows" \
        "build's medians to linux's"
    awk -v engines="linux ${wins[*]%%:*}" '
    function med(list,   n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
        lo = a[1]; hi = a[n]
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    / cpu / {
        eng = $1; cpu = wall = ""
        for (i = 2; i <= NF; i++) {
            if ($i == "cpu") { cpu = $(i + 1); scene = $2; for (k = 3; k < i; k++) scene = scene " " $k }
            if ($i == "wall") wall = $(i + 1)
        }
        if (cpu == "") next
        if (!(scene in seen)) { seen[scene] = 1; order[++ns] = scene }
        c[eng, scene] = c[eng, scene] " " cpu
        w[eng, scene] = w[eng, scene] " " wall
    }
    END {
        ne = split(engines, e, " ")
        printf "%-16s", "scene"
        for (i = 1; i <= ne; i++) printf " %26s %26s", e[i] " cpu", e[i] " wall"
        for (i = 2; i <= ne; i++) printf " %11s %11s", e[i] " cpu x", e[i] " wall x"
        printf "\n"
        for (s = 1; s <= ns; s++) {
            sc = order[s]
            printf "%-16s", sc
            for (i = 1; i <= ne; i++) {
                mc[i] = med(c[e[i], sc]); printf " %26s", sprintf("%.3f [%.3f..%.3f]", mc[i], lo, hi)
                mw[i] = med(w[e[i], sc]); printf " %26s", sprintf("%.3f [%.3f..%.3f]", mw[i], lo, hi)
            }
            for (i = 2; i <= ne; i++) printf " %11.2f %11.2f", (mc[1] > 0 ? mc[i] / mc[1] : 0), (mw[1] > 0 ? mw[i] / mw[1] : 0)
            printf "\n"
        }
    }' "$out"
    if grep -q ": failed" "$out"; then exit 1; fi
    exit
fi

lin=$(cd "${1:?Linux build dir}" && pwd)
win64=$(cd "${2:?x86_64 Windows build dir}" && pwd)
win32=- names="Linux and Windows (wine64)"
if [ -n "${3:-}" ] && [ -d "$3" ]; then
    win32=$(cd "$3" && pwd) names="Linux and Windows (wine64, wine32)"
    shift
fi
rounds=${3:-3}
for b in "$lin" "$win64" "$win32"; do
    [ "$b" = - ] || cmake --build "$b" -j"${JOBS:-$(nproc)}" --target sprites_bench kivgame kiv_assets_data \
        kiv_game_sounds >/dev/null
done
echo "load before: $(uptime)"
echo "### sprites: $names builds, Xvfb 1280x1024"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$wine_run" --session bash "$0" --part sprites "$lin" "$win64" "$win32" \
    "$rounds"
echo "### start-up: time to the first frame, Xvfb 800x600 (wineNN: server running; wineNN-cold: server stopped first)"
xvfb-run -a -s "-screen 0 800x600x24" bash "$wine_run" --session bash "$0" --part start "$lin" "$win64" "$win32" \
    "$rounds"
echo "load after: $(uptime)"
