#!/usr/bin/env python3
"""Stand-in runner supervisor: <application pid> <runner script> [options...].

Checks the calling convention, then replaces itself with the runner script
under the same interpreter, keeping exactly the environment it was given.
"""
import os
import sys

if len(sys.argv) < 3 or not sys.argv[1].isdigit():
    sys.stderr.write("usage: runner_lifecycle.py <pid> <runner script> [options...]\n")
    sys.exit(64)
# The interpreter may have added variables of its own (locale coercion); the
# runner gets exactly the block this process was started with.
with open("/proc/self/environ", "rb") as f:
    env = dict(p.split(b"=", 1) for p in f.read().split(b"\0") if b"=" in p)
os.execve(sys.executable, [sys.executable, sys.argv[2]] + sys.argv[3:], env)
