# shellcheck shell=bash disable=SC2154  # build and work come from the sourcing script
# Simulated DVRs for the benchmark scripts: each on a free port, all stopped when the script
# exits. Source it from a script that has set `build` and `work`, then:
#
#   start_sim NAME [zaq-dvr-sim options...]   # log in $work/NAME.log; sets sim_pid and sim_port
#   wait_media NAME                           # until that DVR has encoded its pictures
#   stop_sim PID                              # SIGTERM, then wait: its counters and logs are out
#
# The EXIT trap stops the DVRs still running and removes $work.

sim_pids=()

sim_cleanup() {
    local pid
    for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap sim_cleanup EXIT

start_sim() {
    local name=$1
    shift
    "$build/sim/zaq-dvr-sim" --port 0 "$@" > "$work/$name.log" 2>&1 &
    sim_pid=$!
    sim_pids+=("$sim_pid")
    sim_port=
    for _ in $(seq 300); do
        sim_port=$(sed -n 's/^zaq-dvr-sim listening on .*:\([0-9]*\)$/\1/p' "$work/$name.log")
        [ -n "$sim_port" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "zaq-dvr-sim did not start:" >&2
    cat "$work/$name.log" >&2
    exit 1
}

wait_media() {
    for _ in $(seq 1800); do
        grep -q "media ready" "$work/$1.log" && return 0
        sleep 0.1
    done
    echo "zaq-dvr-sim $1 has no pictures after 180 s:" >&2
    cat "$work/$1.log" >&2
    exit 1
}

stop_sim() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
