"""WebRTC in a real browser: headless Chromium plays the console's live views
through vsgate's WHEP route (H.264 and G.711 over webrtcbin), on simulated
servers, all on loopback addresses of the test's own. Screenshots stay in
ARTEFACTS.

Environment: VSGATE, VSEMU (the programs), ARTEFACTS (a folder), CHROMIUM
and CHROMEDRIVER (optional: found on PATH otherwise).
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

from console_browser_test import browser_setup, loopback_address

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:  # browser_setup() skips
    webdriver = None

# cam0: CIF with A-law sound; cam1: QCIF with µ-law.
CAMERAS = {"cam0": ["--resolution", "PAL_CIF"], "cam1": ["--resolution", "QCIF", "--audio-law", "ulaw"]}
CONSENT_SECONDS = 4

# The page's peer connection, looked at through the video element.
STATS = """
const [css, done] = arguments;
const v = document.querySelector(css);
if (!v || !v.pc) { done(null); return; }
v.pc.getStats().then((report) => {
  const out = {frames: v.getVideoPlaybackQuality().totalVideoFrames, muted: v.muted, state: v.pc.connectionState};
  report.forEach((s) => {
    if (s.type === "inbound-rtp") out[s.kind] = s.packetsReceived;
    if (s.type === "inbound-rtp" && s.kind === "video") out.decoded = s.framesDecoded;
  });
  done(out);
});"""

# A request from inside the page: [status, body].
FETCH = """
const [method, path, type, body, done] = arguments;
fetch(path, {method, body, headers: {"Content-Type": type, "X-CSRF-Token": state.session.csrf}})
  .then((r) => r.text().then((t) => done([r.status, t])), (e) => done([0, String(e)]));"""

# An offer made by the browser itself: `kinds` its transceivers, `codec`
# the only video codec kept (null: all).
OFFER = """
const [kinds, codec, done] = arguments;
(async () => {
  const pc = new RTCPeerConnection();
  for (const k of kinds) {
    const t = pc.addTransceiver(k, {direction: "recvonly"});
    if (k === "video" && codec)
      t.setCodecPreferences(RTCRtpReceiver.getCapabilities("video").codecs.filter((c) => c.mimeType === codec));
  }
  await pc.setLocalDescription(await pc.createOffer());
  done(pc.localDescription.sdp);
  pc.close();
})().catch((e) => done("error " + e));"""


class WebrtcInABrowser(unittest.TestCase):
    # More of Chromium's flags, for a subclass (the HTTPS one's trust).
    browser_flags = []

    @classmethod
    def setUpClass(cls):
        cls.chromium, cls.chromedriver, cls.artefacts = browser_setup()
        cls.work = tempfile.mkdtemp(prefix="vsgate-webrtc-")
        cls.processes = []
        cls.emulators = {}
        cls.drivers = []
        try:
            for name in CAMERAS:
                cls.start_emulator(name, loopback_address())
            cls.start_gateway()
            cls.driver = cls.start_browser("main")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for driver in cls.drivers:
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
    def start_emulator(cls, name, address):
        p = subprocess.Popen([os.environ["VSEMU"], "--bind", address, "--frame-rate", "25", "--key-interval", "25",
                              "--quiet"] + CAMERAS[name], stdout=subprocess.DEVNULL)
        cls.processes.append(p)
        cls.emulators[name] = {"address": address, "process": p}

    @classmethod
    def start_gateway(cls):
        cls.address = loopback_address()
        cls.base = "http://%s:8080" % cls.address
        cameras = "".join("  - name: %s\n    address: %s\n    password: admin\n    events: off\n" %
                          (name, e["address"]) for name, e in cls.emulators.items())
        config = os.path.join(cls.work, "vsgate.yaml")
        with open(config, "w") as f:
            f.write("listen: %s\nh264:\n  linger_seconds: 1\nwebrtc:\n  consent_seconds: %d\ncameras:\n%s" %
                    (cls.address, CONSENT_SECONDS, cameras))
        cls.gateway_log = open(os.path.join(cls.artefacts, "vsgate.log"), "w")
        cls.gateway = subprocess.Popen([os.environ["VSGATE"], "--config", config],
                                       stdout=cls.gateway_log, stderr=subprocess.STDOUT)
        cls.processes.append(cls.gateway)
        cls.wait_for_streaming(len(CAMERAS))

    @classmethod
    def wait_for_streaming(cls, count, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                health = json.load(urllib.request.urlopen(cls.base + "/healthz", timeout=2))
                if health.get("streaming") == count:
                    return
            except (OSError, ValueError):
                pass
            time.sleep(0.2)
        raise AssertionError("%d cameras did not stream within %d s; see vsgate.log" % (count, seconds))

    @classmethod
    def start_browser(cls, name):
        options = webdriver.ChromeOptions()
        options.binary_location = cls.chromium
        profile = os.path.join(cls.work, "profile-" + name)
        for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1280,1000",
                     # Loopback candidates, and no mDNS names in place of addresses.
                     "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
                     "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile] + cls.browser_flags:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(cls.chromedriver), options=options)
        driver.set_page_load_timeout(30)
        driver.set_script_timeout(15)
        driver.profile = profile
        cls.drivers.append(driver)
        return driver

    def metric(self, sample):
        text = urllib.request.urlopen(self.base + "/metrics", timeout=5).read().decode()
        for line in text.splitlines():
            if line.startswith(sample + " "):
                return float(line.split()[-1])
        return 0.0

    def wait_until(self, what, check, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if check():
                return
            time.sleep(0.25)
        self.fail("%s within %d s; see vsgate.log" % (what, seconds))

    def stats(self, css, driver=None):
        return (driver or self.driver).execute_async_script(STATS, css)

    def playing(self, css, driver=None, seconds=20):
        """Waits for pictures in the video element, then checks that frames and
        packets of both media keep coming."""
        def connected_with_pictures():
            s = self.stats(css, driver) or {}
            return s.get("state") == "connected" and s.get("frames", 0) > 10
        self.wait_until("pictures in " + css, connected_with_pictures, seconds)
        first = self.stats(css, driver)
        time.sleep(2)
        second = self.stats(css, driver)
        self.assertGreater(second["frames"], first["frames"] + 20, (first, second))
        self.assertGreater(second.get("video", 0), first.get("video", 0), (first, second))
        self.assertGreater(second.get("audio", 0), first.get("audio", 0), (first, second))
        return second

    def picture_spread(self, css):
        """How much the video's pixels vary: a blank picture gives about 0."""
        return self.driver.execute_script("""
            const v = document.querySelector(arguments[0]);
            const c = document.createElement("canvas");
            c.width = 64; c.height = 48;
            const g = c.getContext("2d");
            g.drawImage(v, 0, 0, 64, 48);
            const d = g.getImageData(0, 0, 64, 48).data, grey = [];
            for (let i = 0; i < d.length; i += 4) grey.push((d[i] + d[i + 1] + d[i + 2]) / 3);
            const mean = grey.reduce((a, b) => a + b, 0) / grey.length;
            return Math.sqrt(grey.reduce((a, b) => a + (b - mean) ** 2, 0) / grey.length);""", css)

    def test_1_the_large_view_plays_webrtc_with_sound_muted_until_asked(self):
        d = self.driver
        d.get(self.base + "/#/camera/cam0")
        css = ".large video[data-webrtc]"
        s = self.playing(css)
        self.assertTrue(s["muted"])
        self.assertGreater(self.picture_spread(css), 5)
        d.save_screenshot(os.path.join(self.artefacts, "webrtc-large-view.png"))
        d.find_element(By.CSS_SELECTOR, ".large .sound").click()
        self.assertFalse(self.stats(css)["muted"])
        self.assertEqual(d.find_element(By.CSS_SELECTOR, ".large .sound").text, "Mute")
        self.assertEqual(self.metric('vsgate_webrtc_sessions{camera="cam0"}'), 1)
        self.assertEqual(self.metric('vsgate_h264_encoders{camera="cam0"}'), 1)

    def test_2_the_grid_plays_every_camera_and_viewers_share_one_encoder(self):
        d = self.driver
        d.get(self.base + "/#/camera/cam0")
        self.playing(".large video[data-webrtc]")
        started = self.metric('vsgate_h264_encoders_started_total{camera="cam0"}')
        d.switch_to.new_window("tab")
        d.get(self.base + "/#/")
        for name in CAMERAS:
            self.playing('.tile[data-camera="%s"] video[data-webrtc]' % name)
        d.save_screenshot(os.path.join(self.artefacts, "webrtc-grid.png"))
        self.assertEqual(self.metric('vsgate_webrtc_sessions{camera="cam0"}'), 2)
        # Both viewers share the camera's one encoder and its one payloading
        # of picture and of sound (the same browser takes the same payload
        # types): the viewers' feed is the encoder's one consumer.
        self.assertEqual(self.metric('vsgate_h264_consumers{camera="cam0"}'), 1)
        self.assertEqual(self.metric('vsgate_webrtc_payloaders{camera="cam0"}'), 2)
        self.assertEqual(self.metric('vsgate_h264_encoders_started_total{camera="cam0"}'), started)
        # Leaving the page ends its sessions (DELETE).
        d.close()
        d.switch_to.window(d.window_handles[0])
        self.wait_until("the grid's sessions ended",
                        lambda: self.metric('vsgate_webrtc_sessions{camera="cam1"}') == 0, 10)
        self.assertEqual(self.metric('vsgate_webrtc_sessions{camera="cam0"}'), 1)

    def test_3_offers_that_cannot_take_the_picture_get_a_json_error_naming_what_is_missing(self):
        d = self.driver
        d.get(self.base + "/#/events")
        audio_only = d.execute_async_script(OFFER, ["audio"], None)
        vp8_only = d.execute_async_script(OFFER, ["video", "audio"], "video/VP8")
        self.assertIn("m=audio", audio_only)
        self.assertNotIn("H264", vp8_only)
        cases = [
            ("/api/cameras/cam0/whep", "application/sdp", "hello", 400, "not an SDP"),
            ("/api/cameras/cam0/whep", "application/sdp", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", 400,
             "no media"),
            ("/api/cameras/cam0/whep", "application/sdp", audio_only, 400, "no video"),
            ("/api/cameras/cam0/whep", "application/sdp", vp8_only, 400, "H.264"),
            ("/api/cameras/cam0/whep", "text/plain", vp8_only, 415, "application/sdp"),
            ("/api/cameras/nosuch/whep", "application/sdp", vp8_only, 404, "nosuch"),
        ]
        for path, kind, body, status, words in cases:
            got, text = d.execute_async_script(FETCH, "POST", path, kind, body)
            self.assertEqual(got, status, (words, text))
            self.assertIn(words, json.loads(text)["error"], text)
        got, text = d.execute_async_script(FETCH, "DELETE", "/api/cameras/cam0/whep/" + "0" * 32, "text/plain", None)
        self.assertEqual(got, 404, text)

    def test_4_a_viewer_that_vanishes_without_delete_is_reaped_after_the_consent_timeout(self):
        other = self.start_browser("vanishing")
        other.get(self.base + "/#/camera/cam1")
        self.playing(".large video[data-webrtc]", other)
        self.assertEqual(self.metric('vsgate_webrtc_sessions{camera="cam1"}'), 1)
        # The whole browser freezes: no DELETE, no RTCP, no ICE answers.
        pids = [int(p) for p in subprocess.run(["pgrep", "-f", "user-data-dir=" + other.profile],
                                               capture_output=True, text=True).stdout.split()]
        self.assertTrue(pids)
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
        try:
            frozen = time.time()
            self.wait_until("the vanished viewer reaped",
                            lambda: self.metric('vsgate_webrtc_sessions{camera="cam1"}') == 0,
                            CONSENT_SECONDS + 10)
            self.assertGreaterEqual(time.time() - frozen, CONSENT_SECONDS - 1)
            self.assertEqual(self.metric('vsgate_webrtc_sessions_ended_total{camera="cam1",reason="gone"}'), 1)
        finally:
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
            other.quit()
            self.drivers.remove(other)

    def test_5_a_lost_camera_ends_its_sessions_and_the_page_says_so_then_plays_again(self):
        d = self.driver
        d.get(self.base + "/#/camera/cam0")
        self.playing(".large video[data-webrtc]")
        emulator = self.emulators["cam0"]
        emulator["process"].terminate()
        emulator["process"].wait(timeout=10)
        self.wait_until("the lost camera's session ended",
                        lambda: self.metric('vsgate_webrtc_sessions_ended_total{camera="cam0",reason="camera"}') >= 1)
        self.wait_until("the page saying the camera is lost", lambda: "The camera is" in d.execute_script(
            "const n = document.querySelector('.large .live-note'); return n && !n.hidden ? n.textContent : '';"))
        d.save_screenshot(os.path.join(self.artefacts, "webrtc-camera-lost.png"))
        # The other camera's viewers are not disturbed.
        self.assertEqual(self.metric('vsgate_webrtc_sessions_ended_total{camera="cam1",reason="camera"}'), 0)
        self.start_emulator("cam0", emulator["address"])
        self.wait_for_streaming(len(CAMERAS), 60)
        self.playing(".large video[data-webrtc]", seconds=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
