"""The Python module against a simulated server of its own (vsemu on a
random loopback address)."""
import os
import pydoc
import random
import select
import socket
import subprocess
import sys
import threading
import time
import unittest

import vistrel

PASSWORD = "py-" + str(random.randrange(10**6))


def loopback_address():
    return "127.%d.%d.%d" % (random.randrange(1, 255), random.randrange(0, 256), random.randrange(1, 255))


class Server:
    def __init__(self):
        self.address = loopback_address()
        self.log = "vsemu-%s.jsonl" % self.address
        self.process = subprocess.Popen(
            [os.environ["VSEMU"], "--bind", self.address, "--password", PASSWORD, "--event-interval", "200",
             "--resolution", "QCIF", "--quiet", "--log", self.log],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection((self.address, 23), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("vsemu did not start on " + self.address)

    def stream_connections(self):
        with open(self.log) as log:
            return sum(1 for line in log if '"channel":"stream","kind":"request"' in line)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        os.remove(self.log)


def control_or_skip(test):
    try:
        return vistrel.Control()
    except vistrel.Error as error:
        test.skipTest(str(error))


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connected(self):
        c = control_or_skip(self)
        c.Connect(self.server.address, "admin", PASSWORD)
        self.addCleanup(c.close)
        return c


class ControlTest(ServerTest):
    def test_properties_read_and_write_through_dispatch(self):
        c = self.connected()
        self.assertTrue(c.IsConnected)
        self.assertEqual(c.TimeOut, 10000)
        c.Base.Brightness = 77
        c.Base.AudioEnabled = False
        c.SMTP.set("MailServer", 1, "relay.example.org")
        other = self.connected()  # a second control sees what the server stored
        self.assertEqual(other.Base.Brightness, 77)
        self.assertIs(other.Base.AudioEnabled, False)
        self.assertEqual(other.SMTP.MailServer(1), "relay.example.org")
        self.assertIn("Brightness", dir(other.Base))

    def test_refusals_raise_and_reach_on_error(self):
        c = self.connected()
        errors = []
        c.on_error = lambda code, message: errors.append((code, message))
        with self.assertRaisesRegex(RuntimeError, "1026") as refused:
            c.Base.Brightness = 999
        self.assertIsInstance(refused.exception, vistrel.Error)
        self.assertEqual(refused.exception.code, 1026)
        self.assertEqual(refused.exception.hresult & 0xFFFFFFFF, 0x80004005)  # E_FAIL
        self.assertIn("Invalid parameter", refused.exception.message)
        self.assertEqual(errors[0][0], 1026)
        # Unknown members are attribute errors on get and set alike, with a
        # suggestion; a read-only one refuses a set the same way.
        for action in (lambda: c.Base.NoSuchSetting, lambda: setattr(c.Base, "Brightnes", 1),
                       lambda: setattr(c.Base, "CameraType", 1)):
            with self.assertRaises(AttributeError):
                action()
        with self.assertRaisesRegex(AttributeError, "did you mean Base.Brightness"):
            c.Base.Brightnes = 1
        with self.assertRaises(TypeError):
            c.Base.Brightness = 1.5

    def test_constants_by_name_or_value(self):
        c = self.connected()
        self.assertEqual(vistrel.zelCBR512K, 4)
        c.Base.CBR = "zelCBR512K"
        self.assertEqual(c.Base.CBR, vistrel.zelCBR512K)
        c.Base.CBR = vistrel.zelCBR1Mb
        self.assertEqual(c.Base.CBR, vistrel.zelCBR1Mb)
        with self.assertRaisesRegex(ValueError, "ZelVSCBR"):
            c.Base.CBR = "zelCBRNope"

    def test_connect_failure_is_an_exception_with_the_error_text(self):
        c = control_or_skip(self)
        errors = []
        c.on_error = lambda code, message: errors.append(code)
        with self.assertRaises(RuntimeError):
            c.Connect(self.server.address, "admin", "wrong-" + PASSWORD)
        self.assertTrue(errors)


class ModuleTest(unittest.TestCase):
    def test_help_lists_members_with_their_types(self):
        self.assertRegex(vistrel.__version__, r"^\d+\.\d+\.\d+$")
        c = control_or_skip(self)
        self.assertIn("Base: IZelVSBase", vistrel.Control.__doc__)
        text = pydoc.render_doc(c.Base, renderer=pydoc.plaintext)
        self.assertIn("Brightness: short  range 0..255", text)
        self.assertIn("CameraType: ZelVSCameraType  (read-only)", text)
        self.assertIn("GetMotionRegion(mode: ZelVSEvtConnectMode, RegionNumber: short)",
                      c.EventChannel.GetMotionRegion.__doc__)
        names = dir(c.Base)
        self.assertEqual(len(names), len(set(names)))
        self.assertIn("Brightness", names)


class ChannelTest(ServerTest):
    def test_events_reach_a_python_callable_on_the_channel_thread(self):
        c = self.connected()
        got = []
        arrived = threading.Event()

        def on_event(line):
            got.append((line, threading.get_ident()))
            arrived.set()

        raw = []
        c.on_event = on_event
        c.on_event_raw = raw.append
        c.EventChannel.Connect(vistrel.zelEvtModeHTTP)  # the server sends an event every 200 ms
        self.assertTrue(arrived.wait(5))
        c.EventChannel.Disconnect()
        self.assertEqual(got[0][0], "MOTION 1")  # without the line's CR LF
        self.assertEqual(raw[0], "MOTION 1\r\n")
        self.assertNotEqual(got[0][1], threading.get_ident())

    def test_out_arguments_come_back_as_a_tuple(self):
        c = self.connected()
        c.EventChannel.SetMotionRegion(0, 2, 5, 6, 70, 80)
        self.assertEqual(c.EventChannel.GetMotionRegion(0, 2), (5, 6, 70, 80))


class StreamTest(ServerTest):
    def test_pictures_come_as_rgb_bytes(self):
        with vistrel.Stream(self.server.address, "admin", PASSWORD) as s:
            d = s.description
            self.assertEqual((d["width"], d["height"]), (176, 144))
            self.assertEqual(d["mac"].count(":"), 5)
            width, height, rgb = s.picture(5000)
            self.assertEqual((width, height), (176, 144))
            self.assertEqual(len(rgb), width * height * 3)
            self.assertGreater(len(set(rgb)), 4)  # a picture, not a blank
            self.assertGreater(s.counts["video_frames"], 0)
            self.assertEqual(s.counts["decode_errors"], 0)
            self.assertGreater(s.counters["pictures_decoded"], 0)
            # Once pictures come, a zero wait finds the latest at once.
            self.assertEqual(s.picture(0)[:2], (176, 144))
            with self.assertRaises(ValueError):
                s.picture(-1)

    def test_a_refused_login_raises(self):
        with self.assertRaisesRegex(vistrel.Error, "login refused") as refused:
            vistrel.Stream(self.server.address, "admin", "wrong")
        self.assertEqual(refused.exception.code, 1030)

    def test_the_stream_uses_the_one_connection_of_its_control(self):
        before = self.server.stream_connections()
        c = self.connected()
        with vistrel.Stream(self.server.address, "admin", PASSWORD) as s:
            self.assertIsNotNone(s.picture(5000))
            self.assertGreater(c.counters["video_frames"], 0)  # the other control's own counts
            self.assertGreater(s.counters["video_frames"], 0)
        # Two controls, two stream connections: nothing else opened one.
        self.assertEqual(self.server.stream_connections() - before, 2)

class SlowConnectTest(ServerTest):
    """A connect that waits says so once, after 2 s, through the logger
    "vistrel" (one line on standard error without logging set up); a quick
    one says nothing."""

    def connect_in_child(self, statement):
        script = "import sys, vistrel\n" + statement % (self.server.address, PASSWORD) + "\nprint('done', file=sys.stderr)"
        return subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)

    def test_a_connect_waiting_for_the_stream_description_says_so(self):
        connects = ["vistrel.Control().Connect(%r, 'admin', %r)", "vistrel.Stream(%r, 'admin', %r).close()"]
        self.server.process.stdin.write(b"fault no-stream-description on\n")
        self.server.process.stdin.flush()
        try:
            for statement in connects:
                child = self.connect_in_child(statement)
                try:
                    started = time.monotonic()
                    # The one line the wait gives, long before 180 s.
                    readable, _, _ = select.select([child.stderr], [], [], 10)
                    line = child.stderr.readline() if readable else ""
                    self.assertIn("still connecting to " + self.server.address, line, statement)
                    self.assertIn("stream description up to 180 s", line)
                    self.assertGreaterEqual(time.monotonic() - started, 1.5)
                finally:
                    child.kill()
                    child.communicate()
        finally:
            self.server.process.stdin.write(b"fault no-stream-description off\n")
            self.server.process.stdin.flush()
        for statement in connects:
            child = self.connect_in_child(statement)
            _, err = child.communicate(timeout=30)
            self.assertNotIn("still connecting", err, statement)
            self.assertIn("done", err, statement)


class TraceTest(ServerTest):
    """The libraries' trace lines go to the logger "vistrel" at debug level:
    a script's standard output is its own, and logging set to debug shows
    how a connect went."""

    def run_child(self, script):
        return subprocess.run([sys.executable, "-c", script % (self.server.address, PASSWORD)],
                              capture_output=True, text=True, timeout=60)

    def test_the_one_liner_prints_only_its_answer(self):
        child = self.run_child(
            "import vistrel; print(vistrel.Stream(%r, 'admin', %r).description['width'])")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "176\n")

    def test_trace_lines_reach_the_logger_at_debug_level(self):
        child = self.run_child(
            "import logging, sys, vistrel\n"
            "logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format='%%(name)s %%(levelname)s %%(message)s')\n"
            "vistrel.Stream(%r, 'admin', %r).close()\n"
            "sum(range(10))  # the main thread runs once more to log what came last")
        self.assertEqual(child.returncode, 0, child.stderr)
        lines = child.stdout.splitlines()
        self.assertIn("vistrel DEBUG stravo: Trying connect to: \"%s:80\"" % self.server.address, lines)
        self.assertTrue(any(line.startswith("vistrel DEBUG stravo: Retrieved MAC string:") for line in lines),
                        child.stdout)


if __name__ == "__main__":
    unittest.main()
