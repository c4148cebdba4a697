"""The one builder of runner event lines, shared by the fake runner and the tests.

An event line is its prefix followed by the standard base64 of the payload's
compact JSON. Run as a program it reads a JSON array of [kind, payload] pairs
on standard input and prints one line per pair, so tests in any language get
exactly the bytes the fake runner would print.
"""
import base64
import json
import sys

PREFIXES = {
    "ISSUE": "ISSUE|",
    "ISSUE_RESOLVED": "ISSUE_RESOLVED|",
    "DRYRESOLVE": "DRYRESOLVE|",
    "UPDATEDWRITE": "UPDATEDWRITE|",
    "EXPERIENCE": "EXPERIENCE|",
}


def encode(payload):
    """Standard base64 of the payload's compact UTF-8 JSON."""
    data = json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return base64.b64encode(data).decode("ascii")


def event_line(kind, payload):
    """The protocol line of an event; EXPERIENCE carries plain JSON."""
    prefix = PREFIXES[kind]
    if kind == "EXPERIENCE":
        return prefix + json.dumps(payload, separators=(",", ":"))
    return prefix + encode(payload)


def main():
    pairs = json.load(sys.stdin)
    out = sys.stdout.buffer
    for kind, payload in pairs:
        out.write(event_line(kind, payload).encode("utf-8") + b"\n")
    out.flush()


if __name__ == "__main__":
    main()
