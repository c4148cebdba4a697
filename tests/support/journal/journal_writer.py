#!/usr/bin/env python3
"""Stand-in for the runner child writing the rollback journal.

  journal_writer.py FOLDER append COUNT PREFIX   journal COUNT writes, each
                                                 under the lock, as the runner does
  journal_writer.py FOLDER hold SECONDS          take the lock, say "locked",
                                                 keep it for SECONDS
"""
import fcntl
import json
import os
import sys
import time

MAIN = "write_rollback_journal.json"
OVERFLOW = "write_rollback_journal_overflow.jsonl"
LOCK = "write_rollback_journal.lock"


def snapshot(title):
    return {"title": title, "artist": "Runner", "album": "Album", "captured_fields": ["title"]}


def append_one(folder, pid, index):
    main_path = os.path.join(folder, MAIN)
    items = []
    if os.path.exists(main_path):
        with open(main_path, "rb") as handle:
            items = json.load(handle).get("items", [])
    time.sleep(0.001)  # widen the window a lock must cover
    entry = {"pid": pid, "ts": time.time(), "before": snapshot(pid + " old"),
             "after": snapshot(pid + " new"), "action": "gui_run_apply",
             "operation_id": "runner-op", "state": "applied", "transaction_id": pid}
    items = [entry] + [item for item in items if item.get("pid") != pid]
    spilled = items[2000:]
    items = items[:2000]
    overflow_path = os.path.join(folder, OVERFLOW)
    with open(overflow_path, "ab") as handle:
        if handle.tell() > 0:
            with open(overflow_path, "rb") as reader:
                reader.seek(-1, os.SEEK_END)
                if reader.read(1) != b"\n":
                    handle.write(b"\n")
        for line in [entry] + spilled:
            handle.write(json.dumps(line, separators=(",", ":")).encode() + b"\n")
        handle.flush()
        os.fsync(handle.fileno())
    temporary = main_path + ".runner.tmp"
    with open(temporary, "wb") as handle:
        handle.write(json.dumps({"version": 2, "items": items}).encode())
        handle.flush()
        os.fsync(handle.fileno())
    os.replace(temporary, main_path)


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    lock_path = os.path.join(folder, LOCK)
    if mode == "hold":
        with open(lock_path, "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            print("locked", flush=True)
            time.sleep(float(sys.argv[3]))
        return
    count, prefix = int(sys.argv[3]), sys.argv[4]
    print("started", flush=True)
    for index in range(count):
        with open(lock_path, "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            append_one(folder, "%s%05d" % (prefix, index), index)
            fcntl.flock(lock, fcntl.LOCK_UN)


if __name__ == "__main__":
    main()
