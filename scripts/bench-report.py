#!/usr/bin/env python3
"""Writes bench/REPORT.md from the JSON that scripts/bench collected.

Usage: bench-report.py RESULTS_DIR REPORT_FILE

Every figure that has a baseline is shown beside it, both from the same run,
with their ratio; the scaling table and every other figure follow. The last
full soak run (bench/SOAK.md, written by hand from the soak's report) is
appended when present.
"""
import datetime
import glob
import json
import os
import re
import subprocess
import sys

results_dir, report_path = sys.argv[1], sys.argv[2]
top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

runs = {}  # program -> benchmark name -> the benchmark's JSON object
contexts = {}
for path in sorted(glob.glob(os.path.join(results_dir, "*.json"))):
    program = os.path.splitext(os.path.basename(path))[0]
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        continue
    contexts[program] = data.get("context", {})
    runs[program] = {b["name"]: b for b in data.get("benchmarks", []) if b.get("run_type") != "aggregate"}

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def bench(program, name):
    return runs.get(program, {}).get(name)


def seconds(program, name):
    """Wall time of one iteration, in seconds."""
    b = bench(program, name)
    return b["real_time"] * UNIT_SECONDS[b.get("time_unit", "ns")] if b else None


def counter(program, name, key):
    b = bench(program, name)
    return b.get(key) if b else None


def add(*values):
    return None if any(v is None for v in values) else sum(values)


def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "s":  # pick a readable unit for times
        for u, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
            if abs(value) >= scale or u == "ns":
                return f"{value / scale:.3g} {u}"
    if abs(value) >= 1000:
        return f"{value:,.0f} {unit}".strip()
    return f"{value:.3g} {unit}".strip()


def ratio(figure, baseline):
    if figure is None or baseline in (None, 0):
        return "n/a"
    return f"{figure / baseline:.2f}"


LIVE = "BM_LiveView/controls:{n}/resolution:{r}/iterations:1/real_time"
CIF_FRAME_S = None
cif_fps = counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/352/288/iterations:5/manual_time", "nuvadec_fps")
if cif_fps:
    CIF_FRAME_S = 1.0 / cif_fps

# (area, figure, its value, unit, baseline, its value, how to read the ratio)
# The socket work one exchange holds: connect + mode round trip + command round trip.
BARE_EXCHANGE = add(seconds("exchange_bench", "BM_BareConnectAndRoundTrip/real_time"),
                    seconds("exchange_bench", "BM_BareCommandRoundTrip/real_time"))


def mib64_per_second(elapsed):
    """MB/s of a run that moved 64 MiB in `elapsed` seconds."""
    return 64 * 2**20 / elapsed / 1e6 if elapsed else None


