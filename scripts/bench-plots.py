#!/usr/bin/env python3
"""Draws the live view's figures as PNG plots next to bench/REPORT.md.

Usage: bench-plots.py RESULTS_DIR OUT_DIR

From bench_control's JSON and the latency samples it wrote
(live_view_latency_N.txt): the CPU per frame of 1, 16 and 64 controls beside
ffmpeg's two figures (live_view_scaling.png), and the distribution of the
latency from the server's send to the picture drawn (live_view_latency.png).
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

results_dir, out_dir = sys.argv[1], sys.argv[2]
NAME = "BM_LiveViewTable/controls:{n}/iterations:1/real_time"
COUNTS = (1, 16, 64)

try:
    with open(os.path.join(results_dir, "bench_control.json")) as f:
        runs = {b["name"]: b for b in json.load(f).get("benchmarks", [])}
except (OSError, ValueError):
    sys.exit("bench-plots: no bench_control results")

rows = [(n, runs.get(NAME.format(n=n))) for n in COUNTS]
rows = [(n, b) for n, b in rows if b and b.get("cpu_ms_per_frame")]
if rows:
    fig, ax = plt.subplots(figsize=(7, 4.2))
    x = [n for n, _ in rows]
    ax.plot(x, [b["cpu_ms_per_frame"] for _, b in rows], "o-", label="control: CPU per frame drawn")
    ax.plot(x, [b["ffmpeg_decode_ms_per_frame"] for _, b in rows], "s--", label="ffmpeg, decode alone")
    ax.plot(x, [b["ffmpeg_bgr24_ms_per_frame"] for _, b in rows], "^--", label="ffmpeg, -pix_fmt bgr24")
    ax.plot(x, [1.3 * b["ffmpeg_decode_ms_per_frame"] for _, b in rows], ":", color="grey",
            label="goal: 1.3 x ffmpeg's decode")
    ax.set_xscale("log", base=2)
    ax.set_xticks(x)
    ax.set_xticklabels([str(n) for n in x])
    ax.set_ylim(bottom=0)
    ax.set_xlabel("controls in one process (D1, 25 fps each)")
    ax.set_ylabel("CPU ms per frame")
    ax.set_title("Live view: CPU per frame beside ffmpeg")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "live_view_scaling.png"), dpi=100)
    plt.close(fig)

fig, ax = plt.subplots(figsize=(7, 4.2))
drawn = False
for n in COUNTS:
    path = os.path.join(results_dir, f"live_view_latency_{n}.txt")
    try:
        with open(path) as f:
            samples = sorted(float(line) for line in f if line.strip())
    except OSError:
        continue
    if not samples:
        continue
    ax.plot(samples, [100.0 * (i + 1) / len(samples) for i in range(len(samples))], label=f"{n} controls")
    drawn = True
if drawn:
    ax.axvline(43, color="grey", linestyle=":", label="the ticks' bound at p99 (43 ms)")
    ax.set_xlabel("server send to picture drawn, ms")
    ax.set_ylabel("% of frames at or below")
    ax.set_title("Live view: end-to-end latency")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "live_view_latency.png"), dpi=100)
plt.close(fig)
