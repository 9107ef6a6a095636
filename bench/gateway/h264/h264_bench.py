#!/usr/bin/env python3
"""vsgate's H.264 path beside ffmpeg's libx264 reading the same cameras in the
same window, and the cost of more WebRTC viewers of one camera.

  bench/gateway/h264/h264_bench.py --vsgate build/gateway/vsgate --vsemu build/emulator/vsemu \\
      [--cameras 4] [--seconds 20] [--viewers 16] [--webrtc-only] [--vsgate-before OLD/vsgate]
      [--json FILE]

Runs as root in a network namespace of its own (it makes one). Per phase it
prints the CPU of vsgate and of the clients as % of one core, from
/proc/PID/stat over the phase's seconds:
  passthrough  N ffmpeg clients copying rtsp://HOST:8554/camK (MPEG-4): vsgate's floor
  h264         N ffmpeg clients copying rtsp://HOST:8554/camK/h264: vsgate decodes and encodes
  ffmpeg       N ffmpeg clients transcoding rtsp://HOST:8554/camK with -c:v libx264 (same preset,
               tuning, profile, bit rate, one thread): their own CPU is the baseline
  passthrough-2x  2N copying clients of the MPEG-4 path: the floor of the next phase
  together     the h264 clients and the ffmpeg transcoders at once, in the same window: vsgate's
               H.264 path is together minus passthrough-2x, ffmpeg's the transcoders' own CPU
  webrtc-1, webrtc-V  one and V WebRTC viewers of cam0 in headless Chromium (with --viewers);
               with --vsgate-before, the same two with that build first (the same cameras,
               one gateway after the other)
The H.264 path's cost per camera is h264 minus passthrough (and together minus
passthrough-2x); the goal is at most 1.0x ffmpeg's per camera.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from bench_process import cpu_seconds, headless_chromium, metrics  # noqa: E402


def total(m, family):
    return sum(v for k, v in m.items() if k.startswith(family + "{"))


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="vsgate-h264-bench-")
        self.processes = []
        self.host = "127.0.2.1"
        self.base = "http://%s:8080" % self.host
        self.tag = ""  # the WebRTC phases' suffix: "-before" for --vsgate-before

    def restart_gateway(self, program, tag):
        """The same cameras under another vsgate build."""
        self.gateway.terminate()
        self.gateway.wait(timeout=10)
        self.processes.remove(self.gateway)
        self.gateway = subprocess.Popen([program, "--config", self.config, "--log-level", "warning"])
        self.processes.append(self.gateway)
        self.tag = tag
        self.wait_streaming()

    def start(self):
        cameras = ""
        for i in range(self.args.cameras):
            address = "127.0.1.%d" % (i + 1)
            self.processes.append(subprocess.Popen(
                [self.args.vsemu, "--bind", address, "--resolution", "PAL_D1", "--frame-rate", "25",
                 "--key-interval", "25", "--quiet"], stdout=subprocess.DEVNULL))
            cameras += "  - name: cam%d\n    address: %s\n    password: admin\n    events: off\n" % (i, address)
        self.config = config = os.path.join(self.work, "vsgate.yaml")
        with open(config, "w") as f:
            f.write("listen: %s\nh264:\n  preset: %s\n  hardware: software\ncameras:\n%s" %
                    (self.host, self.args.preset, cameras))
        self.gateway = subprocess.Popen([self.args.vsgate, "--config", config, "--log-level", "warning"])
        self.processes.append(self.gateway)
        self.wait_streaming()

    def wait_streaming(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if json.load(urllib.request.urlopen(self.base + "/healthz", timeout=2))["streaming"] == self.args.cameras:
                    return
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.2)
        raise SystemExit("h264_bench: the cameras did not stream")

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=10)

    def phase(self, name, clients, warmup=4, measured=None):
        """Runs `clients` (argument lists) for warm-up plus the measured seconds;
        the clients' CPU is of the first `measured` of them (all by default)."""
        procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for c in clients]
        mine = procs[:measured] if measured is not None else procs
        time.sleep(warmup)
        before = metrics(self.base)
        load0 = os.getloadavg()[0]
        g0, c0, t0 = cpu_seconds(self.gateway.pid), [cpu_seconds(p.pid) for p in mine], time.time()
        time.sleep(self.args.seconds)
        g1, c1, t1 = cpu_seconds(self.gateway.pid), [cpu_seconds(p.pid) for p in mine], time.time()
        after = metrics(self.base)
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait(timeout=10)
        span = t1 - t0
        row = {"phase": name, "vsgate": 100 * (g1 - g0) / span,
               "clients": 100 * sum(b - a for a, b in zip(c0, c1)) / span,
               "encoded": total(after, "vsgate_h264_frames_encoded_total") - total(before, "vsgate_h264_frames_encoded_total"),
               "offered": total(after, "vsgate_h264_frames_in_total") - total(before, "vsgate_h264_frames_in_total"),
               "dropped": total(after, "vsgate_h264_frames_dropped_total") - total(before, "vsgate_h264_frames_dropped_total"),
               "load": (load0 + os.getloadavg()[0]) / 2}
        time.sleep(6)  # the encoders' linger
        return row

    def readers(self, suffix, codec):
        kbit = max(128, 720 * 576 * 5 // 1000)
        out = []
        for i in range(self.args.cameras):
            url = "rtsp://%s:8554/cam%d%s" % (self.host, i, suffix)
            c = ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-an"]
            if codec == "copy":
                c += ["-c", "copy"]
            else:
                c += ["-c:v", "libx264", "-preset", self.args.preset, "-tune", "zerolatency", "-profile:v", "baseline",
                      "-level", "3.1", "-g", "250", "-b:v", "%dk" % kbit, "-maxrate", "%dk" % kbit,
                      "-bufsize", "%dk" % kbit, "-threads", "1"]
            out.append(c + ["-f", "null", "-"])
        return out

    def webrtc(self, viewers):
        """CPU of vsgate while `viewers` WebRTC sessions of cam0 play in one headless Chromium page."""
        d = headless_chromium(self.work, 60)
        try:
            d.get(self.base + "/?mjpeg#/events")
            time.sleep(1)
            d.execute_async_script("""
              const [n, done] = arguments;
              window.viewers = [];
              (async () => {
                for (let i = 0; i < n; i++) {
                  const pc = new RTCPeerConnection();
                  pc.addTransceiver("video", {direction: "recvonly"});
                  pc.addTransceiver("audio", {direction: "recvonly"});
                  const v = document.createElement("video");
                  v.muted = true; v.autoplay = true; v.width = 160; document.body.append(v);
                  const s = new MediaStream();
                  pc.ontrack = (e) => { s.addTrack(e.track); v.srcObject = s; };
                  await pc.setLocalDescription(await pc.createOffer());
                  await new Promise((r) => { pc.onicegatheringstatechange = () => pc.iceGatheringState === "complete" && r(); setTimeout(r, 2000); });
                  const res = await fetch("/api/cameras/cam0/whep", {method: "POST", body: pc.localDescription.sdp,
                    headers: {"Content-Type": "application/sdp", "X-CSRF-Token": state.session.csrf}});
                  await pc.setRemoteDescription({type: "answer", sdp: await res.text()});
                  window.viewers.push(v);
                }
                done();
              })();""", viewers)
            time.sleep(4)
            frames0 = d.execute_script("return viewers.map(v => v.getVideoPlaybackQuality().totalVideoFrames)")
            load0 = os.getloadavg()[0]
            g0, t0 = cpu_seconds(self.gateway.pid), time.time()
            time.sleep(self.args.seconds)
            g1, t1 = cpu_seconds(self.gateway.pid), time.time()
            frames1 = d.execute_script("return viewers.map(v => v.getVideoPlaybackQuality().totalVideoFrames)")
            fps = [(b - a) / (t1 - t0) for a, b in zip(frames0, frames1)]
            return {"phase": "webrtc-%d%s" % (viewers, self.tag), "vsgate": 100 * (g1 - g0) / (t1 - t0),
                    "min viewer fps": min(fps), "load": (load0 + os.getloadavg()[0]) / 2}
        finally:
            d.quit()
            time.sleep(6)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vsgate", required=True)
    parser.add_argument("--vsemu", required=True)
    parser.add_argument("--cameras", type=int, default=4)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--preset", default="ultrafast")
    parser.add_argument("--viewers", type=int, default=0, help="also 1 and this many WebRTC viewers of cam0")
    parser.add_argument("--webrtc-only", action="store_true", help="only the WebRTC phases")
    parser.add_argument("--vsgate-before", help="another vsgate build: its WebRTC phases first, for a before/after")
    parser.add_argument("--json", help="write the phases' rows here")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.in_namespace:
        if os.geteuid() != 0:
            raise SystemExit("h264_bench: needs root for a network namespace of its own")
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@" --in-namespace',
                              sys.executable] + sys.argv)
    bench = Bench(args)
    rows = []
    try:
        bench.start()
        if not args.webrtc_only:
            rows.append(bench.phase("passthrough", bench.readers("", "copy")))
            rows.append(bench.phase("h264", bench.readers("/h264", "copy")))
            rows.append(bench.phase("ffmpeg", bench.readers("", "libx264")))
            rows.append(bench.phase("passthrough-2x", bench.readers("", "copy") + bench.readers("", "copy")))
            rows.append(bench.phase("together", bench.readers("", "libx264") + bench.readers("/h264", "copy"),
                                    measured=args.cameras))
        if args.viewers and args.vsgate_before:
            bench.restart_gateway(args.vsgate_before, "-before")
            rows.append(bench.webrtc(1))
            rows.append(bench.webrtc(args.viewers))
            bench.restart_gateway(args.vsgate, "")
        if args.viewers:
            rows.append(bench.webrtc(1))
            rows.append(bench.webrtc(args.viewers))
    finally:
        bench.stop()
    n = args.cameras
    print("| phase | vsgate CPU (% of a core) | clients' CPU | H.264 pictures encoded / offered | dropped | load average |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        if "clients" in r:
            print("| %s | %.1f | %.1f | %d / %d | %d | %.0f |" % (r["phase"], r["vsgate"], r["clients"], r["encoded"],
                                                               r["offered"], r["dropped"], r["load"]))
        else:
            print("| %s | %.1f | (viewers' slowest %.1f fps) | | | %.0f |" % (r["phase"], r["vsgate"],
                                                                           r["min viewer fps"], r["load"]))
    by = {r["phase"]: r for r in rows}
    if not args.webrtc_only:
        for name, path, floor, clients in [("one after the other", "h264", "passthrough", "ffmpeg"),
                                           ("at once", "together", "passthrough-2x", "together")]:
            ours = (by[path]["vsgate"] - by[floor]["vsgate"]) / n
            theirs = by[clients]["clients"] / n
            print("\nH.264 path per camera, %s: vsgate %.2f %% of a core, ffmpeg -c:v libx264 %.2f %%: %.2fx"
                  " (goal <= 1.0x)" % (name, ours, theirs, ours / theirs if theirs else float("nan")))
    for tag in (["-before", ""] if args.vsgate_before else [""]) if args.viewers else []:
        one, many = by["webrtc-1" + tag]["vsgate"], by["webrtc-%d%s" % (args.viewers, tag)]["vsgate"]
        print("WebRTC%s: %d viewers %.1f %%, one viewer %.1f %%: %.2fx (goal <= 1.2x)" %
              (tag, args.viewers, many, one, many / one if one else float("nan")))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cameras": n, "viewers": args.viewers, "seconds": args.seconds, "rows": rows}, f)


if __name__ == "__main__":
    main()