PAIRS = [
    ("stream parser", "parser throughput, frames to handlers",
     counter("stravo_bench", "BM_DataHandler_NoQueue/manual_time", "parser_GBps"), "GB/s",
     "memcpy of the same bytes, same chunks",
     counter("stravo_bench", "BM_DataHandler_NoQueue/manual_time", "memcpy_GBps"), "share of memcpy speed"),
    ("stream parser", "parser + frame queue + drain",
     counter("stravo_bench", "BM_DataHandler_QueueAndDrain/manual_time", "parser_GBps"), "GB/s",
     "memcpy of the same bytes",
     counter("stravo_bench", "BM_DataHandler_QueueAndDrain/manual_time", "memcpy_GBps"), "share of memcpy speed"),
    ("stream delivery", "frames through OXC_WaitForData + OXC_GetAudioVideoData",
     counter("stravo_bench", "BM_StreamDeliveryBesideBareSocket/manual_time", "oxc_GBps"), "GB/s",
     "bare socket reading the same bytes from the same sender",
     counter("stravo_bench", "BM_StreamDeliveryBesideBareSocket/manual_time", "bare_GBps"), "share of the bare socket"),
    ("stream delivery", "8 KB frame, send to queue, back to back, p50",
     counter("stravo_bench", "BM_DeliveryLatency/0/iterations:1000", "p50_us"), "µs",
     "bare poll wake by an 8 KB send, p50",
     counter("stravo_bench", "BM_PollWakeBaseline/0/iterations:1000", "p50_us"), "times the floor"),
    ("stream delivery", "8 KB frame every 40 ms, send to queue, p50",
     counter("stravo_bench", "BM_DeliveryLatency/40/iterations:1000", "p50_us"), "µs",
     "bare poll wake every 40 ms, p50",
     counter("stravo_bench", "BM_PollWakeBaseline/40/iterations:1000", "p50_us"), "times the floor"),
    ("stream delivery", "8 KB frame every 40 ms, p99",
     counter("stravo_bench", "BM_DeliveryLatency/40/iterations:1000", "p99_us"), "µs",
     "bare poll wake every 40 ms, p99",
     counter("stravo_bench", "BM_PollWakeBaseline/40/iterations:1000", "p99_us"), "times the floor"),
    ("command line", "one exchange without the 10 ms line pause",
     seconds("exchange_bench", "BM_ExchangeWithoutLinePause/real_time"), "s",
     "bare socket work it holds (connect + mode round trip + command round trip)",
     BARE_EXCHANGE, "times the bare round trips"),
    ("command line", "one exchange as shipped",
     seconds("exchange_bench", "BM_Exchange/real_time"), "s",
     "bare round trips + the prescribed 10 ms pause",
     add(BARE_EXCHANGE, 0.010), "times bare + pause"),
    ("configuration", "one property read, without the line pause (86 reads / pass)",
     (lambda t: t / 86 if t else None)(seconds("config_bench", "BM_ReadEveryProperty/0/real_time")), "s",
     "bare round trips of one exchange",
     BARE_EXCHANGE, "times the bare round trips"),
    ("decoder", "MPEG-4 D1 720x576 to 24-bit picture",
     counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/720/576/iterations:5/manual_time", "nuvadec_fps"), "fps",
     "ffmpeg command on the same stream",
     counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/720/576/iterations:5/manual_time", "ffmpeg_fps"), "times ffmpeg"),
    ("decoder", "MPEG-4 D1, against ffmpeg -threads 1",
     counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/720/576/iterations:5/manual_time", "nuvadec_fps"), "fps",
     "ffmpeg -threads 1",
     counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/720/576/iterations:5/manual_time", "ffmpeg_1thread_fps"), "times ffmpeg"),
    ("decoder", "MPEG-4 CIF 352x288 to 24-bit picture",
     counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/352/288/iterations:5/manual_time", "nuvadec_fps"), "fps",
     "ffmpeg command on the same stream",
     counter("nuvadec_bench", "BM_VideoDecodeBesideFfmpeg/352/288/iterations:5/manual_time", "ffmpeg_fps"), "times ffmpeg"),
    ("decoder", "G.726 32 kbit/s A-law decode",
     counter("nuvadec_bench", "BM_G726DecodePayload/law:0/rate:2", "items_per_second"), "samples/s",
     "real time (8000 samples/s)", 8000.0, "times real time"),
    ("recorder", "AVI writer, 64 MiB in 16 KiB chunks",
     mib64_per_second(seconds("bench_media", "BM_AviWriterThroughput/real_time")), "MB/s",
     "plain write(2) of the same bytes",
     mib64_per_second(seconds("bench_media", "BM_PlainSequentialWrite/real_time")), "times plain write speed"),
    ("recorder", "recorded 20000-byte video frame",
     (lambda b: b / 1e6 if b else None)(counter("bench_media", "BM_RecorderVideoFrame/20000/real_time", "bytes_per_second")), "MB/s",
     "plain write(2), 16 KiB blocks",
     mib64_per_second(seconds("bench_media", "BM_PlainSequentialWrite/real_time")), "times plain write speed"),
    ("live view", "one control, CIF 25 fps: CPU (fetch, decode, draw, receive)",
     counter("bench_control", LIVE.format(n=1, r=0), "cpu_pct_per_control"), "% core",
     "the decoder alone on 25 CIF frames a second",
     (lambda f: 100 * 25 * f if f else None)(CIF_FRAME_S), "times the decode"),
    ("live view", "16 controls, CIF: CPU per control",
     counter("bench_control", LIVE.format(n=16, r=0), "cpu_pct_per_control"), "% core",
     "the decoder alone on 25 CIF frames a second",
     (lambda f: 100 * 25 * f if f else None)(CIF_FRAME_S), "times the decode"),
]
PAIRS += [
    ("event channel", "one event line, server send to the host's handler",
     (lambda t: t * 1e6 if t else None)(seconds("channels_bench", "BM_EventLatency/iterations:200/manual_time")), "µs",
     "bare poll wake every 40 ms, p50",
     counter("stravo_bench", "BM_PollWakeBaseline/40/iterations:1000", "p50_us"), "times the floor"),
    ("event channel", "burst of 50 lines, no line pause",
     seconds("channels_bench", "BM_EventBurst/0/iterations:5/real_time"), "s",
     "50 bare command round trips",
     (lambda t: 50 * t if t else None)(seconds("exchange_bench", "BM_BareCommandRoundTrip/real_time")), "times the bare round trips"),
    ("motion regions", "one region read (its own connection and login)",
     seconds("channels_bench", "BM_MotionRegionRead/1/iterations:200"), "s",
     "bare round trips of one exchange + the 10 ms line pause",
     add(BARE_EXCHANGE, 0.010), "times bare + pause"),
    ("RS485", "Send to RS485Received (device answers after 20 ms)",
     seconds("channels_bench", "BM_Rs485RoundTrip/iterations:50"), "s",
     "bare connect and round trip + the device's 20 ms",
     add(seconds("exchange_bench", "BM_BareConnectAndRoundTrip/real_time"), 0.020), "times bare + device"),
]
for n in (1, 64):
    name = f"BM_Streams/{n}/iterations:1/real_time"
    PAIRS.append(("scaling", f"{n} stream(s): frame from server send to caller, p50",
                  (lambda v: v * 1000 if v is not None else None)(counter("bench_scaling", name, "latency_p50_ms")), "µs",
                  "bare poll wake every 40 ms, p50",
                  counter("stravo_bench", "BM_PollWakeBaseline/40/iterations:1000", "p50_us"), "times the floor"))


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_model():
    for line in read("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def mem_total():
    m = re.search(r"MemTotal:\s+(\d+)", read("/proc/meminfo"))
    return f"{int(m.group(1)) / 2**20:.1f} GiB" if m else "unknown"


def commit():
    try:
        return subprocess.run(["git", "-C", top, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


durations = {}
for line in read(os.path.join(results_dir, "durations.txt")).splitlines():
    parts = line.split()
    if len(parts) == 2:
        durations[parts[0]] = parts[1]

out = []
w = out.append
w("# Benchmark report")
w("")
w("Written by `scripts/bench` (do not edit by hand; run it again). Every figure is from one run;")
w("each baseline beside a figure was measured in that same run, on the same machine.")
w("")
run_date = read(os.path.join(results_dir, "date.txt")) or f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC"
w(f"- run: {run_date}, commit {read(os.path.join(results_dir, 'commit.txt')) or commit()}")
w(f"- machine: {os.cpu_count()} cores ({cpu_model()}), {mem_total()} memory, {os.uname().sysname} {os.uname().release}")
w(f"- load before: {read(os.path.join(results_dir, 'load-before.txt'))}")
w(f"- load after: {read(os.path.join(results_dir, 'load-after.txt'))}")
w(f"- whole run: {durations.get('total', '?')} s; per program: " +
  ", ".join(f"{k} {v} s" for k, v in durations.items() if k != "total"))
missing = [p for p in ("stravo_bench", "exchange_bench", "config_bench", "nuvadec_bench", "bench_media",
                       "bench_control", "bench_scaling", "foundation_bench", "channels_bench", "hosting_bench")
           if p not in runs]
if missing:
    w(f"- missing or failed: {', '.join(missing)} (see build/bench-results/*.log)")
w("")
w("## Figures beside their baselines")
w("")
w("| area | figure | value | baseline (same run) | value | ratio | ratio means |")
w("|---|---|---:|---|---:|---:|---|")
for area, figure, value, unit, base_name, base, reading in PAIRS:
    w(f"| {area} | {figure} | {fmt(value, unit)} | {base_name} | {fmt(base, unit)} | {ratio(value, base)} | {reading} |")
w("")

w("## Scaling: streams from one server")
w("")
w("`bench_scaling`: N server objects connected to one simulated server (CIF, 25 fps, key frame every 25,")
w("sound on; the server in a child process), drained by one consumer thread through `OXC_GetAudioVideoData`;")
w("4 s measured after 1 s of warm-up. Latency: from the server handing a video frame to the kernel to")
w("the consumer holding it (the consumer sleeps 0.2 ms when every queue is empty). CPU: the process's")
w("time without the consumer's own, per stream, in % of one core.")
w("")
w("| streams | CPU per stream | consumer (all streams) | frames delivered / sent | delivered | latency p50 | latency p99 |")
w("|---:|---:|---:|---:|---:|---:|---:|")
for n in (1, 4, 16, 64):
    b = bench("bench_scaling", f"BM_Streams/{n}/iterations:1/real_time")
    if not b:
        w(f"| {n} | n/a | n/a | n/a | n/a | n/a | n/a |")
        continue
    w(f"| {n} | {b.get('cpu_per_stream_pct', 0):.2f} % | {b.get('consumer_cpu_pct', 0):.2f} % | "
      f"{int(b.get('frames_delivered', 0))} / {int(b.get('frames_sent', 0))} | {100 * b.get('delivered_ratio', 0):.1f} % | "
      f"{b.get('latency_p50_ms', 0):.2f} ms | {b.get('latency_p99_ms', 0):.2f} ms |")
w("")

w("## Live view (whole control)")
w("")
w("| benchmark | CPU, % of one core | per control | frames drawn/s per control (sent: 25) |")
w("|---|---:|---:|---:|")
for name, b in runs.get("bench_control", {}).items():
    if "cpu_pct_of_core" not in b:
        continue
    per = b.get("cpu_pct_per_control")
    drawn = b.get("drawn_fps_per_control")
    w(f"| {name.replace('/iterations:1/real_time', '')} | {b['cpu_pct_of_core']:.1f} | "
      f"{'' if per is None else f'{per:.2f}'} | {'' if drawn is None else f'{drawn:.1f}'} |")
w("")

w("## Live view beside ffmpeg")
w("")
w("`BM_LiveViewTable`: N controls in one process, each connected to the simulated server at D1 720x576, 25 fps,")
w("every frame drawn into a headless window of the picture's size. CPU per frame: the whole process's time")
w("(receive, fetch, decode, both conversions, draw) over 3 s, divided by the frames drawn. ffmpeg: the same")
w("stream (as the first control received it) decoded by the ffmpeg command with one thread, alone and to")
w("`-pix_fmt bgr24`, its start-up cost taken off. Latency: from the server handing a frame to the kernel to")
w("its picture drawn, every frame of every control over 2 s. Goal: at most 1.3 times ffmpeg's decode alone.")
w("")
w("| controls | CPU per frame | ffmpeg, decode alone | times | ffmpeg, -pix_fmt bgr24 | times | drawn/s per control | dropped | context switches/s per control | latency p50 | latency p99 |")
w("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for n in (1, 16, 64):
    b = bench("bench_control", f"BM_LiveViewTable/controls:{n}/iterations:1/real_time")
    if not b:
        w(f"| {n} | n/a | n/a | n/a | n/a | n/a | n/a | n/a | n/a | n/a | n/a |")
        continue
    w(f"| {n} | {b.get('cpu_ms_per_frame', 0):.3f} ms | {b.get('ffmpeg_decode_ms_per_frame', 0):.3f} ms | "
      f"{b.get('times_ffmpeg_decode', 0):.2f} | {b.get('ffmpeg_bgr24_ms_per_frame', 0):.3f} ms | "
      f"{b.get('times_ffmpeg_bgr24', 0):.2f} | {b.get('drawn_fps_per_control', 0):.1f} | {int(b.get('frames_dropped', 0))} | "
      f"{b.get('switches_per_s_per_control', 0):.0f} | {b.get('latency_p50_ms', 0):.1f} ms | {b.get('latency_p99_ms', 0):.1f} ms |")
w("")
for png, text in (("live_view_scaling.png", "CPU per frame beside ffmpeg"),
                  ("live_view_latency.png", "latency distribution")):
    if os.path.exists(os.path.join(os.path.dirname(os.path.abspath(report_path)), png)):
        w(f"![{text}]({png})")
        w("")

w("## Every figure")
w("")
SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
        "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name", "label"}
for program in sorted(runs):
    w(f"### {program}")
    w("")
    w("| benchmark | wall time | CPU time | counters |")
    w("|---|---:|---:|---|")
    for name, b in runs[program].items():
        scale = UNIT_SECONDS[b.get("time_unit", "ns")]
        counters = ", ".join(f"{k} {v:.4g}" for k, v in b.items() if k not in SKIP and isinstance(v, (int, float)))
        w(f"| {name} | {fmt(b['real_time'] * scale, 's')} | {fmt(b['cpu_time'] * scale, 's')} | {counters} |")
    w("")

mqtt = read(os.path.join(top, "bench", "gateway", "MQTT.md"))
if mqtt:
    w("## vsgate on MQTT (last run)")
    w("")
    w("Not part of this run (it starts whole processes): `build/bench/gateway/mqtt/mqtt_bench`; its figures:")
    w("")
    w(re.sub(r"^#", "###", mqtt, flags=re.M))
    w("")

gateway = read(os.path.join(top, "bench", "gateway", "RTSP.md"))
if gateway:
    w("## vsgate: 64 cameras beside the floor (last run by hand)")
    w("")
    w(re.sub(r"^#", "###", gateway.split("\n", 1)[1] if gateway.startswith("# ") else gateway, flags=re.M))
    w("")

soak = read(os.path.join(top, "bench", "SOAK.md"))
if soak:
    w("## Fault-injection soak (last full run)")
    w("")
    w("Not part of this run (it takes ten minutes): `build/tests/soak/soak`; its report, as it printed it:")
    w("")
    w(re.sub(r"^#", "###", soak, flags=re.M))
    w("")

with open(report_path, "w") as f:
    f.write("\n".join(out))
