#!/usr/bin/env python3
"""Draws bench/gateway/H264.md's figures as PNG plots from h264_bench.py's
--json files (matplotlib, Debian's python3-matplotlib).

  bench/gateway/h264/h264_plots.py OUT_DIR RUN.json [RUN.json ...]

  h264_cpu.png        the H.264 path's CPU per camera beside ffmpeg's libx264,
                      one after the other and at once, for each run's cameras
  webrtc_viewers.png  vsgate's CPU with one and with V WebRTC viewers, before
                      and after (runs with --vsgate-before), beside the goal
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

out_dir, paths = sys.argv[1], sys.argv[2:]
runs = []
for path in paths:
    with open(path) as f:
        run = json.load(f)
    run["by"] = {r["phase"]: r for r in run["rows"]}
    runs.append(run)

transcoding = [r for r in runs if "together" in r["by"]]
if transcoding:
    fig, ax = plt.subplots(figsize=(7, 4.2))
    labels, ours, theirs = [], [], []
    for run in sorted(transcoding, key=lambda r: r["cameras"]):
        by, n = run["by"], run["cameras"]
        for name, path, floor, clients in [("one after the other", "h264", "passthrough", "ffmpeg"),
                                           ("at once", "together", "passthrough-2x", "together")]:
            labels.append("%d cameras\n%s" % (n, name))
            ours.append((by[path]["vsgate"] - by[floor]["vsgate"]) / n)
            theirs.append(by[clients]["clients"] / n)
    x = range(len(labels))
    ax.bar([i - 0.2 for i in x], ours, 0.4, label="vsgate: decode + libx264 once per camera")
    ax.bar([i + 0.2 for i in x], theirs, 0.4, label="ffmpeg -c:v libx264 reading RTSP (baseline)")
    ax.set_xticks(list(x))
    ax.set_xticklabels(labels, fontsize=8)
    ax.set_ylabel("% of one core per camera")
    ax.set_title("H.264 path beside ffmpeg's (D1 25 fps, ultrafast)")
    ax.grid(True, axis="y", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "h264_cpu.png"), dpi=100)
    plt.close(fig)

viewing = [r for r in runs if r.get("viewers") and "webrtc-1" in r["by"]]
if viewing:
    run = viewing[-1]
    by, v = run["by"], run["viewers"]
    fig, ax = plt.subplots(figsize=(7, 4.2))
    for tag, name, style in [("-before", "one pipeline with its payloader per viewer (before)", "s--"),
                             ("", "shared RTP payloading per camera (now)", "o-")]:
        if "webrtc-1" + tag in by:
            ax.plot([1, v], [by["webrtc-1" + tag]["vsgate"], by["webrtc-%d%s" % (v, tag)]["vsgate"]], style,
                    label=name)
    one = by["webrtc-1"]["vsgate"]
    ax.plot([1, v], [one, 1.2 * one], ":", color="grey", label="goal: %d viewers at most 1.2x one" % v)
    ax.set_xticks([1, v])
    ax.set_ylim(bottom=0)
    ax.set_xlabel("WebRTC viewers of one camera (D1 25 fps, H.264 and G.711)")
    ax.set_ylabel("vsgate CPU, % of one core")
    ax.set_title("WebRTC: the cost of more viewers")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "webrtc_viewers.png"), dpi=100)
    plt.close(fig)
