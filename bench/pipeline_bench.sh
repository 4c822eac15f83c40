#!/usr/bin/env bash
# Decode + render throughput of the live pipeline against the simulated DVR, beside FFmpeg on
# one thread decoding the same elementary stream (to RGB24 at full size, and decode only),
# measured in one run; or, with --playback, how much of what a playback sends the client
# decodes at x1 and at FF x4.
#
#   bench/pipeline_bench.sh CHANNELS WIDTHxHEIGHT CODEC SECONDS    (CODEC: h264 or h265)
#   bench/pipeline_bench.sh --playback CHANNELS WIDTHxHEIGHT SECONDS
#
# Live: frames per second per channel, process CPU per decoded frame, its ratio to FFmpeg's CPU
# per frame for both baselines (each decodes at least 9000 frames, so that its start-up is
# noise), and the client's peak RSS.
#
# Playback: `zaq-cli play` from 2026-12-12 10:00:00 at x1 and at FF x4, each against a DVR of
# its own (30 fps). The DVR sends 30 frames per second of wall time at any speed (at FF x4 each
# stands for 4/30 s of recording); its counters give the frames each channel's connection sent.
# Per channel: frames decoded per second, frames sent per second, and decoded/sent. Frames still
# on their way when the count is read (up to the 10 units a playback buffer holds back, and
# what is in the socket) count as sent but not decoded.
#
# The figures come first, then one line per figure, `name: value unit`, for scripts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
work=$(mktemp -d)
# shellcheck source=bench/sim_lib.sh
source bench/sim_lib.sh

playback() {
    local channels=$1 size=$2 seconds=$3 speed
    local at="2026-12-12 10:00:00"
    for speed in x1 ff4; do
        start_sim "sim-$speed" --max-channel "$channels" --size "$size" --fps 30 \
            --recorded-day 2026-12-12
        eval "pid_$speed=$sim_pid port_$speed=$sim_port"
    done
    for speed in x1 ff4; do
        wait_media "sim-$speed"
        local pid_var="pid_$speed" port_var="port_$speed"
        "$build/cli/zaq-cli" play --host 127.0.0.1 --port "${!port_var}" --at "$at" \
            --speed "$speed" --seconds "$seconds" > "$work/play-$speed.out"
        stop_sim "${!pid_var}"
    done
    python3 - "$work" "$channels" "$size" "$seconds" <<'PY'
import re, sys
work, channels, size, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
print(f"playback channels={channels} size={size} seconds={seconds:.0f} from 2026-12-12 10:00:00")
figures = []
for speed in ("x1", "ff4"):
    decoded = {}
    for m in re.finditer(r"^channel: channel=(\d+) frames_assembled=(\d+) frames_decoded=(\d+)$",
                         open(f"{work}/play-{speed}.out").read(), re.M):
        decoded[int(m[1]) - 1] = int(m[3])
    sent = {}
    for m in re.finditer(r"^zaq-dvr-sim connection \d+ channel (\d+): frames sent (\d+)",
                         open(f"{work}/sim-{speed}.log").read(), re.M):
        sent[int(m[1])] = sent.get(int(m[1]), 0) + int(m[2])
    if len(decoded) != channels or any(sent.get(ch, 0) == 0 for ch in decoded):
        sys.exit(f"{speed}: no complete playback (channels decoded: {len(decoded)}, "
                 f"sent: {len(sent)}); see zaq-cli play's output")
    fps = [decoded[ch] / seconds for ch in sorted(decoded)]
    sent_fps = [sent[ch] / seconds for ch in sorted(decoded)]
    ratio = [decoded[ch] / sent[ch] for ch in sorted(decoded)]
    avg = lambda xs: sum(xs) / len(xs)
    print(f"  {speed}: decoded {avg(fps):.2f} fps per channel on average, slowest channel "
          f"{min(fps):.2f}; sent {avg(sent_fps):.2f} fps per channel; decoded/sent per channel "
          f"average {avg(ratio):.3f}, lowest {min(ratio):.3f}")
    figures += [(f"{speed}_decoded_fps_avg", avg(fps), "fps"),
                (f"{speed}_decoded_fps_min", min(fps), "fps"),
                (f"{speed}_sent_fps_avg", avg(sent_fps), "fps"),
                (f"{speed}_decoded_to_sent_avg", avg(ratio), "x"),
                (f"{speed}_decoded_to_sent_min", min(ratio), "x")]
for name, value, unit in figures:
    print(f"{name}: {value:.3f} {unit}")
PY
}

if [ "${1:-}" = "--playback" ]; then
    playback "${2:-16}" "${3:-704x480}" "${4:-30}"
    exit 0
fi

