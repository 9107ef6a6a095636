#!/usr/bin/env python3
"""Latency from the device's send to the picture shown, for each way vsgate
offers a camera, in one run on one simulated camera.

  bench/gateway/latency/latency_bench.py --vsgate build/gateway/vsgate --vsemu build/emulator/vsemu \\
      [--seconds 30] [--json latency.json] [--plot DIR]

Runs as root in a network namespace of its own (it makes one). The camera
(vsemu --stamp-send-time, D1 at 25 fps) draws into every picture the
wall-clock time it was drawn at, just before the picture is encoded and
sent; the reader of each path reads that stamp back from the picture it
shows and takes it from the same machine's clock:

  webrtc  headless Chromium plays WHEP (H.264); in requestVideoFrameCallback
          the frame is drawn to a canvas and its stamp read: latency to the
          frame's expectedDisplayTime (and to its presentationTime); the
          same page also polls the video once per display frame
          (requestAnimationFrame), the method the MJPEG row needs
  mjpeg   the console's MJPEG stream (live.mjpeg, the camera's own width,
          25 fps) in an <img>: an <img> has no frame callback, so the page
          draws it to a canvas at every display frame and takes a new stamp
          at that frame's time (resolution: one display frame)
  rtsp-h264, rtsp-mpeg4  ffmpeg (one decoding thread, no input buffering)
          reads rtsp://HOST:8554/cam0/h264 and the MPEG-4 passthrough
          rtsp://HOST:8554/cam0 as raw grey pictures into this script, which
          reads the stamp as each picture arrives: the baselines without a
          browser
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from bench_process import headless_chromium, load_average  # noqa: E402

WIDTH, HEIGHT, BITS = 720, 576, 36
BLOCK = 16  # emulator/test_pattern.h: 16-pixel blocks where 36 fit the width
ROW = (HEIGHT - 3 * BLOCK) // BLOCK * BLOCK + BLOCK + BLOCK // 2

# The page's reader of the stamp (the same layout as DrawSendTime).
PAGE = """
const BS = %d, BITS = %d;
const canvas = document.createElement("canvas");
canvas.width = BITS * BS; canvas.height = 1;
const g = canvas.getContext("2d", {willReadFrequently: true});
window.stampOf = (source, height) => {
  const y = Math.floor((height - 3 * BS) / BS) * BS + BS + BS / 2;
  g.drawImage(source, 0, y, BITS * BS, 1, 0, 0, BITS * BS, 1);
  const d = g.getImageData(0, 0, BITS * BS, 1).data;
  let value = 0, check = 0, ones = 0;
  for (let i = 0; i < BITS; i++) {
    const bit = d[(i * BS + BS / 2) * 4] > 128 ? 1 : 0;
    if (i < 32) { value = value * 2 + bit; ones += bit; } else check = check * 2 + bit;
  }
  return ones %% 16 === check ? value : null;
};
window.lateness = (stamp, unixMs) => {
  const m = 4294967296;
  return (((unixMs %% m) - stamp) %% m + m) %% m;
};
window.samples = {rvfc_display: [], rvfc_presented: [], poll: [], unreadable: 0};
window.pollStamps = (element, height) => {
  let last = null;
  const tick = (ts) => {
    const s = stampOf(element, height());
    if (s === null) samples.unreadable++;
    else if (s !== last) { last = s; samples.poll.push(lateness(s, performance.timeOrigin + ts)); }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};
""" % (BLOCK, BITS)

WEBRTC = """
const done = arguments[0];
(async () => {
  const pc = new RTCPeerConnection();
  pc.addTransceiver("video", {direction: "recvonly"});
  const v = document.createElement("video");
  v.muted = true; v.autoplay = true; document.body.append(v);
  pc.ontrack = (e) => { v.srcObject = new MediaStream([e.track]); };
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((r) => { pc.onicegatheringstatechange = () => pc.iceGatheringState === "complete" && r(); setTimeout(r, 2000); });
  const res = await fetch("/api/cameras/cam0/whep", {method: "POST", body: pc.localDescription.sdp,
    headers: {"Content-Type": "application/sdp", "X-CSRF-Token": state.session.csrf}});
  await pc.setRemoteDescription({type: "answer", sdp: await res.text()});
  const frame = (now, md) => {
    const s = stampOf(v, md.height);
    if (s === null) samples.unreadable++;
    else {
      samples.rvfc_display.push(lateness(s, performance.timeOrigin + md.expectedDisplayTime));
      samples.rvfc_presented.push(lateness(s, performance.timeOrigin + md.presentationTime));
    }
    v.requestVideoFrameCallback(frame);
  };
  v.requestVideoFrameCallback(frame);
  pollStamps(v, () => v.videoHeight);
  window.viewer = pc;
  done();
})();"""

MJPEG = """
const done = arguments[0];
const img = document.createElement("img");
img.onload = () => { pollStamps(img, () => img.naturalHeight); done(); };
img.src = "/api/cameras/cam0/live.mjpeg?width=0&fps=25";
document.body.append(img);"""


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))] if s else float("nan")


def stamp_of(picture):
    """The stamp of a grey 720x576 picture, or None."""
    bits = [picture[ROW * WIDTH + i * BLOCK + BLOCK // 2] > 128 for i in range(BITS)]
    value = sum(b << (31 - i) for i, b in enumerate(bits[:32]))
    check = sum(b << (3 - i) for i, b in enumerate(bits[32:]))
    return value if bin(value).count("1") % 16 == check else None


def lateness(stamp, unix_ms):
    return (int(unix_ms) - stamp) % (1 << 32)


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="vsgate-latency-bench-")
        self.processes = []
        self.host = "127.0.2.1"
        self.base = "http://%s:8080" % self.host

    def start(self):
        self.processes.append(subprocess.Popen(
            [self.args.vsemu, "--bind", "127.0.1.1", "--resolution", "PAL_D1", "--frame-rate", "25",
             "--key-interval", "25", "--stamp-send-time", "--quiet"], stdout=subprocess.DEVNULL))
        config = os.path.join(self.work, "vsgate.yaml")
        with open(config, "w") as f:
            f.write("listen: %s\nh264:\n  preset: ultrafast\n  hardware: software\ncameras:\n"
                    "  - name: cam0\n    address: 127.0.1.1\n    password: admin\n    events: off\n" % self.host)
        self.gateway = subprocess.Popen([self.args.vsgate, "--config", config, "--log-level", "warning"])
        self.processes.append(self.gateway)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if json.load(urllib.request.urlopen(self.base + "/healthz", timeout=2))["streaming"] == 1:
                    return
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.2)
        raise SystemExit("latency_bench: the camera did not stream")

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=10)

    def browser(self, script):
        """Runs `script` in a fresh headless Chromium page; the page's samples."""
        d = headless_chromium(self.work, 30)
        try:
            d.get(self.base + "/?mjpeg#/events")
            time.sleep(1)
            d.execute_script(PAGE)
            # The page's clock against the wall clock it is compared with.
            skew = d.execute_script("return performance.timeOrigin + performance.now() - Date.now()")
            d.execute_async_script(script)
            time.sleep(self.args.warmup)
            d.execute_script("for (const k in samples) samples[k] = Array.isArray(samples[k]) ? [] : 0;")
            load = load_average()
            time.sleep(self.args.seconds)
            out = d.execute_script("return samples")
            out["load"] = (load + load_average()) / 2
            out["clock_skew_ms"] = skew
            return out
        finally:
            d.quit()

    def ffmpeg(self, path):
        """Latency of each picture ffmpeg decodes from rtsp://HOST:8554/cam0PATH."""
        c = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-fflags", "nobuffer", "-flags", "low_delay",
                              "-threads", "1", "-rtsp_transport", "tcp", "-i",
                              "rtsp://%s:8554/cam0%s" % (self.host, path), "-an", "-fps_mode", "passthrough", "-f", "rawvideo",
                              "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE, bufsize=0)
        size = WIDTH * HEIGHT
        samples, unreadable = [], 0
        try:
            begin = time.time()
            measuring_from = begin + self.args.warmup
            load = None
            while time.time() < measuring_from + self.args.seconds:
                picture = bytearray()
                while len(picture) < size:
                    chunk = c.stdout.read(size - len(picture))
                    if not chunk:
                        raise SystemExit("latency_bench: ffmpeg ended on " + path)
                    picture += chunk
                now = time.time() * 1000
                if now / 1000 < measuring_from:
                    continue
                if load is None:
                    load = load_average()
                s = stamp_of(picture)
                if s is None:
                    unreadable += 1
                else:
                    samples.append(lateness(s, now))
        finally:
            c.stdout.close()  # a write it is blocked in fails
            c.terminate()
            c.wait(timeout=10)
        return {"poll": samples, "unreadable": unreadable, "load": (load + load_average()) / 2}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vsgate", required=True)
    parser.add_argument("--vsemu", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--json", help="write every sample here")
    parser.add_argument("--plot", help="draw latency.png (the distributions) into this folder")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.in_namespace:
        if os.geteuid() != 0:
            raise SystemExit("latency_bench: needs root for a network namespace of its own")
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@" --in-namespace',
                              sys.executable] + sys.argv)
    bench = Bench(args)
    runs = {}
    try:
        bench.start()
        runs["webrtc"] = bench.browser(WEBRTC)
        runs["mjpeg"] = bench.browser(MJPEG)
        runs["rtsp-h264"] = bench.ffmpeg("/h264")
        runs["rtsp-mpeg4"] = bench.ffmpeg("")
    finally:
        bench.stop()

    rows = [("WebRTC H.264, requestVideoFrameCallback: expectedDisplayTime", runs["webrtc"]["rvfc_display"], "webrtc"),
            ("WebRTC H.264, requestVideoFrameCallback: presentationTime", runs["webrtc"]["rvfc_presented"], "webrtc"),
            ("WebRTC H.264, polled each display frame", runs["webrtc"]["poll"], "webrtc"),
            ("MJPEG <img>, polled each display frame", runs["mjpeg"]["poll"], "mjpeg"),
            ("RTSP H.264 (/cam0/h264), ffmpeg decoding", runs["rtsp-h264"]["poll"], "rtsp-h264"),
            ("RTSP MPEG-4 passthrough (/cam0), ffmpeg decoding", runs["rtsp-mpeg4"]["poll"], "rtsp-mpeg4")]
    print("| path and reading | pictures | p50 | p99 | mean | unreadable stamps | load average |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, values, run in rows:
        print("| %s | %d | %.0f ms | %.0f ms | %.0f ms | %d | %.0f |" % (
            name, len(values), percentile(values, 50), percentile(values, 99),
            statistics.fmean(values) if values else float("nan"), runs[run]["unreadable"], runs[run]["load"]))
    print("\npage clock against the wall clock: %+.1f ms (webrtc page), %+.1f ms (mjpeg page)" %
          (runs["webrtc"]["clock_skew_ms"], runs["mjpeg"]["clock_skew_ms"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f)
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(7, 4.2))
        for name, values, _ in [rows[0], rows[2], rows[3], rows[4], rows[5]]:
            s = sorted(values)
            if s:
                ax.plot(s, [100.0 * (i + 1) / len(s) for i in range(len(s))], label=name)
        ax.axvline(150, color="grey", linestyle=":", label="goal: WebRTC p99 under 150 ms")
        ax.set_xlabel("device send to picture shown, ms")
        ax.set_ylabel("% of pictures at or below")
        ax.set_title("vsgate: latency to the picture shown, D1 25 fps")
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7, loc="lower right")
        fig.tight_layout()
        fig.savefig(os.path.join(args.plot, "latency.png"), dpi=100)


if __name__ == "__main__":
    main()
