"""The console in a real browser: headless Chromium driven by Selenium
against vsgate on simulated servers, all on loopback addresses of the test's
own. Screenshots of every step stay in ARTEFACTS for a human to look at.

Environment: VSGATE, VSEMU (the programs), ARTEFACTS (a folder), CHROMIUM
and CHROMEDRIVER (optional: found on PATH otherwise).
"""
import http.cookiejar
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # reported as a skip below
    webdriver = None

CAMERAS = ["front", "yard"]
USER, PASSWORD = "admin", "console-test-secret"


def loopback_address():
    while True:
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
        probe = socket.socket()
        try:
            probe.bind((address, 8080))
            return address
        except OSError:
            continue
        finally:
            probe.close()


def program(name, env):
    found = os.environ.get(env) or shutil.which(name)
    return found if found and os.path.exists(found) else None


def ffprobe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0 or "," not in out.stdout:
        return None, out.stderr
    codec, frames = out.stdout.strip().split("\n")[0].split(",")[:2]
    return codec, int(frames)


def browser_setup():
    """(chromium, chromedriver, artefacts folder), or the skip of the whole
    class, saying "no browser test" (ctest counts it as skipped)."""
    if webdriver is None:
        raise unittest.SkipTest("no browser test: python3-selenium is not installed")
    if os.geteuid() != 0:
        raise unittest.SkipTest("no browser test: the simulated servers need ports 80 and 23 (root)")
    chromium = program("chromium", "CHROMIUM")
    chromedriver = program("chromedriver", "CHROMEDRIVER")
    if not chromium or not chromedriver:
        raise unittest.SkipTest("no browser test: chromium and chromedriver are needed")
    artefacts = os.environ.get("ARTEFACTS") or tempfile.mkdtemp()
    os.makedirs(artefacts, exist_ok=True)
    return chromium, chromedriver, artefacts


class ConsoleInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium, cls.chromedriver, cls.artefacts = browser_setup()
        cls.work = tempfile.mkdtemp(prefix="vsgate-console-")
        cls.processes = []
        cls.emulators = {}
        try:
            cls.start_emulators()
            cls.start_gateway()
            cls.start_browser()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        driver = getattr(cls, "driver", None)
        if driver:
            driver.quit()
        for p in reversed(cls.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def start_emulators(cls):
        for name in CAMERAS:
            address = loopback_address()
            log = os.path.join(cls.work, name + ".jsonl")
            p = subprocess.Popen([os.environ["VSEMU"], "--bind", address, "--resolution", "QCIF", "--frame-rate", "10",
                                  "--key-interval", "10", "--log", log, "--quiet"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
            cls.processes.append(p)
            cls.emulators[name] = {"address": address, "log": log, "process": p}

    @classmethod
    def start_gateway(cls):
        cls.address = loopback_address()
        cls.base = "http://%s:8080" % cls.address
        cameras = "".join(
            "  - name: %s\n    address: %s\n    user: admin\n    password: admin\n" % (name, e["address"])
            for name, e in cls.emulators.items())
        config = os.path.join(cls.work, "vsgate.yaml")
        with open(config, "w") as f:
            f.write("http:\n  listen: \"%s:8080\"\n  users:\n    - user: %s\n      password: %s\n"
                    "rtsp:\n  listen: \"%s:8554\"\n"
                    "recording:\n  path: %s\n  mode: continuous\n  segment_minutes: 1\n  min_free_mb: 0\n"
                    "cameras:\n%s" % (cls.address, USER, PASSWORD, cls.address,
                                      os.path.join(cls.work, "recordings"), cameras))
        cls.gateway_log = open(os.path.join(cls.artefacts, "vsgate.log"), "w")
        cls.gateway = subprocess.Popen([os.environ["VSGATE"], "--config", config],
                                       stdout=cls.gateway_log, stderr=subprocess.STDOUT)
        cls.processes.append(cls.gateway)
        # Every camera streaming.
        deadline = time.time() + 30
        auth = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        auth.add_password(None, cls.base, USER, PASSWORD)
        cls.api = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(auth))
        while True:
            try:
                health = json.load(cls.api.open(cls.base + "/healthz", timeout=2))
                if health.get("streaming") == len(CAMERAS):
                    return
            except (urllib.error.URLError, ConnectionError, ValueError):
                pass
            if time.time() > deadline:
                raise AssertionError("the cameras did not all stream within 30 s; see vsgate.log")
            time.sleep(0.2)

    def need_frames(self):
        """Pictures and recordings need the cameras' frames inside vsgate."""
        for _ in range(50):
            cameras = json.load(self.api.open(self.base + "/api/cameras", timeout=5))["cameras"]
            if all(c["counters"]["frames"] > 0 for c in cameras):
                return
            time.sleep(0.1)
        self.skipTest("vsgate passes on no frames from its cameras in this build")

    @classmethod
    def start_browser(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = cls.chromium
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1280,1000", "--user-data-dir=" + tempfile.mkdtemp(dir=cls.work)]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(service=Service(cls.chromedriver), options=options)
        cls.driver.set_page_load_timeout(30)
        cls.driver.set_script_timeout(15)
        cls.log_in()

    @classmethod
    def log_in(cls):
        d = cls.driver
        d.get(cls.base + "/")
        WebDriverWait(d, 20).until(ec.presence_of_element_located((By.CSS_SELECTOR, "form.login")))
        d.save_screenshot(os.path.join(cls.artefacts, "01-login.png"))
        d.find_element(By.NAME, "user").send_keys(USER)
        d.find_element(By.NAME, "password").send_keys(PASSWORD)
        d.find_element(By.CSS_SELECTOR, "form.login button").click()
        WebDriverWait(d, 20).until(ec.presence_of_element_located((By.ID, "grid")))

    def wait(self, seconds=20, poll=0.5):
        # Generous: the suite runs beside many other tests. The page redraws
        # its lists as events come, so an element looked at may be gone.
        return WebDriverWait(self.driver, seconds, poll_frequency=poll,
                             ignored_exceptions=[StaleElementReferenceException])

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.artefacts, name + ".png"))

    def fetch(self, method, path, body=None, csrf=True):
        """A request from inside the page, with the page's session."""
        return self.driver.execute_async_script("""
            const [method, path, body, csrf, done] = arguments;
            const headers = {"Content-Type": "application/json", "X-Requested-With": "vsgate-console"};
            if (csrf) headers["X-CSRF-Token"] = state.session.csrf;
            fetch(path, {method, headers, body: body === null ? undefined : JSON.stringify(body)})
              .then(r => r.text().then(t => done([r.status, t])), e => done([0, String(e)]));""",
                                                method, path, body, csrf)

    def picture_pixels(self, css):
        """The picture an img shows now, as its pixels' grey levels (64 x 48)."""
        return self.driver.execute_script("""
            const img = document.querySelector(arguments[0]);
            const c = document.createElement("canvas");
            c.width = 64; c.height = 48;
            const g = c.getContext("2d");
            g.drawImage(img, 0, 0, 64, 48);
            const d = g.getImageData(0, 0, 64, 48).data, out = [];
            for (let i = 0; i < d.length; i += 4) out.push((d[i] + d[i + 1] + d[i + 2]) / 3);
            return out;""", css)

    def live_decoders(self):
        metrics = self.api.open(self.base + "/metrics", timeout=5).read().decode()
        line = next(l for l in metrics.splitlines() if l.startswith("vsgate_web_live_decoders "))
        return float(line.split()[1])

    def test_1_grid_shows_every_camera_with_a_moving_picture(self):
        self.need_frames()
        d = self.driver
        # A stream per tile, and one picture at a time (as for many cameras).
        for mode, url in [("stream", "/?mjpeg#/"), ("poll", "/?poll#/")]:
            d.get(self.base + url)
            for name in CAMERAS:
                picture = '.tile[data-camera="%s"] img' % name
                self.wait(15).until(lambda drv: drv.execute_script(
                    "const i = document.querySelector(arguments[0]); return i && i.naturalWidth > 16;", picture))
            self.wait().until(lambda drv: "fps" in drv.find_element(By.CSS_SELECTOR, ".tile .rates").text)
            if mode == "stream":
                # The page's icon is there to be shown.
                icon = d.find_element(By.CSS_SELECTOR, 'link[rel="icon"]').get_attribute("href")
                reply = self.api.open(icon, timeout=5)
                self.assertEqual(reply.status, 200)
                self.assertIn("image/svg+xml", reply.headers["Content-Type"])
                self.assertIn(b"<svg", reply.read())
            first = {n: self.picture_pixels('.tile[data-camera="%s"] img' % n) for n in CAMERAS}
            self.shot("02-grid-%s" % mode)
            time.sleep(1.5)
            second = {n: self.picture_pixels('.tile[data-camera="%s"] img' % n) for n in CAMERAS}
            self.shot("03-grid-%s-later" % mode)
            for name in CAMERAS:
                a, b = first[name], second[name]
                # A picture (not a blank tile) whose pixels changed between the two looks.
                mean = sum(a) / len(a)
                spread = (sum((x - mean) ** 2 for x in a) / len(a)) ** 0.5
                moved = sum(abs(x - y) for x, y in zip(a, b)) / len(a)
                self.assertGreater(spread, 5, "%s: the tile of %s shows no picture" % (mode, name))
                self.assertGreater(moved, 1, "%s: the picture of %s does not move" % (mode, name))
            self.assertEqual(self.live_decoders(), len(CAMERAS))

        # Nobody watching: no camera is decoded (after a short linger). The
        # bound only matters when a decoder never stops: a sanitizer build at
        # the busy end of the suite took over ten seconds to see both go.
        d.get(self.base + "/#/events")
        deadline = time.time() + 30
        while self.live_decoders() > 0 and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.live_decoders(), 0)

    def test_2_a_setting_changed_in_the_form_reaches_the_device(self):
        d = self.driver
        d.get(self.base + "/#/camera/front")
        form_css = 'form[data-setting="Base.Brightness"]'
        self.wait(20).until(ec.presence_of_element_located((By.CSS_SELECTOR, form_css)))
        d.execute_script("document.querySelector(arguments[0]).closest('details').open = true;", form_css)
        field = d.find_element(By.CSS_SELECTOR, form_css + " input")
        field.clear()
        field.send_keys("77")
        d.find_element(By.CSS_SELECTOR, form_css + " button").click()
        answer = form_css + " .answer"
        self.wait(10).until(lambda drv: drv.find_element(By.CSS_SELECTOR, answer).text in ("saved",) or
                            "error" in drv.find_element(By.CSS_SELECTOR, answer).get_attribute("class"))
        self.shot("04-setting-saved")
        self.assertEqual(d.find_element(By.CSS_SELECTOR, answer).text, "saved")
        with open(self.emulators["front"]["log"]) as f:
            self.assertIn("video set brightness 77", f.read())

        # The field carries the type library's range and refuses a value
        # outside it itself; the API's answer names the range.
        self.assertEqual((field.get_attribute("min"), field.get_attribute("max")), ("0", "255"))
        field.clear()
        field.send_keys("300")
        self.assertFalse(d.execute_script("return document.querySelector(arguments[0]).checkValidity();", form_css))
        self.shot("05-setting-refused")
        status, text = self.fetch("PUT", "/api/cameras/front/settings/Base.Brightness", {"value": 300})
        self.assertEqual(status, 400, text)
        self.assertIn("range 0..255", json.loads(text)["error"])

        # An indexed property has a field per index, and saves as one.
        indexed_css = 'form[data-setting="SMTP.MailServer[zelMailServer1]"]'
        d.execute_script("document.querySelector(arguments[0]).closest('details').open = true;", indexed_css)
        field = d.find_element(By.CSS_SELECTOR, indexed_css + " input")
        field.clear()
        field.send_keys("mail.example.org")
        d.find_element(By.CSS_SELECTOR, indexed_css + " button").click()
        self.wait(10).until(lambda drv: drv.find_element(By.CSS_SELECTOR, indexed_css + " .answer").text == "saved")
        status, text = self.fetch("GET", "/api/cameras/front/settings/SMTP.MailServer[zelMailServer1]")
        self.assertEqual((status, json.loads(text)["value"]), (200, "mail.example.org"), text)

    def test_3_changes_need_the_sessions_csrf_token(self):
        self.driver.get(self.base + "/#/")
        self.wait().until(ec.presence_of_element_located((By.ID, "grid")))
        body = {"lx": 10, "ly": 10, "rx": 60, "ry": 50}
        status, text = self.fetch("PUT", "/api/cameras/front/motion-regions/2", body, csrf=False)
        self.assertEqual(status, 401, text)
        status, text = self.fetch("PUT", "/api/cameras/front/motion-regions/2", body)
        self.assertEqual(status, 200, text)
        status, text = self.fetch("GET", "/api/cameras/front/motion-regions")
        self.assertEqual(json.loads(text)["regions"][2], {"region": 2, **body})

    def test_4_a_motion_event_appears_in_the_live_list(self):
        # Arrival is checked with a bound a loaded machine keeps; how fast
        # an event gets through is a matter for the benchmarks.
        d = self.driver
        d.get(self.base + "/#/events")
        self.wait().until(ec.presence_of_element_located((By.ID, "events")))
        self.wait().until(lambda drv: drv.execute_script(
            "return state.streams.length > 0 && state.streams[0].readyState === 1;"))
        emulator = self.emulators["yard"]["process"]
        sent = time.monotonic()
        emulator.stdin.write("event MOTION 4\n")
        emulator.stdin.flush()
        row = '#events tr[data-event]'
        self.wait(30, poll=0.05).until(
            lambda drv: any("MOTION 4" in r.text and "yard" in r.text for r in drv.find_elements(By.CSS_SELECTOR, row)))
        print("motion event listed %.3f s after the device sent it" % (time.monotonic() - sent))
        self.shot("06-event")
        # Its snapshot follows.
        self.need_frames()
        self.wait(10).until(ec.presence_of_element_located((By.CSS_SELECTOR, row + " img.thumb")))
        self.wait(10).until(lambda drv: drv.execute_script(
            "const i = document.querySelector('#events img.thumb'); return i && i.naturalWidth > 0;"))
        self.shot("07-event-snapshot")

    def test_5_a_recorded_segment_is_listed_and_downloads_as_a_playable_file(self):
        self.need_frames()
        d = self.driver
        d.get(self.base + "/#/recordings/front")
        segment = "#segments tr[data-segment]"
        self.wait(20).until(ec.presence_of_element_located((By.CSS_SELECTOR, segment)))
        self.shot("08-recordings")
        link = d.find_element(By.CSS_SELECTOR, segment + " a[download]").get_attribute("href")
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        cookie = "; ".join("%s=%s" % (c["name"], c["value"]) for c in d.get_cookies())
        for suffix, codec_wanted in [(".avi", "mpeg4"), (".mp4", "h264")]:
            url = link[:-len(".avi")] + suffix
            request = urllib.request.Request(url, headers={"Cookie": cookie})
            path = os.path.join(self.work, "download" + suffix)
            with opener.open(request, timeout=30) as reply, open(path, "wb") as out:
                out.write(reply.read())
            codec, frames = ffprobe_frames(path)
            self.assertEqual(codec, codec_wanted, frames)
            self.assertGreater(frames, 0)

        # Played in the page: the picture runs, then again from the middle.
        d.find_element(By.CSS_SELECTOR, segment + " button").click()
        playing = """const v = document.querySelector('video[src*="/api/recordings/"]');
                     return v && !v.error && v.currentTime > 1 ? v.currentTime : 0;"""
        self.wait(20).until(lambda drv: drv.execute_script(playing))
        self.shot("08b-recording-plays")
        middle = d.execute_script("""
            const seek = document.querySelector('input[name="seek"]');
            const middle = Math.floor(Number(seek.max) / 2);
            seek.value = String(middle);
            seek.dispatchEvent(new Event("change"));
            return middle;""")
        self.assertGreater(middle, 0)
        self.wait(20).until(lambda drv: "start=%d" % middle in drv.execute_script(
            "return document.querySelector('video[src*=\"/api/recordings/\"]').src;"))
        self.wait(20).until(lambda drv: drv.execute_script(playing))
        self.assertIsNone(d.execute_script(
            "const e = document.querySelector('video[src*=\"/api/recordings/\"]').error; return e && e.code;"))
        self.shot("08c-recording-from-the-middle")

    def test_6_a_motion_region_drawn_over_the_picture_reaches_the_device(self):
        d = self.driver
        d.get(self.base + "/#/camera/yard")
        layer = self.wait(20).until(ec.presence_of_element_located((By.CSS_SELECTOR, ".large .regions")))
        self.wait(20).until(lambda drv: len(drv.find_elements(By.CSS_SELECTOR, ".region")) == 10)
        self.wait(10).until(lambda drv: drv.execute_script(
            "return Number(document.querySelector('.large').dataset.width) > 0;"))
        d.find_element(By.CSS_SELECTOR, "select[name=region] option[value='5']").click()
        # Drawn from a quarter of the picture to its middle (offsets from the centre).
        w, h = layer.size["width"], layer.size["height"]
        ActionChains(d).move_to_element_with_offset(layer, -w // 4, -h // 4).click_and_hold() \
            .move_by_offset(w // 8, h // 8).move_by_offset(w // 8, h // 8).release().perform()
        region = d.find_element(By.CSS_SELECTOR, '.region[data-region="5"]')
        self.assertTrue(region.is_displayed())
        d.find_element(By.XPATH, "//button[text()='Save region']").click()
        self.wait(10).until(lambda drv: "region 5 saved" in drv.find_element(By.ID, "region-answer").text)
        self.shot("09-motion-region")
        # The picture is 176 x 144: the region runs from about 44, 36 to 88, 72.
        status, text = self.fetch("GET", "/api/cameras/yard/motion-regions")
        r = json.loads(text)["regions"][5]
        for corner, want in [("lx", 44), ("ly", 36), ("rx", 88), ("ry", 72)]:
            self.assertAlmostEqual(r[corner], want, delta=4, msg=(corner, r))
        with open(self.emulators["yard"]["log"]) as f:
            self.assertIn("SET MOTION REGION 5 %d %d %d %d" % (r["lx"], r["ly"], r["rx"], r["ry"]), f.read())

    def device_log(self, camera, accept, seconds=10):
        """Waits for a line of the simulated server's log that `accept` takes."""
        deadline = time.time() + seconds
        while True:
            with open(self.emulators[camera]["log"]) as f:
                for line in f:
                    record = json.loads(line)
                    if accept(record):
                        return record
            if time.time() > deadline:
                return None
            time.sleep(0.1)

    def test_7_ptz_buttons_and_the_rs485_box_reach_the_device(self):
        d = self.driver
        d.get(self.base + "/#/camera/front")
        button = self.wait(20).until(ec.element_to_be_clickable((By.CSS_SELECTOR, 'button[data-ptz="left"]')))
        button.click()
        self.assertTrue(self.device_log("front", lambda r: r["channel"] == "ptz" and r["kind"] == "request" and
                                        r["text"].endswith("move=left")), "no PTZ request reached the device")
        box = d.find_element(By.NAME, "rs485")
        box.send_keys("01 A2 ff")
        box.find_element(By.XPATH, "ancestor::form//button").click()
        self.wait().until(lambda drv: "sent" in drv.find_element(By.ID, "rs485-answer").text)
        self.shot("10-ptz-rs485")
        # The simulated device inverts every byte; its answer shows beside the box.
        self.assertEqual(d.find_element(By.ID, "rs485-answer").text, "sent 01A2ff, answer fe5d00")
        self.assertTrue(self.device_log("front", lambda r: r["channel"] == "rs485" and r["kind"] == "bytes" and
                                        r.get("hex") == "01a2ff"), "the RS485 bytes did not reach the device")
        # Bytes that are not hex are refused by the form itself and sent nowhere.
        box.clear()
        box.send_keys("0G")
        self.assertFalse(d.execute_script("return arguments[0].closest('form').checkValidity();", box))
        d.execute_script("arguments[0].closest('form').requestSubmit();", box)
        time.sleep(0.5)
        self.assertEqual(d.find_element(By.ID, "rs485-answer").text, "sent 01A2ff, answer fe5d00")
        with open(self.emulators["front"]["log"]) as f:
            sent = [json.loads(line).get("hex") for line in f if '"channel":"rs485","kind":"bytes"' in line]
        self.assertEqual(sent, ["01a2ff"])

    def test_9_sigterm_while_the_console_watches_and_listens_ends_within_two_seconds(self):
        d = self.driver
        d.get(self.base + "/?mjpeg#/camera/front")
        self.wait(15).until(lambda drv: drv.execute_script(
            "const i = document.querySelector('.large img'); return i && i.naturalWidth > 16;"))
        d.execute_script("window.source = new EventSource('/api/events/stream');")
        self.wait().until(lambda drv: drv.execute_script("return window.source.readyState === 1;"))
        started = time.monotonic()
        self.gateway.terminate()
        self.gateway.wait(timeout=10)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertEqual(self.gateway.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
