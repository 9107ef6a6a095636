#!/usr/bin/env python3
"""vsview's live view beside mpv and ffplay showing the same cameras in windows
of the same size, all at once under one X server.

  bench/control/players_bench.py --vsview build/tools/vsview/vsview --vsemu build/emulator/vsemu \\
      [--windows 1] [--seconds 20] [--players mpv,ffplay] [--repeats 1]

Runs as root in a network namespace of its own (it makes one) and starts an
Xvfb of its own. One simulated camera per window (D1 720x576, 25 fps, a key
frame a second). For each camera, in the same window of time:
  vsview   the viewer's own window (704x576, the picture kept in shape), sound off;
  mpv      --vo=x11 in a 704x576 window, shown as frames arrive (--untimed);
  ffplay   a 704x576 window, no frame held back;
the players read the camera's MPEG-4 elementary stream from a headless
`vsview --raw -` (their feeders; not counted). CPU comes from /proc/PID/stat
over the measured seconds, % of one core per window; the ratios are vsview's
CPU over each player's, with the load average beside them. vsview's pictures
per second are the frames its status lines count (each one decoded and
drawn), the mean over the windows and the slowest window.
"""
import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from bench_process import cpu_seconds, load_average  # noqa: E402

WIDTH, HEIGHT = 704, 576  # vsview's window


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="players-bench-")
        self.processes = []
        self.env = dict(os.environ, SDL_AUDIODRIVER="dummy", LC_ALL="C")

    def spawn(self, command, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self):
        read, write = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "3000x2400x24", "-nolisten", "tcp",
                    "-noreset"],
                   pass_fds=(write,))
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("players_bench: Xvfb did not start")
            number += chunk
        os.close(read)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_cameras(self):
        self.addresses = []
        for i in range(self.args.windows):
            address = "127.0.3.%d" % (i + 1)
            self.spawn([self.args.vsemu, "--bind", address, "--resolution", "PAL_D1", "--frame-rate", "25",
                        "--key-interval", "25", "--quiet"])
            self.addresses.append(address)
        time.sleep(0.5)

    def start_vsview(self):
        group = []
        for i, address in enumerate(self.addresses):
            log = open(os.path.join(self.work, "vsview-%d.log" % i), "w")
            group.append(self.spawn([self.args.vsview, "--mute", address], stdout=log,
                                    stderr=subprocess.STDOUT))
        return group

    def feeder(self, address):
        return self.spawn([self.args.vsview, "--headless", "--mute", "--no-status", "--raw", "-", address],
                          stdout=subprocess.PIPE)

    def start_mpv(self):
        group = []
        for address in self.addresses:
            feed = self.feeder(address)
            group.append(self.spawn(["mpv", "--no-config", "--vo=x11", "--untimed", "--profile=low-latency",
                                     "--no-audio", "--no-osc", "--really-quiet", "--demuxer-lavf-format=m4v",
                                     "--geometry=%dx%d" % (WIDTH, HEIGHT), "-"], stdin=feed.stdout))
            feed.stdout.close()
        return group

    def start_ffplay(self):
        group = []
        for address in self.addresses:
            feed = self.feeder(address)
            group.append(self.spawn(["ffplay", "-loglevel", "quiet", "-nostats", "-an", "-fflags", "nobuffer",
                                     "-framedrop", "-x", str(WIDTH), "-y", str(HEIGHT), "-f", "m4v", "-i", "-"],
                                    stdin=feed.stdout))
            feed.stdout.close()
        return group

    def measure(self, groups):
        time.sleep(self.args.warmup)
        before = {name: [cpu_seconds(p.pid) for p in group] for name, group in groups.items()}
        load_before = load_average()
        t0 = time.monotonic()
        time.sleep(self.args.seconds)
        elapsed = time.monotonic() - t0
        after = {name: [cpu_seconds(p.pid) for p in group] for name, group in groups.items()}
        row = {"load": (load_before + load_average()) / 2}
        for name, group in groups.items():
            dead = [p for p in group if p.poll() is not None]
            if dead:
                raise SystemExit("players_bench: %s ended early (status %s)" % (name, dead[0].returncode))
            used = sum(a - b for a, b in zip(after[name], before[name]))
            row[name] = 100.0 * used / elapsed / len(group)
        return row

    def pictures_per_second(self):
        # The status lines (every 2 s, not on a terminal) carry fps: the
        # frames received; every one of them is decoded and drawn.
        rates = []
        for i in range(self.args.windows):
            with open(os.path.join(self.work, "vsview-%d.log" % i)) as f:
                found = re.findall(r"^\s*([\d.]+) fps", f.read(), re.M)
            rates += [float(x) for x in found[2:]]
        if not rates:
            return float("nan"), float("nan")
        return sum(rates) / len(rates), min(rates)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.processes):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vsview", required=True)
    parser.add_argument("--vsemu", required=True)
    parser.add_argument("--windows", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=4)
    parser.add_argument("--players", default="mpv,ffplay")
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.vsview, args.vsemu = os.path.abspath(args.vsview), os.path.abspath(args.vsemu)
    if not args.in_namespace:
        if os.geteuid() != 0:
            raise SystemExit("players_bench: needs root for a network namespace of its own")
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@" --in-namespace',
                              sys.executable] + sys.argv)
    players = [p for p in args.players.split(",") if p]
    for tool in ["Xvfb"] + players:
        if not shutil.which(tool):
            raise SystemExit("players_bench: %s is not installed" % tool)
    print("| windows | vsview CPU per window | %s | load average | vsview pictures/s, mean and slowest (25 sent) |" %
          " | ".join("%s CPU | vsview / %s" % (p, p) for p in players))
    print("|---:|---:|%s---:|---:|" % ("---:|---:|" * len(players)))
    for _ in range(args.repeats):
        bench = Bench(args)
        try:
            bench.start_display()
            bench.start_cameras()
            groups = {"vsview": bench.start_vsview()}
            for p in players:
                groups[p] = getattr(bench, "start_" + p)()
            row = bench.measure(groups)
            fps = bench.pictures_per_second()
        finally:
            bench.stop()
        cells = " | ".join("%.2f %% | %.2f" % (row[p], row["vsview"] / row[p] if row[p] else float("nan"))
                           for p in players)
        print("| %d | %.2f %% | %s | %.0f | %.1f, %.1f |" % (args.windows, row["vsview"], cells, row["load"], fps[0],
                                                         fps[1]), flush=True)


if __name__ == "__main__":
    main()
