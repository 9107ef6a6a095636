"""What the Python benchmarks share: a process's CPU time, the machine's
load average, a gateway's /metrics, and a headless Chromium for its pages
and WebRTC. A script in a folder below bench/ puts bench/ on its path."""
import os
import tempfile
import urllib.request

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of `pid`, 0 once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def metrics(base):
    """The gateway's /metrics at `base` as {series: value}."""
    out = {}
    for line in urllib.request.urlopen(base + "/metrics", timeout=5).read().decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out


def headless_chromium(work, script_timeout):
    """A headless Chromium that plays WebRTC on loopback with sound, its
    profile in a fresh folder under `work`."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--allow-loopback-in-peer-connection",
                 "--disable-features=WebRtcHideLocalIpsWithMdns", "--autoplay-policy=no-user-gesture-required",
                 "--user-data-dir=" + tempfile.mkdtemp(dir=work)]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(script_timeout)
    return driver
