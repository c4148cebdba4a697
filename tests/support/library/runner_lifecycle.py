#!/usr/bin/env python3
"""Stand-in supervisor: checks its calling convention, then runs the child."""
import os
import sys

if len(sys.argv) < 4 or not sys.argv[1].isdigit() or sys.argv[2] != "--exec":
    sys.stderr.write("usage: runner_lifecycle.py <pid> --exec <program> [args...]\n")
    sys.exit(64)
os.execv(sys.argv[3], sys.argv[3:])
