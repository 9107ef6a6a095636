"""The console over HTTPS in a real browser: headless Chromium opens it and
plays WebRTC through WHEP on vsgate in HTTPS, with a certificate of the
test's own CA. Chromium reads no CA file: it trusts the certificate's key
through --ignore-certificate-errors-spki-list, the flag made for tests.
The WebRTC cases of webrtc_browser_test run over HTTPS where TLS matters to
them; screenshots stay in ARTEFACTS.

Environment: VSGATE, VSEMU (the programs), ARTEFACTS (a folder), CHROMIUM
and CHROMEDRIVER (optional: found on PATH otherwise).
"""
import os
import ssl
import subprocess
import unittest
import urllib.request

import webrtc_browser_test  # the module, not its class: unittest would run that one here too
from console_browser_test import loopback_address


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=60)


def make_certificate(work, address):
    """A CA and a certificate for `address` (P-256 keys); (ca, cert, key, the
    base64 SHA-256 of the certificate's public key)."""
    ca, ca_key = os.path.join(work, "ca.pem"), os.path.join(work, "ca.key")
    cert, key, csr, ext = (os.path.join(work, n) for n in ("cert.pem", "key.pem", "cert.csr", "cert.ext"))
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *new_key, "-days", "2", "-subj", "/CN=test CA", "-keyout", ca_key, "-out", ca)
    openssl("req", *new_key, "-subj", "/CN=" + address, "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:%s\n" % address)
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", cert)
    spki = subprocess.run("openssl x509 -pubkey -noout -in '%s' | openssl pkey -pubin -outform der"
                          " | openssl dgst -sha256 -binary | base64" % cert,
                          shell=True, check=True, capture_output=True, text=True, timeout=60).stdout.strip()
    return ca, cert, key, spki


class ConsoleOverHttps(webrtc_browser_test.WebrtcInABrowser):
    # Sharing an encoder, a frozen viewer and a lost camera are alike over
    # TLS: the plain class covers them.
    test_2_the_grid_plays_every_camera_and_viewers_share_one_encoder = None
    test_4_a_viewer_that_vanishes_without_delete_is_reaped_after_the_consent_timeout = None
    test_5_a_lost_camera_ends_its_sessions_and_the_page_says_so_then_plays_again = None

    @classmethod
    def start_gateway(cls):
        cls.address = loopback_address()
        ca, cert, key, spki = make_certificate(cls.work, cls.address)
        cls.browser_flags = ["--ignore-certificate-errors-spki-list=" + spki]
        # The class's own requests (/healthz, /metrics) trust the CA alone.
        urllib.request.install_opener(urllib.request.build_opener(
            urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=ca))))
        cls.base = "https://%s:8080" % cls.address
        cameras = "".join("  - name: %s\n    address: %s\n    password: admin\n    events: off\n" %
                          (name, e["address"]) for name, e in cls.emulators.items())
        config = os.path.join(cls.work, "vsgate.yaml")
        with open(config, "w") as f:
            f.write("listen: %s\nhttp:\n  tls: {certificate: %s, key: %s}\nh264:\n  linger_seconds: 1\n"
                    "webrtc:\n  consent_seconds: %d\ncameras:\n%s" % (cls.address, cert, key, webrtc_browser_test.CONSENT_SECONDS,
                                                                     cameras))
        cls.gateway_log = open(os.path.join(cls.artefacts, "vsgate.log"), "w")
        cls.gateway = subprocess.Popen([os.environ["VSGATE"], "--config", config],
                                       stdout=cls.gateway_log, stderr=subprocess.STDOUT)
        cls.processes.append(cls.gateway)
        cls.wait_for_streaming(len(cls.emulators))

    def test_6_the_page_is_a_secure_context_and_plain_http_hears_where_to_go(self):
        d = self.driver
        d.get(self.base + "/#/camera/cam0")
        self.playing(".large video[data-webrtc]")
        self.assertEqual(d.execute_script("return location.protocol"), "https:")
        self.assertTrue(d.execute_script("return window.isSecureContext"))
        d.save_screenshot(os.path.join(self.artefacts, "https-large-view.png"))
        d.get("http://%s:8080/healthz" % self.address)
        self.assertIn("this port speaks HTTPS: " + self.base + "/", d.page_source)
        d.save_screenshot(os.path.join(self.artefacts, "https-plain-request.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
