#!/usr/bin/env bash
# The game's headless server with one and with four honest bots: its CPU share and peak RSS over 10 s of play, and
# the bots' snapshot rate. With a second build folder (the same sources before a change, say), both servers run
# the same load one after the other in this run, side by side.
# Usage: bash bench/server_cpu.sh BUILD_DIR [OTHER_BUILD_DIR]
set -eu
seconds=10
free_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '$1 == "VmHWM:" {print $2}' "/proc/$1/status"; }

one() {
    local game="$1" bots="$2" port dir pids=() server t0 c0 c1 t1
    port=$(free_port)
    dir=$(mktemp -d)
    SDL_AUDIODRIVER=dummy "$game" -headless -server "$port" >"$dir/server.log" 2>&1 &
    server=$!
    for _ in $(seq 50); do grep -q "listening on port" "$dir/server.log" && break; sleep 0.1; done
    for i in $(seq "$bots"); do
        SDL_AUDIODRIVER=dummy "$game" -headless -join "127.0.0.1:$port" -bot 1 >"$dir/bot$i.log" 2>&1 &
        pids+=($!)
    done
    sleep 2
    c0=$(cpu_ticks "$server")
    t0=$(date +%s.%N)
    sleep "$seconds"
    c1=$(cpu_ticks "$server")
    t1=$(date +%s.%N)
    local rss ticks_seen
    rss=$(rss_kb "$server")
    kill "${pids[@]}" "$server" 2>/dev/null || true
    wait "${pids[@]}" "$server" 2>/dev/null || true
    ticks_seen=$(cat "$dir"/bot*.log | grep -c '^\$ client: tick ' || true)
    printf "%-40s %d bot(s): server CPU %5.1f %%, peak RSS %6d KB, bot ticks logged %d\n" "$game" "$bots" \
        "$(awk -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" \
            'BEGIN {print c * 100 / hz / s}')" "$rss" "$ticks_seen"
    rm -rf "$dir"
}

for bots in 1 4; do
    for build in "$@"; do
        one "$(cd "$build" && pwd)/kivgame" "$bots"
    done
done
