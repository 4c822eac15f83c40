#!/usr/bin/env bash
# A wall of live windows in one zaq-client process under Xvfb, each window on a simulated DVR of
# its own: the slowest pane's paint rate over all windows, the average, process CPU (per cent of
# one core and per painted image) and peak RSS.
#
#   bench/wall_bench.sh WINDOWS CHANNELS WIDTHxHEIGHT SECONDS [--software-panes]
#
# The aim for 4 windows of 16 channels of 704x480 H.264 at 30 fps: slowest pane >= 25 fps,
# RSS <= 600 MB. The figures come first, then one line per figure, `name: value unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=${1:-4}
channels=${2:-16}
size=${3:-704x480}
seconds=${4:-30}
extra=${5:-}
build=${BUILD:-build}
work=$(mktemp -d)
# shellcheck source=bench/sim_lib.sh
source bench/sim_lib.sh

targets=()
for w in $(seq "$windows"); do
    start_sim "sim$w" --max-channel "$channels" --size "$size" --fps 30
    targets+=(--connect "127.0.0.1:$sim_port")
done
for w in $(seq "$windows"); do wait_media "sim$w"; done

# A session that never comes up would keep the measurement waiting: the time-out ends it.
# shellcheck disable=SC2086
timeout $((seconds + 120)) xvfb-run -a -s "-screen 0 1280x1024x24" "$build/app/zaq-client" \
    "${targets[@]}" --stats "$seconds" $extra > "$work/stats.out"
cat "$work/stats.out"

python3 - "$work/stats.out" "$windows" "$channels" "$size" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
windows, channels, size = sys.argv[2], sys.argv[3], sys.argv[4]
def grab(pattern):
    m = re.search(pattern, text, re.M)
    if not m:
        sys.exit(f"zaq-client printed no figures ({pattern})")
    return [float(g) for g in m.groups()]
avg, low = grab(r"paints/s per pane: average ([\d.]+), lowest ([\d.]+)")
gap, = grab(r"longest gap between 10 ms timer ticks: ([\d.]+) ms")
cpu_s, cpu_pct = grab(r"process CPU: ([\d.]+) s = ([\d.]+) %")
images, per_image = grab(r"images painted: ([\d.]+), ([\d.]+) ms")
rss, = grab(r"peak RSS: ([\d.]+) MB")
print(f"windows={windows} channels={channels} size={size}: slowest pane {low:.2f} fps, "
      f"average {avg:.2f} fps (aim: slowest >= 25); {cpu_pct:.1f} % of one core, "
      f"{per_image:.3f} ms per painted image; peak RSS {rss:.0f} MB (aim: <= 600)")
for name, value, unit in [("slowest_pane_fps", low, "fps"), ("average_pane_fps", avg, "fps"),
                          ("process_cpu", cpu_pct, "%"), ("cpu_per_painted_image", per_image, "ms"),
                          ("gui_longest_gap", gap, "ms"), ("peak_rss", rss, "MB")]:
    print(f"{name}: {value:.2f} {unit}")
PY
