"""Self-tests of the fake review tool."""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class FakeReviewToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        shutil.copy(os.path.join(HERE, "ai_review.py"), self.dir)
        self.proposals = [{"id": "p1", "persistent_id": "AAAA000000000001", "status": "pending", "title": "One",
                           "changes": {"title": {"before": "old", "after": "new"}}},
                          {"id": "p2", "persistent_id": "AAAA000000000002", "status": "pending", "title": "Two"}]

    def tearDown(self):
        shutil.rmtree(self.dir)

    def fixture(self, **members):
        members.setdefault("proposals", self.proposals)
        with open(os.path.join(self.dir, "fixture.json"), "w", encoding="utf-8") as handle:
            json.dump(members, handle)

    def run_tool(self, *argv, env=None, timeout=20):
        return subprocess.run([sys.executable, os.path.join(self.dir, "ai_review.py"), *argv], capture_output=True,
                              env=env if env is not None else {"SORVIM_APPLE_DEVELOPER_TOKEN": "tok-secret"},
                              timeout=timeout)

    def answer(self, *argv):
        result = self.run_tool(*argv)
        return result.returncode, json.loads(result.stdout)

    def test_list_validate_reject_approve_keep_state(self):
        self.fixture()
        status, answer = self.answer("list")
        self.assertEqual((status, [p["id"] for p in answer["proposals"]]), (0, ["p1", "p2"]))
        self.assertEqual(self.answer("validate", "--proposal", "p1")[0], 0)
        self.assertEqual(self.answer("validate", "--proposal", "p2")[0], 0)
        self.assertEqual(self.answer("reject", "--proposal", "p2")[0], 0)
        listed = {p["id"]: p for p in self.answer("list")[1]["proposals"]}
        self.assertEqual(listed["p1"]["validation"], {"status": "ready", "token": "tok-p1",
                                                      "changes": self.proposals[0]["changes"]})
        self.assertEqual(listed["p2"]["status"], "rejected")
        self.assertEqual(self.answer("approve", "--proposal", "p1", "--token", "stale"),
                         (1, {"error": "stale approval token"}))
        self.assertEqual(self.answer("approve", "--proposal", "p1", "--token", "tok-p1"),
                         (0, {"status": "applied", "persistent_id": "AAAA000000000001", "unresolved_fields": {}}))
        self.assertEqual(self.answer("list")[1]["proposals"][0]["status"], "applied")

    def script_tool(self, answer=""):
        """A script tool that keeps the program it is given and prints the answer; its path and the kept program's."""
        tool = os.path.join(self.dir, "osascript")
        seen = os.path.join(self.dir, "script.js")
        with open(tool, "w", encoding="utf-8") as handle:
            handle.write("#!/bin/sh\ncat > %s\n%s" % (seen, "echo %s\n" % answer if answer else ""))
        os.chmod(tool, stat.S_IRWXU)
        return tool, seen

    def test_approve_writes_through_the_script_tool_and_probes_the_lock(self):
        tool, seen = self.script_tool()
        lock = os.path.join(self.dir, "op.lock")
        dump = os.path.join(self.dir, "dump.jsonl")
        self.fixture(osascript=tool, lock_file=lock, dump=dump)
        self.answer("validate", "--proposal", "p1")
        self.assertEqual(self.answer("approve", "--proposal", "p1", "--token", "tok-p1")[0], 0)
        with open(seen, encoding="utf-8") as handle:
            script = handle.read()
        self.assertIn('whose({"persistentID": "AAAA000000000001"})', script)
        self.assertIn('tracks[0].name = "new";', script)
        with open(dump, encoding="utf-8") as handle:
            records = [json.loads(line) for line in handle]
        self.assertEqual([r["argv"][0] for r in records], ["validate", "approve"])
        self.assertEqual(records[1]["env"], {"SORVIM_APPLE_DEVELOPER_TOKEN": "tok-secret"})
        self.assertIs(records[1]["lock_busy"], False)
        holder = subprocess.Popen(["flock", lock, "sh", "-c", "echo locked; sleep 5"], stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"locked\n")
            self.answer("approve", "--proposal", "p1", "--token", "tok-p1")
            with open(dump, encoding="utf-8") as handle:
                self.assertIs([json.loads(line) for line in handle][-1]["lock_busy"], True)
        finally:
            holder.kill()
            holder.wait()

    def test_a_proposal_without_persistent_id_is_written_by_title_artist_and_album(self):
        tool, seen = self.script_tool("BBBB000000000009")
        self.proposals = [{"id": "p3", "status": "pending", "title": "夜", "artist": "A", "album": "B",
                           "changes": {"album": {"before": "B", "after": "C"}}}]
        self.fixture(osascript=tool)
        self.answer("validate", "--proposal", "p3")
        self.assertEqual(self.answer("approve", "--proposal", "p3", "--token", "tok-p3"),
                         (0, {"status": "applied", "persistent_id": "BBBB000000000009", "unresolved_fields": {}}))
        with open(seen, encoding="utf-8") as handle:
            script = handle.read()
        self.assertIn('whose({"name": "\\u591c", "artist": "A", "album": "B"})', script)

    def test_stderr_lines_carry_the_token_when_asked(self):
        self.fixture(stderr=["plain", "token=$TOKEN"])
        result = self.run_tool("list")
        self.assertEqual(result.stderr, b"plain\ntoken=tok-secret\n")

    def test_faults(self):
        cases = [({"output": "not json"}, 0, b"not json"),
                 ({"answer": {"error": "broken"}, "exit": 3}, 3, b'{"error": "broken"}'),
                 ({"crash": "SIGSEGV"}, -signal.SIGSEGV, b""),
                 ({"hang": 0.2, "output": ""}, 0, b"")]
        for fault, status, output in cases:
            with self.subTest(fault=fault):
                self.fixture(faults={"list": fault})
                result = self.run_tool("list")
                self.assertEqual((result.returncode, result.stdout), (status, output))

    def test_hang_leaves_its_group_and_a_helper(self):
        pidfile = os.path.join(self.dir, "pids.json")
        self.fixture(faults={"list": {"hang": 30, "pidfile": pidfile}})
        child = subprocess.Popen([sys.executable, os.path.join(self.dir, "ai_review.py"), "list"],
                                 start_new_session=True, stdout=subprocess.DEVNULL)
        try:
            deadline = time.time() + 10
            while not os.path.exists(pidfile) and time.time() < deadline:
                time.sleep(0.05)
            with open(pidfile, encoding="utf-8") as handle:
                pids = json.load(handle)
            self.assertEqual(pids["pgid"], child.pid)
            self.assertEqual(os.getpgid(pids["helper"]), child.pid)
            self.assertIsNone(child.poll())
        finally:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()


if __name__ == "__main__":
    unittest.main()
