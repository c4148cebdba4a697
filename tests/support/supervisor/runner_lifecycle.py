#!/usr/bin/env python3
"""Stand-in for the runner supervisor, in its two calling conventions.

runner_lifecycle.py <app pid> --exec <program> [args...]
    Runs the program as its child with the same standard input, output and
    error, forwards SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 to it and
    exits with its status (128 + the signal number when a signal ended it).

    Faults, by environment variable:
      FAKE_SUPERVISOR_GRANDCHILD_PIDFILE  before starting the program, leave
          a grandchild behind that ignores SIGINT and SIGTERM, writes its
          process ID to this file and then appends a line to
          FAKE_SUPERVISOR_GRANDCHILD_OUTPUT (when set) every 50 ms for ever.
      FAKE_SUPERVISOR_IGNORE_SIGNALS=1    the supervisor ignores SIGINT and
          SIGTERM and forwards nothing (only SIGKILL ends it).

runner_lifecycle.py <app pid> <runner script> [options...]
    Replaces itself with the runner script under the same interpreter,
    keeping exactly the environment it was given (no faults: the run engine
    starts its child with an environment built from nothing).

Anything else is a usage error (status 64).
"""
import os
import signal
import subprocess
import sys
import time

USAGE = ("usage: runner_lifecycle.py <pid> --exec <program> [args...]\n"
         "       runner_lifecycle.py <pid> <runner script> [options...]\n")


def exec_runner_script():
    # The interpreter may have added variables of its own (locale coercion);
    # the runner gets exactly the block this process was started with.
    with open("/proc/self/environ", "rb") as f:
        env = dict(p.split(b"=", 1) for p in f.read().split(b"\0") if b"=" in p)
    os.execve(sys.executable, [sys.executable, sys.argv[2]] + sys.argv[3:], env)


def leave_grandchild(pid_file):
    child = os.fork()
    if child != 0:
        return
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    temporary = pid_file + ".tmp"
    with open(temporary, "w") as handle:
        handle.write(str(os.getpid()))
    os.rename(temporary, pid_file)
    output = os.environ.get("FAKE_SUPERVISOR_GRANDCHILD_OUTPUT")
    while True:
        if output:
            with open(output, "a") as handle:
                handle.write("still writing\n")
        time.sleep(0.05)


def run_forwarding():
    pid_file = os.environ.get("FAKE_SUPERVISOR_GRANDCHILD_PIDFILE")
    if pid_file:
        leave_grandchild(pid_file)
    ignore = os.environ.get("FAKE_SUPERVISOR_IGNORE_SIGNALS") == "1"
    if ignore:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    try:
        child = subprocess.Popen(sys.argv[3:])
    except OSError as error:
        sys.stderr.write("runner_lifecycle: cannot start %s: %s\n" % (sys.argv[3], error))
        return 127
    if not ignore:
        def forward(number, _frame):
            try:
                child.send_signal(number)
            except ProcessLookupError:
                pass
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2):
            signal.signal(number, forward)
    while True:
        try:
            status = child.wait()
            break
        except InterruptedError:
            continue
    return 128 - status if status < 0 else status


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        sys.stderr.write(USAGE)
        return 64
    if sys.argv[2] != "--exec":
        exec_runner_script()
    if len(sys.argv) < 4:
        sys.stderr.write(USAGE)
        return 64
    return run_forwarding()


if __name__ == "__main__":
    sys.exit(main())