channels=${1:-16}
size=${2:-704x480}
codec=${3:-h264}
seconds=${4:-30}
min_ffmpeg_frames=9000

start_sim sim --max-channel "$channels" --size "$size" --codec "$codec" --fps 30 \
    --dump-stream "$work/stream.$codec"
wait_media sim
/usr/bin/time -f "%U %S %M" -o "$work/time" \
    "$build/cli/zaq-cli" connect --host 127.0.0.1 --port "$sim_port" --seconds "$seconds" --json \
    > "$work/out.json"
stop_sim "$sim_pid"
read -r user sys rss_kb < "$work/time"
frames=$(grep -o '"frames_decoded":[0-9]*' "$work/out.json" | cut -d: -f2)
total=0; min=999999
for f in $frames; do total=$((total + f)); [ "$f" -lt "$min" ] && min=$f; done
n=$(echo "$frames" | wc -w)

# FFmpeg on the same stream, one decoding thread, repeated to at least 9000 frames and to at least
# the frames of one of the client's channels. A raw elementary stream cannot be looped with
# -stream_loop (FFmpeg cannot seek it), so the copies are concatenated; each begins with a key
# frame and its parameter sets. Two runs: RGB24 at full size as the client makes it, and decode
# only (the null muxer takes the decoder's own frames, so no scaler runs).
one=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$work/stream.$codec")
want=$(( total / n > min_ffmpeg_frames ? total / n : min_ffmpeg_frames ))
copies=$(( (want + one - 1) / one ))
for _ in $(seq "$copies"); do cat "$work/stream.$codec"; done > "$work/looped.$codec"
ffmpeg_run() {  # NAME [output options...]
    local name=$1
    shift
    /usr/bin/time -f "%U %S" -o "$work/$name.time" ffmpeg -nostdin -v error -threads 1 \
        -filter_threads 1 -i "$work/looped.$codec" "$@" -progress "$work/$name.progress" \
        -f null - 2> "$work/$name.log"
    # The frames it really decoded, from its last progress report.
    sed -n 's/^frame=//p' "$work/$name.progress" | tail -1 > "$work/$name.frames"
}
ffmpeg_run rgb24 -pix_fmt rgb24
ffmpeg_run decode

python3 - "$channels" "$size" "$codec" "$seconds" "$n" "$total" "$min" "$user" "$sys" "$rss_kb" \
    "$work" <<'PY'
import sys
(ch, size, codec, secs, n, total, mn, user, sys_, rss, work) = sys.argv[1:]
secs, n, total, mn = float(secs), int(n), int(total), int(mn)
cpu = float(user) + float(sys_)
per = cpu / max(total, 1) * 1000

def ffmpeg(name):
    fu, fs = open(f"{work}/{name}.time").read().split()[:2]
    frames = int(open(f"{work}/{name}.frames").read().strip() or 0)
    return frames, (float(fu) + float(fs)) / max(frames, 1) * 1000

rgb_frames, rgb_per = ffmpeg("rgb24")
dec_frames, dec_per = ffmpeg("decode")
print(f"channels={ch} size={size} codec={codec} seconds={secs:.0f}")
print(f"  frames decoded: {total} in all, {total / n / secs:.2f} fps per channel on average, "
      f"slowest channel {mn / secs:.2f} fps")
print(f"  client CPU: {cpu:.2f} s = {per:.3f} ms per decoded frame")
print(f"  ffmpeg -threads 1 -pix_fmt rgb24: {rgb_per:.3f} ms per frame ({rgb_frames} frames)")
print(f"  ffmpeg -threads 1, decode only:   {dec_per:.3f} ms per frame ({dec_frames} frames)")
print(f"  ratio client/ffmpeg per frame: {per / rgb_per:.2f} to rgb24, {per / dec_per:.2f} to "
      f"decode only")
print(f"  client peak RSS: {int(rss) / 1024:.0f} MB")
for name, value, unit in [
        ("avg_channel_fps", total / n / secs, "fps"),
        ("slowest_channel_fps", mn / secs, "fps"),
        ("client_cpu_per_frame", per, "ms"),
        ("ffmpeg_rgb24_cpu_per_frame", rgb_per, "ms"),
        ("ffmpeg_rgb24_frames", rgb_frames, "frames"),
        ("ffmpeg_decode_cpu_per_frame", dec_per, "ms"),
        ("ffmpeg_decode_frames", dec_frames, "frames"),
        ("client_to_ffmpeg_rgb24", per / rgb_per, "x"),
        ("client_to_ffmpeg_decode", per / dec_per, "x"),
        ("client_peak_rss", int(rss) / 1024, "MB")]:
    print(f"{name}: {value:.3f} {unit}" if isinstance(value, float) else f"{name}: {value} {unit}")
PY
