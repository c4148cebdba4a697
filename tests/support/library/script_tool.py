#!/usr/bin/env python3
"""Stand-in for the script tool running a program file.

Called as the tool is, `script_tool.py [-l JavaScript] <program file>`; the
program file is a fixture: its lines are printed as they are, except
directives:
  #exit N      exit with status N after printing
  #sleep S     sleep S seconds first
  #stderr TEXT print TEXT on standard error
  #env NAME    print "ENV|NAME=<value or <unset>>" on standard error
  #argv        print "ARGV|" and the arguments (after the tool) joined by
               blanks on standard error
"""
import os
import sys
import time

status = 0
with open(sys.argv[-1], encoding="utf-8") as fixture:
    for line in fixture.read().split("\n"):
        if line.startswith("#exit "):
            status = int(line.split()[1])
        elif line.startswith("#sleep "):
            time.sleep(float(line.split()[1]))
        elif line.startswith("#stderr "):
            sys.stderr.write(line[len("#stderr "):] + "\n")
            sys.stderr.flush()
        elif line.startswith("#env "):
            name = line.split()[1]
            sys.stderr.write("ENV|%s=%s\n" % (name, os.environ.get(name, "<unset>")))
        elif line == "#argv":
            sys.stderr.write("ARGV|%s\n" % " ".join(sys.argv[1:]))
        else:
            sys.stdout.write(line + "\n")
sys.stdout.flush()
sys.exit(status)
