#!/usr/bin/env python3
"""What HTTPS costs vsgate beside plain HTTP, in the same window: the same
build, cameras and clients, one vsgate plain and one in HTTPS taking turns.

  bench/gateway/tls/tls_bench.py --vsgate build/gateway/vsgate --vsemu build/emulator/vsemu \\
      [--cameras 4] [--viewers 50] [--seconds 10] [--requests 300] [--rounds 2]

Runs as root in a network namespace of its own (it makes one). Per round and
scheme:
  viewers   V curl clients of /api/cameras/camK/live.mjpeg?fps=5&width=320:
            vsgate's CPU (/proc/PID/stat) over the seconds, less its CPU in
            as long a window without them, per viewer (as viewers per core)
  connect   R GET /healthz one after the other, each on a connection of its
            own (a handshake each over TLS): p50/p99 of the whole exchange
  kept      R GET /healthz on one kept-alive connection: p50/p99
and, for the handshake's own cost on this machine, the same R connections to
`openssl s_server -www` with the same certificate (GET /).
Prints a Markdown table, the plain scheme being the baseline of the ratios.
"""
import argparse
import http.client
import os
import ssl
import statistics
import subprocess
import tempfile
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=60)


class Gateway:
    """vsgate on `host` with the cameras, in HTTPS when `tls` (cert, key)."""

    port = 8080

    def __init__(self, args, work, host, cameras, tls, ca):
        self.host, self.tls, self.ca = host, tls, ca
        self.context = ssl.create_default_context(cafile=ca)
        config = os.path.join(work, "vsgate-%s.yaml" % ("https" if tls else "http"))
        with open(config, "w") as f:
            f.write("listen: %s\nlog_level: warning\nrtsp: {enabled: false}\nhttp:\n"
                    "  max_connections_per_address: 4096\n" % host)
            if tls:
                f.write("  tls: {certificate: %s, key: %s}\n" % tls)
            f.write("cameras:\n" + cameras)
        self.process = subprocess.Popen([args.vsgate, "--config", config])
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if b'"streaming": %d' % args.cameras in self.get("/healthz"):
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise SystemExit("tls_bench: the cameras did not stream")

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    def connection(self):
        if not self.tls:
            return http.client.HTTPConnection(self.host, self.port, timeout=5)
        return http.client.HTTPSConnection(self.host, self.port, timeout=5, context=self.context)

    def get(self, path, connection=None):
        c = connection or self.connection()
        c.request("GET", path)
        body = c.getresponse().read()
        if connection is None:
            c.close()
        return body

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class OpensslServer(Gateway):
    """openssl s_server -www on `host` with the same certificate."""
    port = 8443

    def __init__(self, host, tls, ca):
        self.host, self.tls, self.ca = host, tls, ca
        self.context = ssl.create_default_context(cafile=ca)
        self.process = subprocess.Popen(["openssl", "s_server", "-quiet", "-www", "-accept", "%s:%d" % (host, self.port),
                                         "-cert", tls[0], "-key", tls[1]], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                self.get("/")
                return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("tls_bench: openssl s_server did not answer")


def viewers_per_core(gateway, args):
    def cpu_over(seconds):
        a = cpu_seconds(gateway.process.pid)
        time.sleep(seconds)
        return (cpu_seconds(gateway.process.pid) - a) / seconds

    quiet = cpu_over(args.seconds)
    clients = []
    for v in range(args.viewers):
        url = "%s://%s:8080/api/cameras/cam%d/live.mjpeg?fps=5&width=320" % (
            gateway.scheme, gateway.host, v % args.cameras)
        clients.append(subprocess.Popen(["curl", "-sS", "-o", "/dev/null", "--cacert", gateway.ca, url],
                                        stderr=subprocess.DEVNULL))
    time.sleep(3)
    viewing = cpu_over(args.seconds)
    ended = sum(c.poll() is not None for c in clients)
    for c in clients:
        c.terminate()
    for c in clients:
        c.wait(timeout=10)
    per_viewer = (viewing - quiet) / args.viewers
    return {"per_core": 1 / per_viewer if per_viewer > 0 else float("inf"), "viewing": viewing,
            "quiet": quiet, "ended": ended}


def latencies(gateway, args, kept, path="/healthz"):
    times = []
    connection = gateway.connection() if kept else None
    for _ in range(args.requests):
        t0 = time.perf_counter()
        gateway.get(path, connection)
        times.append(1000 * (time.perf_counter() - t0))
    if connection:
        connection.close()
    return percentile(times, 50), percentile(times, 99)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vsgate", required=True)
    parser.add_argument("--vsemu", required=True)
    parser.add_argument("--cameras", type=int, default=4)
    parser.add_argument("--viewers", type=int, default=50)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.in_namespace:
        if os.geteuid() != 0:
            raise SystemExit("tls_bench: needs root for a network namespace of its own")
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@" --in-namespace',
                              os.path.abspath(__file__)] + sys.argv[1:])

    work = tempfile.mkdtemp(prefix="vsgate-tls-bench-")
    host = "127.0.2.1"
    ca, ca_key, cert, key, csr, ext = (os.path.join(work, n) for n in
                                       ("ca.pem", "ca.key", "cert.pem", "key.pem", "cert.csr", "cert.ext"))
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *new_key, "-days", "2", "-subj", "/CN=bench CA", "-keyout", ca_key, "-out", ca)
    openssl("req", *new_key, "-subj", "/CN=" + host, "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:%s\n" % host)
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", cert)

    emulators, cameras = [], ""
    for i in range(args.cameras):
        address = "127.0.1.%d" % (i + 1)
        emulators.append(subprocess.Popen([args.vsemu, "--bind", address, "--frame-rate", "25", "--key-interval",
                                           "25", "--quiet"], stdout=subprocess.DEVNULL))
        cameras += "  - name: cam%d\n    address: %s\n    password: admin\n    events: off\n" % (i, address)
    rows = {"http": [], "https": []}
    reference = []
    try:
        for _ in range(args.rounds):
            server = OpensslServer(host, (cert, key), ca)
            try:
                reference.append(latencies(server, args, kept=False, path="/"))
            finally:
                server.stop()
            for tls in (None, (cert, key)):
                gateway = Gateway(args, work, host, cameras, tls, ca)
                try:
                    row = viewers_per_core(gateway, args)
                    row["connect"] = latencies(gateway, args, kept=False)
                    row["kept"] = latencies(gateway, args, kept=True)
                    rows[gateway.scheme].append(row)
                finally:
                    gateway.stop()
    finally:
        for e in emulators:
            e.terminate()
            e.wait(timeout=10)

    def median(scheme, pick):
        return statistics.median(pick(r) for r in rows[scheme])

    print("| %d cameras, %d viewers, %d requests, median of %d rounds | HTTP (baseline) | HTTPS | ratio |" %
          (args.cameras, args.viewers, args.requests, args.rounds))
    print("|---|---|---|---|")
    lines = [
        ("MJPEG viewers per core (5 fps, 320 wide)", lambda r: r["per_core"], "%.0f"),
        ("vsgate CPU with the viewers, cores", lambda r: r["viewing"], "%.3f"),
        ("/healthz, a connection each: p50 ms", lambda r: r["connect"][0], "%.2f"),
        ("/healthz, a connection each: p99 ms", lambda r: r["connect"][1], "%.2f"),
        ("/healthz, kept alive: p50 ms", lambda r: r["kept"][0], "%.2f"),
        ("/healthz, kept alive: p99 ms", lambda r: r["kept"][1], "%.2f"),
    ]
    for name, pick, form in lines:
        plain, secure = median("http", pick), median("https", pick)
        print("| %s | %s | %s | %.2fx |" % (name, form % plain, form % secure, secure / plain if plain else 0))
    for i, name in ((0, "p50"), (1, "p99")):
        ours, theirs = median("https", lambda r: r["connect"][i]), statistics.median(r[i] for r in reference)
        print("| openssl s_server, a connection each: %s ms | | %.2f | vsgate %.2fx |" % (name, theirs, ours / theirs))
    ended = sum(r["ended"] for s in rows for r in rows[s])
    if ended:
        print("\n%d viewers ended before the window did" % ended)


if __name__ == "__main__":
    main()
