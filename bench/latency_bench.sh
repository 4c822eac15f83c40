#!/usr/bin/env bash
# Latency from the DVR's write of a live frame to the client showing it, from frame logs: the
# simulated DVR logs when each frame's last packet went out, the client when it showed that
# picture, both on CLOCK_MONOTONIC; bench/frame_log_join.py joins them by channel and RTP time
# stamp. Two runs, each against a DVR of its own:
#   window: the live window under Xvfb (time = the pane painted the picture)
#   cli:    zaq-cli connect (time = the picture was handed to its view)
#
#   bench/latency_bench.sh CHANNELS WIDTHxHEIGHT SECONDS
#
# Per run: frames matched and p50, p99 and max latency in ms, the first 2 s left out as
# start-up. The figures come first, then one line per figure, `name: value unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
channels=${1:-16}
size=${2:-704x480}
seconds=${3:-30}
build=${BUILD:-build}
work=$(mktemp -d)
# shellcheck source=bench/sim_lib.sh
source bench/sim_lib.sh

start_sim sim-window --max-channel "$channels" --size "$size" --fps 30 \
    --frame-log "$work/sim-window.frames"
window_pid=$sim_pid window_port=$sim_port
start_sim sim-cli --max-channel "$channels" --size "$size" --fps 30 \
    --frame-log "$work/sim-cli.frames"
cli_pid=$sim_pid cli_port=$sim_port
wait_media sim-window
wait_media sim-cli

# A session that never comes up would keep the window waiting: the time-out ends it.
timeout $((seconds + 120)) xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/zaq-client" \
    --connect "127.0.0.1:$window_port" --stats "$seconds" \
    --frame-log "$work/client-window.frames" > "$work/window.out"
stop_sim "$window_pid"
"$build/cli/zaq-cli" connect --host 127.0.0.1 --port "$cli_port" --seconds "$seconds" \
    --frame-log "$work/client-cli.frames" > "$work/cli.out"
stop_sim "$cli_pid"

echo "channels=$channels size=$size seconds=$seconds"
for run in window cli; do
    bench/frame_log_join.py "$work/sim-$run.frames" "$work/client-$run.frames" --name "$run" \
        > "$work/join-$run.out"
    grep -v "^${run}_" "$work/join-$run.out" || true
done
for run in window cli; do grep "^${run}_" "$work/join-$run.out"; done
