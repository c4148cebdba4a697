#!/usr/bin/env python3
"""Fake runner: plays the scenario in scenario.json beside this file.

The real runner's environment is built from nothing, so the scenario cannot be
named by a variable; it sits next to the script. See README.md for the steps.
"""
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import payloads  # noqa: E402

out = sys.stdout.buffer
err = sys.stderr.buffer
recorded = []


def write(data, stream=out):
    stream.write(data)
    stream.flush()


def received_environment():
    # os.environ may hold variables the interpreter added itself (locale
    # coercion); the process's own block is what the parent passed.
    with open("/proc/self/environ", "rb") as f:
        pairs = [p for p in f.read().split(b"\0") if p]
    env = {}
    for pair in pairs:
        key, _, value = pair.partition(b"=")
        env[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return env


def record_signal(number, _frame):
    recorded.append(signal.Signals(number).name)
    path = scenario.get("signal_log")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(signal.Signals(number).name + "\n")


def set_signals(table):
    for name, action in table.items():
        number = getattr(signal, name)
        if action == "ignore":
            signal.signal(number, signal.SIG_IGN)
        elif action == "record":
            signal.signal(number, record_signal)
        elif action.startswith("exit:"):
            code = int(action[5:])
            signal.signal(number, lambda *_a, c=code: os._exit(c))
        else:
            signal.signal(number, signal.SIG_DFL)


def grandchild(spec):
    # A helper that keeps our output pipe open after we exit.
    kwargs = {"stdout": sys.stdout.fileno(), "stderr": subprocess.STDOUT}
    if spec.get("new_session"):
        kwargs["start_new_session"] = True
    code = "import time; time.sleep(%f)" % spec.get("seconds", 30)
    if spec.get("ignore_signals"):
        code = ("import signal; signal.signal(signal.SIGINT, signal.SIG_IGN); "
                "signal.signal(signal.SIGTERM, signal.SIG_IGN); ") + code
    proc = subprocess.Popen([sys.executable, "-c", code], **kwargs)
    if spec.get("pidfile"):
        with open(spec["pidfile"], "w", encoding="utf-8") as f:
            f.write(str(proc.pid))


def play(spec):
    # A generated output file, as fast as the pipe takes it or paced at
    # lines_per_second (written in 10 ms slices).
    rate = spec.get("lines_per_second")
    with open(spec["play"], "rb") as f:
        if not rate:
            for chunk in iter(lambda: f.read(65536), b""):
                out.write(chunk)
            out.flush()
            return
        per_slice = max(1, int(rate / 100))
        start = time.monotonic()
        sent = 0
        while True:
            lines = [line for line in (f.readline() for _ in range(per_slice)) if line]
            if not lines:
                break
            write(b"".join(lines))
            sent += len(lines)
            ahead = start + sent / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


def run(steps):
    for step in steps:
        if "line" in step:
            write(step["line"].encode("utf-8") + b"\n")
        elif "stderr" in step:
            # Where Python's logging and tracebacks go; the run engine reads
            # both streams as one.
            write(step["stderr"].encode("utf-8") + b"\n", err)
        elif "event" in step:
            write(payloads.event_line(step["event"], step["payload"]).encode("utf-8") + b"\n")
        elif "bytes" in step:
            write(bytes.fromhex(step["bytes"]))
        elif "snapshot" in step:
            snap = step["snapshot"]
            path = os.environ.get("SORVIM_LIBRARY_SNAPSHOT_OUTPUT")
            if path:
                with open(path, "w", encoding="utf-8") as f:
                    f.write("COUNT|%d\n" % snap["count"])
                    for pid in snap["ids"]:
                        f.write(pid + "\n")
        elif "play" in step:
            play(step)
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "wait_for_signal" in step:
            deadline = time.time() + step["wait_for_signal"]
            while time.time() < deadline and not recorded:
                time.sleep(0.01)
        elif "signals" in step:
            set_signals(step["signals"])
        elif "grandchild" in step:
            grandchild(step["grandchild"])
        elif "first_time" in step:
            # Plays "steps" while the marker file is missing (creating it),
            # "otherwise" once it exists: a run that behaves differently
            # when it is started again.
            marker = step["first_time"]
            if os.path.exists(marker):
                run(step.get("otherwise", []))
            else:
                open(marker, "w").close()
                run(step.get("steps", []))
        elif "repeat" in step:
            for _ in range(step["repeat"]):
                run(step["steps"])
        elif "last" in step:
            write(step["last"].encode("utf-8"))
        elif "exit" in step:
            out.flush()
            os._exit(step["exit"])


with open(os.path.join(HERE, "scenario.json"), encoding="utf-8") as f:
    scenario = json.load(f)

if scenario.get("dump"):
    with open(scenario["dump"], "w", encoding="utf-8") as f:
        json.dump({"argv": sys.argv, "env": received_environment(), "pid": os.getpid(),
                   "pgid": os.getpgid(0)}, f)

if scenario.get("invocation_log"):
    # One JSON line per start: the arguments and the input persistent IDs
    # (the input file is read now: it is removed when the run ends).
    pids = [sys.argv[i + 1] for i, a in enumerate(sys.argv[:-1]) if a == "--persistent-id"]
    if "--input-pids-file" in sys.argv:
        with open(sys.argv[sys.argv.index("--input-pids-file") + 1], encoding="utf-8") as f:
            pids += json.load(f)
    with open(scenario["invocation_log"], "a", encoding="utf-8") as f:
        f.write(json.dumps({"argv": sys.argv[1:], "pids": pids}) + "\n")

if "--tool-native-album-drop-json" in sys.argv:
    capture = scenario.get("capture", {})
    run(capture.get("steps", []))
    out.flush()
    os._exit(capture.get("exit", 0))

run(scenario.get("steps", []))
out.flush()
os._exit(scenario.get("exit", 0))
