#!/usr/bin/env bash
# Backup throughput: one channel of the simulated DVR served as fast as the client reads, into
# AVI + SAMI files (FORMAT=mp4: one MP4 file) with their manifest; MB written per second and CPU per MB, beside dd writing the same amount to
# the same disk in the same run.
#
#   bench/backup_bench.sh [WIDTHxHEIGHT] [MINUTES] [OUTDIR]
#
# The figures are printed for people first, then once more as the last lines, one per figure in
# the form "name: value unit" for scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1920x1080}
minutes=${2:-10}
out=${3:-$(mktemp -d -p "${TMPDIR:-/tmp}")}
build=${BUILD:-build}
mkdir -p "$out"
work=$(mktemp -d)
# shellcheck source=bench/sim_lib.sh
source bench/sim_lib.sh
trap 'sim_cleanup; rm -rf "$out"/*' EXIT

start_sim dvr --max-channel 1 --size "$size" --fps 30 --bitrate 4000
sim=$sim_pid
port=$sim_port
wait_media dvr

from="2026-12-01 08:00:00"
to=$(date -d "$from UTC + $minutes minutes" -u "+%Y-%m-%d %H:%M:%S")
start=$(date +%s.%N)
TZ=UTC /usr/bin/time -f "%U %S %M" -o "$work/time" "$build/cli/zaq-cli" backup \
    --host 127.0.0.1 --port "$port" --channels 1 --from "$from" --to "$to" --out "$out" \
    --format "${FORMAT:-avi}" > "$work/backup.log"
end=$(date +%s.%N)
read -r user sys rss_kb < "$work/time"
# The simulator's own CPU (utime + stime ticks), to see which side sets the pace.
sim_cpu=$(awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$sim/stat")
echo "simulated DVR CPU so far: ${sim_cpu} s"
bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
tail -1 "$work/backup.log"

# dd writes the same number of bytes to the same folder and flushes them to the disk. The
# backup's files are flushed first (not timed), so that dd's flush does not also carry them.
mb=$(( (bytes + 1048575) / 1048576 ))
sync
dd_start=$(date +%s.%N)
dd if=/dev/zero of="$out/dd.bin" bs=1M count="$mb" conv=fsync status=none
dd_end=$(date +%s.%N)

python3 - "$bytes" "$start" "$end" "$user" "$sys" "$rss_kb" "$dd_start" "$dd_end" "$minutes" \
    "$sim_cpu" <<'PY'
import sys
b, s, e, u, sy, rss, ds, de, mins, sim_cpu = sys.argv[1:]
mb = int(b) / 1048576
secs = float(e) - float(s)
cpu = float(u) + float(sy)
dd = float(de) - float(ds)
print(f"recording of {mins} min, {mb:.1f} MB written in {secs:.2f} s = {mb / secs:.1f} MB/s "
      f"({float(mins) * 60 / secs:.1f}x real time)")
print(f"client CPU {cpu:.2f} s = {cpu / mb * 1000:.1f} ms per MB; peak RSS {int(rss) / 1024:.0f} MB")
print(f"dd of the same {mb:.0f} MB to the same disk: {dd:.2f} s = {mb / dd:.1f} MB/s; "
      f"backup / dd = {(mb / secs) / (mb / dd):.2f}")
figures = [
    ("backup_mb_per_s", f"{mb / secs:.1f}", "MB/s"),
    ("dd_mb_per_s", f"{mb / dd:.1f}", "MB/s"),
    ("backup_to_dd_ratio", f"{(mb / secs) / (mb / dd):.2f}", "ratio"),
    ("backup_s", f"{secs:.2f}", "s"),
    ("backup_mb", f"{mb:.1f}", "MB"),
    ("client_cpu_ms_per_mb", f"{cpu / mb * 1000:.2f}", "ms/MB"),
    ("peak_rss_mb", f"{int(rss) / 1024:.0f}", "MB"),
    ("sim_cpu_s", f"{float(sim_cpu):.2f}", "s"),
]
for name, value, unit in figures:
    print(f"{name}: {value} {unit}")
PY
