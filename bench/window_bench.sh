#!/usr/bin/env bash
# The live window under Xvfb against the simulated DVR: images painted per pane per second, the
# longest the GUI thread went without serving a 10 ms timer, process CPU and peak RSS. The wall
# benchmark with one window.
#
#   bench/window_bench.sh [CHANNELS] [WIDTHxHEIGHT] [SECONDS] [--software-panes]
set -euo pipefail
exec "$(dirname "$0")/wall_bench.sh" 1 "${1:-16}" "${2:-704x480}" "${3:-30}" ${4:+"$4"}
