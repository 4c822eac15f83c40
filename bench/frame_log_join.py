#!/usr/bin/env python3
"""Latency from frame logs: joins the DVR's log ("CHANNEL RTP_TIMESTAMP MONO_NS" per frame
written) with the client's ("SLOT RTP_TIMESTAMP MONO_NS" per picture shown) by channel and RTP
time stamp, and prints the client's time minus the DVR's.

    bench/frame_log_join.py SIM_LOG CLIENT_LOG [--name NAME] [--skip SECONDS]

Frames the DVR wrote in its first SECONDS (default 2) are start-up and left out. A frame the
client logged twice counts with its first line. Prints a human line, then `NAME_...: value unit`
lines: frames matched, p50, p99 and max latency in ms."""
import argparse
import sys


def read_log(path):
    """{(channel, timestamp): first time in ns}, and the number of repeated keys."""
    first, repeats = {}, 0
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 3:
                sys.exit(f"{path}:{number}: not 'CHANNEL RTP_TIMESTAMP MONO_NS': {line.strip()!r}")
            channel, timestamp, ns = (int(x) for x in fields)
            key = (channel, timestamp)
            if key in first:
                repeats += 1
                first[key] = min(first[key], ns)
            else:
                first[key] = ns
    return first, repeats


def percentile(ordered, p):
    """Nearest rank: the smallest value with at least p per cent of the values at or below."""
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sim_log")
    ap.add_argument("client_log")
    ap.add_argument("--name", default="latency")
    ap.add_argument("--skip", type=float, default=2.0)
    a = ap.parse_args()

    sent, sent_repeats = read_log(a.sim_log)
    shown, _ = read_log(a.client_log)
    if not sent:
        sys.exit(f"{a.sim_log}: no frames")
    start = min(sent.values()) + int(a.skip * 1e9)
    counted = {k: t for k, t in sent.items() if t >= start}
    latencies = sorted((shown[k] - t) / 1e6 for k, t in counted.items() if k in shown)
    strangers = sum(1 for k in shown if k not in sent)
    n = len(latencies)
    if n == 0:
        print(f"{a.name}: no frame of the {len(counted)} sent after start-up was shown")
        p50 = p99 = top = float("nan")
    else:
        p50, p99, top = percentile(latencies, 50), percentile(latencies, 99), latencies[-1]
        print(f"{a.name}: {n} of {len(counted)} frames sent after the first {a.skip:g} s were "
              f"shown; latency p50 {p50:.2f} ms, p99 {p99:.2f} ms, max {top:.2f} ms")
    if strangers or sent_repeats:
        print(f"{a.name}: {strangers} pictures shown that the DVR never logged, "
              f"{sent_repeats} frames the DVR logged twice")
    return [(f"{a.name}_frames_matched", n, "frames"), (f"{a.name}_p50", p50, "ms"),
            (f"{a.name}_p99", p99, "ms"), (f"{a.name}_max", top, "ms")]


if __name__ == "__main__":
    for name, value, unit in main():
        print(f"{name}: {value:.2f} {unit}" if isinstance(value, float) else
              f"{name}: {value} {unit}")
