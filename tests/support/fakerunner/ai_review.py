#!/usr/bin/env python3
"""Stand-in for the review tool: `ai_review.py <verb> [--proposal ID] [--token T]`.

Driven by fixture.json in its own folder (see README.md): keeps proposals in
a state file between runs, validates, rejects and approves them (approval
writes the proposal's changes into the music simulator), and plays faults:
malformed output, a hang, a crash, an exit status.
"""
import fcntl
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Snapshot field names to the Music app's property names.
PROPERTIES = {"title": "name", "artist": "artist", "album": "album", "album_artist": "albumArtist",
              "composer": "composer", "genre": "genre", "sort_name": "sortName", "sort_artist": "sortArtist",
              "sort_album": "sortAlbum", "sort_album_artist": "sortAlbumArtist", "sort_composer": "sortComposer"}


def load(path, default):
    if not os.path.exists(path):
        return default
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def save(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(value, handle)
    os.replace(temporary, path)


def environment():
    with open("/proc/self/environ", "rb") as handle:
        pairs = [item.split(b"=", 1) for item in handle.read().split(b"\0") if b"=" in item]
    return {key.decode(): value.decode() for key, value in pairs}


def lock_busy(path):
    """True when another process holds the flock, as the application's lock does."""
    with open(path, "a+") as handle:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(handle, fcntl.LOCK_UN)
        return False


def option(argv, name):
    if name in argv and argv.index(name) + 1 < len(argv):
        return argv[argv.index(name) + 1]
    return None


def play_fault(fault):
    if "pidfile" in fault:
        helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        with open(fault["pidfile"], "w", encoding="utf-8") as handle:
            json.dump({"pid": os.getpid(), "pgid": os.getpgid(0), "helper": helper.pid}, handle)
    if "hang" in fault:
        time.sleep(fault["hang"])
    if "crash" in fault:
        sys.stdout.flush()
        os.kill(os.getpid(), getattr(signal, fault["crash"]))
    if "output" in fault:
        sys.stdout.write(fault["output"])
    elif "answer" in fault:
        sys.stdout.write(json.dumps(fault["answer"]))
    sys.stdout.flush()
    sys.exit(fault.get("exit", 0))


def track_clause(proposal):
    """The track a proposal changes: its persistent_id, else its title, artist and album."""
    if isinstance(proposal.get("persistent_id"), str) and proposal["persistent_id"]:
        return {"persistentID": proposal["persistent_id"]}
    return {"name": proposal.get("title", ""), "artist": proposal.get("artist", ""),
            "album": proposal.get("album", "")}


def write_track(fixture, clause, changes):
    """Writes the changes into the one track the clause finds; its persistent ID, or None."""
    lines = ["const tracks = Application('Music').libraryPlaylists[0].tracks.whose(%s)();" % json.dumps(clause),
             "if (tracks.length !== 1) throw new Error('no such track');"]
    for field, change in sorted(changes.items()):
        lines.append("tracks[0].%s = %s;" % (PROPERTIES[field], json.dumps(change.get("after", ""))))
    lines.append("tracks[0].persistentID();")
    result = subprocess.run([fixture["osascript"], "-l", "JavaScript"], input="\n".join(lines).encode(),
                            capture_output=True)
    if result.returncode != 0:
        return None
    return result.stdout.decode().strip() or clause.get("persistentID", "")


def main():
    argv = sys.argv[1:]
    verb = argv[0] if argv else ""
    fixture = load(os.path.join(HERE, "fixture.json"), {})
    state_path = fixture.get("state", os.path.join(HERE, "state.json"))
    proposals = load(state_path, None)
    if proposals is None:
        proposals = fixture.get("proposals", [])

    if "dump" in fixture:
        record = {"argv": argv, "env": environment(), "cwd": os.getcwd(), "pid": os.getpid(),
                  "pgid": os.getpgid(0)}
        if verb == "approve" and "lock_file" in fixture:
            record["lock_busy"] = lock_busy(fixture["lock_file"])
        with open(fixture["dump"], "a", encoding="utf-8") as handle:
            handle.write(json.dumps(record) + "\n")
    for line in fixture.get("stderr", []):
        sys.stderr.write(line.replace("$TOKEN", os.environ.get("SORVIM_APPLE_DEVELOPER_TOKEN", "")) + "\n")
    sys.stderr.flush()

    fault = fixture.get("faults", {}).get(verb)
    if fault is not None:
        play_fault(fault)

    if verb == "list":
        print(json.dumps({"proposals": proposals}))
        return 0
    proposal = next((item for item in proposals if item.get("id") == option(argv, "--proposal")), None)
    if verb not in ("validate", "reject", "approve"):
        print(json.dumps({"error": "unknown verb %s" % verb}))
        return 2
    if proposal is None:
        print(json.dumps({"error": "no such proposal"}))
        return 1
    answer = {"ok": True}
    if verb == "validate":
        changes = proposal.get("changes", {})
        proposal["status"] = "validated"
        proposal["validation"] = {"status": "ready" if changes else "no_change", "token": "tok-" + proposal["id"],
                                  "changes": changes}
    elif verb == "reject":
        proposal["status"] = "rejected"
    else:
        if option(argv, "--token") != proposal.get("validation", {}).get("token"):
            print(json.dumps({"error": "stale approval token"}))
            return 1
        written = track_clause(proposal).get("persistentID")
        if "osascript" in fixture:
            written = write_track(fixture, track_clause(proposal), proposal.get("changes", {}))
            if written is None:
                proposal["status"] = "write_failed"
                save(state_path, proposals)
                print(json.dumps({"error": "could not write the track"}))
                return 1
        proposal["status"] = "applied"
        answer = {"status": "applied", "persistent_id": written,
                  "unresolved_fields": proposal.get("unresolved_fields", {})}
    save(state_path, proposals)
    print(json.dumps(answer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
