#!/usr/bin/env python3
"""Snapshots and MJPEG from vsgate's shared pictures, beside ffmpeg's way of
making the same JPEG pictures, each pair in the same window.

  bench/gateway/pictures/pictures_bench.py --vsgate build/gateway/vsgate \\
      --vsemu build/emulator/vsemu --floor build/bench/gateway/pictures/snapshot_floor \\
      [--cameras 16] [--seconds 15] [--rate 10]

Runs as root in a network namespace of its own (it makes one). Simulated
cameras at 720x576, 25 fps, in two runs of vsgate: for the snapshots "snap",
every frame a key frame (so every snapshot has a new picture to decode and
encode), and cam0; for MJPEG cam0..camN-1, a key frame a second. CPU from
/proc/PID/stat over each phase, % of one core:
  idle              nothing asked of vsgate: its floor
  snap-320          snapshots of "snap" at width 320, RATE a second, beside
                    snapshot_floor (libavcodec's decode, bicubic scale and
                    mjpeg encode of one of its key frames) at the same rate
  snap-720          the same at the camera's own size
  snap-320-watched  snapshots of cam0 at width 320 while an MJPEG viewer
                    watches it at that width: no decode, no encode of their own
  mjpeg-1, mjpeg-V  1 and V MJPEG viewers of cam0 at 5 fps, full size
  rtsp-copy         one ffmpeg -c copy client per camera: what vsgate spends
                    on the RTSP clients of the next phase
  mjpeg-cams        one MJPEG viewer per camera at 5 fps beside one
                    `ffmpeg -i rtsp://.../camK -an -r 5 -q:v 3 -f mpjpeg` per camera
"""
import argparse
import http.client
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from bench_process import cpu_seconds, load_average, metrics  # noqa: E402


def percentile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


class Snapshots(threading.Thread):
    """Snapshot requests at `rate` a second on one kept connection."""

    def __init__(self, host, path, rate, seconds):
        super().__init__()
        self.host, self.path, self.rate, self.seconds = host, path, rate, seconds
        self.times, self.failed = [], 0

    def run(self):
        connection = http.client.HTTPConnection(self.host, 8080, timeout=10)
        start = time.monotonic()
        due = start
        while time.monotonic() - start < self.seconds:
            time.sleep(max(0, due - time.monotonic()))
            due += 1.0 / self.rate
            began = time.monotonic()
            connection.request("GET", self.path)
            reply = connection.getresponse()
            body = reply.read()
            if reply.status == 200 and body[:2] == b"\xff\xd8":
                self.times.append(1000 * (time.monotonic() - began))
            else:
                self.failed += 1
        connection.close()


