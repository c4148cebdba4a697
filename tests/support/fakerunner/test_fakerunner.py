"""Self-tests of the fake runner and its payload builder."""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import payloads  # noqa: E402


class PayloadBuilderTest(unittest.TestCase):
    def test_event_lines_round_trip(self):
        cases = [
            ("ISSUE", {"pid": "00000000000000AA", "title": "東京"}),
            ("ISSUE_RESOLVED", {"pid": "00000000000000AA"}),
            ("DRYRESOLVE", {"pid": "1", "status": "OK"}),
            ("UPDATEDWRITE", {"pid": "2", "regroupBefore": {"album": "a"}}),
        ]
        for kind, payload in cases:
            line = payloads.event_line(kind, payload)
            prefix, _, body = line.partition("|")
            self.assertEqual(prefix + "|", payloads.PREFIXES[kind])
            self.assertEqual(json.loads(base64.b64decode(body, validate=True)), payload)

    def test_program_prints_one_line_per_pair(self):
        pairs = [["ISSUE", {"pid": "A"}], ["EXPERIENCE", {"k": 1}]]
        out = subprocess.run([sys.executable, os.path.join(HERE, "payloads.py")],
                             input=json.dumps(pairs).encode(), capture_output=True, check=True).stdout
        lines = out.decode().split("\n")
        self.assertEqual(lines[0], payloads.event_line("ISSUE", {"pid": "A"}))
        self.assertEqual(lines[1], 'EXPERIENCE|{"k":1}')
        self.assertEqual(lines[2], "")


class FakeRunnerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        for name in ("sorvim.py", "../supervisor/runner_lifecycle.py", "payloads.py"):
            shutil.copy(os.path.join(HERE, name), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def play(self, scenario, env=None):
        with open(os.path.join(self.dir, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        return subprocess.run([sys.executable, os.path.join(self.dir, "runner_lifecycle.py"), "123",
                               os.path.join(self.dir, "sorvim.py"), "--apply"],
                              env=env if env is not None else {}, capture_output=True)

    def test_dumps_argv_and_exact_environment(self):
        dump = os.path.join(self.dir, "dump.json")
        result = self.play({"dump": dump}, env={"ONLY": "this"})
        self.assertEqual(result.returncode, 0)
        with open(dump, encoding="utf-8") as f:
            data = json.load(f)
        self.assertEqual(data["argv"][1:], ["--apply"])
        self.assertEqual(data["env"], {"ONLY": "this"})

    def test_steps_lines_bytes_last_line_and_exit_status(self):
        snap = os.path.join(self.dir, "snap.txt")
        result = self.play({"steps": [
            {"line": "[1/2] one"},
            {"event": "ISSUE", "payload": {"pid": "X"}},
            {"bytes": "ff0a"},
            {"snapshot": {"count": 1, "ids": ["00000000000000AA"]}},
            {"last": "tail"},
            {"exit": 3},
        ]}, env={"SORVIM_LIBRARY_SNAPSHOT_OUTPUT": snap})
        self.assertEqual(result.returncode, 3)
        expected = b"[1/2] one\n" + payloads.event_line("ISSUE", {"pid": "X"}).encode() + b"\n\xff\ntail"
        self.assertEqual(result.stdout, expected)
        with open(snap, encoding="utf-8") as f:
            self.assertEqual(f.read(), "COUNT|1\n00000000000000AA\n")

    def test_stderr_lines_reach_standard_error_in_order(self):
        with open(os.path.join(self.dir, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump({"steps": [{"line": "one"}, {"stderr": "two\nthree"}, {"line": "four"}]}, f)
        # Both streams into one pipe, as the run engine reads them.
        result = subprocess.run([sys.executable, os.path.join(self.dir, "sorvim.py")], env={},
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(result.stdout, b"one\ntwo\nthree\nfour\n")
        alone = subprocess.run([sys.executable, os.path.join(self.dir, "sorvim.py")], env={},
                               capture_output=True)
        self.assertEqual((alone.stdout, alone.stderr), (b"one\nfour\n", b"two\nthree\n"))

    def test_signals_are_recorded_ignored_or_obeyed(self):
        log = os.path.join(self.dir, "signals.txt")
        with open(os.path.join(self.dir, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump({"signal_log": log, "steps": [
                {"signals": {"SIGUSR1": "record", "SIGTERM": "ignore", "SIGINT": "exit:130"}},
                {"line": "ready"}, {"sleep": 5}]}, f)
        proc = subprocess.Popen([sys.executable, os.path.join(self.dir, "sorvim.py")], env={},
                                stdout=subprocess.PIPE)
        self.assertEqual(proc.stdout.readline(), b"ready\n")
        # One at a time: pending signals are delivered lowest number first.
        proc.send_signal(signal.SIGUSR1)
        deadline = time.time() + 5
        while not os.path.exists(log) and time.time() < deadline:
            time.sleep(0.01)
        proc.send_signal(signal.SIGTERM)
        time.sleep(0.1)
        self.assertIsNone(proc.poll())
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=5), 130)
        proc.stdout.close()
        with open(log, encoding="utf-8") as f:
            self.assertEqual(f.read(), "SIGUSR1\n")

    def test_first_time_steps_then_the_others(self):
        marker = os.path.join(self.dir, "started")
        scenario = {"steps": [{"first_time": marker, "steps": [{"line": "first"}, {"exit": 1}],
                               "otherwise": [{"line": "again"}]}]}
        first = self.play(scenario)
        second = self.play(scenario)
        self.assertEqual((first.returncode, first.stdout), (1, b"first\n"))
        self.assertEqual((second.returncode, second.stdout), (0, b"again\n"))

    def test_played_output_arrives_whole_at_its_pace(self):
        output = os.path.join(self.dir, "output.txt")
        lines = b"".join(b"[%d/600] track %d\n" % (i, i) for i in range(1, 601))
        with open(output, "wb") as f:
            f.write(lines + b"no line feed")
        burst = self.play({"steps": [{"play": output}, {"line": "end"}]})
        self.assertEqual(burst.stdout, lines + b"no line feedend\n")
        started = time.monotonic()
        paced = self.play({"steps": [{"play": output, "lines_per_second": 1000}]})
        self.assertEqual(paced.stdout, lines + b"no line feed")
        # 601 lines at 1,000 a second take at least 0.6 s.
        self.assertGreaterEqual(time.monotonic() - started, 0.6)

    def test_grandchild_can_ignore_interrupt_and_terminate(self):
        pidfile = os.path.join(self.dir, "grandchild.pid")
        with open(os.path.join(self.dir, "scenario.json"), "w", encoding="utf-8") as f:
            json.dump({"steps": [{"grandchild": {"seconds": 30, "pidfile": pidfile, "ignore_signals": True}}]}, f)
        # The helper keeps the output open: nothing here waits for its end.
        runner = subprocess.Popen([sys.executable, os.path.join(self.dir, "sorvim.py")], env={},
                                  stdout=subprocess.DEVNULL)
        self.assertEqual(runner.wait(timeout=10), 0)
        with open(pidfile, encoding="utf-8") as f:
            pid = int(f.read())
        try:
            time.sleep(0.3)  # let it install its handlers
            os.kill(pid, signal.SIGINT)
            os.kill(pid, signal.SIGTERM)
            time.sleep(0.2)
            os.kill(pid, 0)  # still there
        finally:
            os.kill(pid, signal.SIGKILL)

if __name__ == "__main__":
    unittest.main()