class Bench:
    def __init__(self, args, cameras):
        self.args = args
        self.cameras = cameras  # (name, key interval)
        self.work = tempfile.mkdtemp(prefix="vsgate-pictures-bench-")
        self.processes = []
        self.host = "127.0.2.1"
        self.base = "http://%s:8080" % self.host

    def camera(self, name, address, key_interval):
        self.processes.append(subprocess.Popen(
            [self.args.vsemu, "--bind", address, "--resolution", "PAL_D1", "--frame-rate", "25",
             "--key-interval", str(key_interval), "--no-audio", "--quiet"], stdout=subprocess.DEVNULL))
        return "  - name: %s\n    address: %s\n    password: admin\n    events: off\n    audio: false\n" % (
            name, address)

    def start(self):
        cameras = ""
        for i, (name, key_interval) in enumerate(self.cameras):
            cameras += self.camera(name, "127.0.1.%d" % (i + 1), key_interval)
        config = os.path.join(self.work, "vsgate.yaml")
        with open(config, "w") as f:
            f.write("listen: %s\ncameras:\n%s" % (self.host, cameras))
        self.gateway = subprocess.Popen([self.args.vsgate, "--config", config, "--log-level", "warning"])
        self.processes.append(self.gateway)
        deadline = time.time() + 40
        while time.time() < deadline:
            try:
                if json.load(urllib.request.urlopen(self.base + "/healthz", timeout=2))["streaming"] == \
                        len(self.cameras):
                    break
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.2)
        else:
            raise SystemExit("pictures_bench: the cameras did not stream")
        # One of the first camera's key frames, headers in front, as the
        # floor's picture.
        self.frame = os.path.join(self.work, "frame.m4v")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-rtsp_transport", "tcp", "-i",
                        "rtsp://%s:8554/%s" % (self.host, self.cameras[0][0]), "-an", "-c:v", "copy",
                        "-frames:v", "1", "-f", "m4v", self.frame], check=True)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=10)

    def viewer(self, camera, fps, width):
        return ["curl", "-s", "-o", "/dev/null", "%s/api/cameras/%s/live.mjpeg?fps=%d&width=%d" % (
            self.base, camera, fps, width)]

    def phase(self, name, clients=(), snapshots=None, floor=None, warmup=3):
        """Runs `clients` (argument lists) beside a snapshot loop and the floor."""
        procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for c in clients]
        time.sleep(warmup)
        before = metrics(self.base)
        load = load_average()
        floor_proc = None
        if floor:
            floor_proc = subprocess.Popen([self.args.floor, self.frame, str(floor), str(self.args.rate),
                                           str(self.args.seconds)], stdout=subprocess.PIPE, text=True)
        if snapshots:
            snapshots.start()
        g0, c0, t0 = cpu_seconds(self.gateway.pid), [cpu_seconds(p.pid) for p in procs], time.time()
        time.sleep(self.args.seconds)
        g1, c1, t1 = cpu_seconds(self.gateway.pid), [cpu_seconds(p.pid) for p in procs], time.time()
        if snapshots:
            snapshots.join()
        row = {"phase": name, "load": (load + load_average()) / 2, "span": t1 - t0,
               "vsgate": 100 * (g1 - g0) / (t1 - t0),
               # ffmpeg's, not the MJPEG viewers' (curl)
               "clients": 100 * sum(b - a for a, b, c in zip(c0, c1, clients) if c[0] == "ffmpeg") / (t1 - t0)}
        if floor_proc:
            row["floor"] = json.loads(floor_proc.communicate(timeout=30)[0])
        after = metrics(self.base)
        for family in ["vsgate_pictures_decoded_total", "vsgate_jpeg_encoded_total", "vsgate_jpeg_shared_total"]:
            row[family] = sum(v - before.get(k, 0) for k, v in after.items() if k.startswith(family + "{"))
        if snapshots:
            row["snapshots"] = len(snapshots.times)
            row["failed"] = snapshots.failed
            row["p50"], row["p99"] = percentile(snapshots.times, 0.5), percentile(snapshots.times, 0.99)
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait(timeout=10)
        time.sleep(6)  # the pictures' linger
        return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vsgate", required=True)
    parser.add_argument("--vsemu", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--cameras", type=int, default=16)
    parser.add_argument("--viewers", type=int, default=16)
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--rate", type=float, default=20, help="snapshots a second")
    parser.add_argument("--parts", default="snapshots,mjpeg", help="which runs: snapshots, mjpeg or both")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.in_namespace:
        if os.geteuid() != 0:
            raise SystemExit("pictures_bench: needs root for a network namespace of its own")
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@" --in-namespace',
                              sys.executable] + sys.argv)
    rows = {}
    n, s = args.cameras, args.seconds
    parts = args.parts.split(",")
    bench = Bench(args, [("snap", 1), ("cam0", 25)] if "snapshots" in parts else [])
    try:
        host = bench.host
        if "snapshots" in parts:
            bench.start()
            rows["idle"] = bench.phase("idle")
            rows["snap-320"] = bench.phase("snap-320", snapshots=Snapshots(
                host, "/api/cameras/snap/snapshot.jpg?width=320", args.rate, s), floor=320)
            rows["snap-720"] = bench.phase("snap-720", snapshots=Snapshots(
                host, "/api/cameras/snap/snapshot.jpg", args.rate, s), floor=720)
            rows["snap-320-watched"] = bench.phase("snap-320-watched", [bench.viewer("cam0", 25, 320)], Snapshots(
                host, "/api/cameras/cam0/snapshot.jpg?width=320", args.rate, s))
    finally:
        bench.stop()
    bench = Bench(args, [("cam%d" % i, 25) for i in range(n)] if "mjpeg" in parts else [])
    try:
        if "mjpeg" in parts:
            bench.start()
            rows["idle-%d" % n] = bench.phase("idle-%d" % n)
            rows["mjpeg-1"] = bench.phase("mjpeg-1", [bench.viewer("cam0", 5, 0)])
            rows["mjpeg-%d" % args.viewers] = bench.phase("mjpeg-%d" % args.viewers,
                                                          [bench.viewer("cam0", 5, 0)] * args.viewers)
            rtsp = ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i"]
            rows["rtsp-copy"] = bench.phase("rtsp-copy", [
                rtsp + ["rtsp://%s:8554/cam%d" % (host, i), "-an", "-c", "copy", "-f", "null", "-"] for i in range(n)])
            rows["mjpeg-cams"] = bench.phase(
                "mjpeg-cams", [bench.viewer("cam%d" % i, 5, 0) for i in range(n)])
            both = bench.phase("mjpeg-cams+ffmpeg", [bench.viewer("cam%d" % i, 5, 0) for i in range(n)] + [
                rtsp + ["rtsp://%s:8554/cam%d" % (host, i), "-an", "-r", "5", "-q:v", "3", "-f", "mpjpeg",
                        "-y", "/dev/null"] for i in range(n)])
            rows["mjpeg-cams+ffmpeg"] = both
    finally:
        bench.stop()

    print("| phase | vsgate CPU (% of a core) | clients' CPU | decodes | JPEG encodes | JPEG shared | load average |")
    print("|---|---|---|---|---|---|---|")
    for name, r in rows.items():
        if r:
            print("| %s | %.1f | %.1f | %d | %d | %d | %.0f |" % (
                name, r["vsgate"], r["clients"], r["vsgate_pictures_decoded_total"], r["vsgate_jpeg_encoded_total"],
                r["vsgate_jpeg_shared_total"], r["load"]))
    print()
    if "snapshots" in parts:
        idle = rows["idle"]["vsgate"]
        for name in ["snap-320", "snap-720"]:
            r = rows[name]
            ours = (r["vsgate"] - idle) / 100 * r["span"] / max(1, r["snapshots"]) * 1000
            f = r["floor"]
            theirs = f["cpu_seconds"] / max(1, f["pictures"]) * 1000
            print("%s: vsgate %.2f ms of CPU a snapshot (%d, %d failed; p50 %.1f ms, p99 %.1f ms; %.2f decodes and "
                  "%.2f encodes each), floor %.2f ms a picture (%d; p50 %.1f ms, p99 %.1f ms): %.2fx (goal <= 1.0x), "
                  "load %.0f" % (name, ours, r["snapshots"], r["failed"], r["p50"], r["p99"],
                                 r["vsgate_pictures_decoded_total"] / max(1, r["snapshots"]),
                                 r["vsgate_jpeg_encoded_total"] / max(1, r["snapshots"]), theirs, f["pictures"],
                                 f["p50_ms"], f["p99_ms"], ours / theirs if theirs else float("nan"), r["load"]))
        r = rows["snap-320-watched"]
        print("snap-320-watched: %d snapshots, p50 %.1f ms, p99 %.1f ms; JPEG encodes %d (the viewer's), shared %d; "
              "load %.0f" % (r["snapshots"], r["p50"], r["p99"], r["vsgate_jpeg_encoded_total"],
                             r["vsgate_jpeg_shared_total"], r["load"]))
    if "mjpeg" in parts:
        idle = rows["idle-%d" % n]["vsgate"]
        one = rows["mjpeg-1"]["vsgate"] - idle
        many = rows["mjpeg-%d" % args.viewers]["vsgate"] - idle
        print("MJPEG: %d viewers of cam0 %.2f %% above idle, one viewer %.2f %%: %.2fx (goal <= 1.2x), load %.0f / %.0f" % (
            args.viewers, many, one, many / one if one else float("nan"), rows["mjpeg-%d" % args.viewers]["load"],
            rows["mjpeg-1"]["load"]))
        ours = rows["mjpeg-cams+ffmpeg"]["vsgate"] - rows["rtsp-copy"]["vsgate"]
        alone = rows["mjpeg-cams"]["vsgate"] - idle
        theirs = rows["mjpeg-cams+ffmpeg"]["clients"]
        print("MJPEG, one viewer per camera for %d cameras at 5 fps: vsgate %.1f %% (%.1f %% without the ffmpeg "
              "clients beside it), ffmpeg -f mpjpeg %.1f %% in the same window: %.2fx (goal <= 1.0x), load %.0f" % (
                  n, ours, alone, theirs, ours / theirs if theirs else float("nan"), rows["mjpeg-cams+ffmpeg"]["load"]))


if __name__ == "__main__":
    main()
