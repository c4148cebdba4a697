"""Stand-in for the runner's resolver mode (run as `python -m sorvim`).

It does what scenario.json beside it says, step by step, and records each
invocation (arguments, environment, file modes, process ids) as
invocation-<n>.json in the same folder.

Steps (objects, in order):
  {"progress": "all" | [index, ...]}   append one result line per track
  {"progress_raw": "text"}             append text to the progress file
  {"stderr": "text", "newline": bool}  write to standard error (newline default true)
  {"stdout": "response"}               print the full response for the input
  {"stdout_raw": "text"}               print text as it stands, without a line feed
  {"missing_module_unless": "file"}    fail like a missing jwt module unless the file exists
  {"ignore_signals": true}             ignore SIGTERM and SIGINT
  {"spawn_helper": true}               start a helper that ignores them too (helper.pid)
  {"progress_forever": seconds, "indexes": [...]}
                                       keep appending result lines of those tracks (all by
                                       default) at that interval
  {"sleep": seconds}
  {"exit": status}
Per-track statuses come from "statuses" (persistent id to status), "found" otherwise.
"""

import argparse
import json
import os
import signal
import sys
import time

HERE = os.getcwd()


def load_scenario():
    with open(os.path.join(HERE, "scenario.json"), encoding="utf-8") as handle:
        return json.load(handle)


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool-resolve-json", action="store_true")
    parser.add_argument("--tool-input")
    parser.add_argument("--tool-progress-file")
    parser.add_argument("--languages")
    parser.add_argument("--lang-detect")
    parser.add_argument("--search-limit")
    parser.add_argument("--search-expand-limit")
    parser.add_argument("--ignore-cache", action="store_true")
    parser.add_argument("--use-backend-v2-search", action="store_true")
    parser.add_argument("--force-target-region")
    parser.add_argument("--strict-id-match", action="store_true")
    parser.add_argument("--no-strict-id-match", action="store_true")
    parser.add_argument("--no-skip-local-uploaded-tracks", action="store_true")
    parser.add_argument("--no-han-fallback-script-conversion", action="store_true")
    parser.add_argument("--han-family-mode")
    parser.add_argument("--enhanced", action="store_true")
    return parser.parse_args()


def file_mode(path):
    try:
        return oct(os.stat(path).st_mode & 0o777)
    except OSError:
        return None


def record_invocation(args, tracks):
    index = 1
    while os.path.exists(os.path.join(HERE, "invocation-%d.json" % index)):
        index += 1
    record = {
        "argv": sys.argv[1:],
        "environment": dict(os.environ),
        "cwd": HERE,
        "input_mode": file_mode(args.tool_input),
        "progress_mode": file_mode(args.tool_progress_file),
        "tracks": tracks,
        "pid": os.getpid(),
        "parent_pid": os.getppid(),
        "pgid": os.getpgid(0),
    }
    with open(os.path.join(HERE, "invocation-%d.json" % index), "w", encoding="utf-8") as handle:
        json.dump(record, handle)


def result_for(track, statuses):
    return {
        "persistent_id": track["persistent_id"],
        "status": statuses.get(track["persistent_id"], "found"),
        "correction": {"title": track["title"] + " (fixed)"},
        "messages": [],
        "rate_limited": False,
    }


def append_progress(path, text):
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text)
        handle.flush()


def run():
    args = parse_arguments()
    scenario = load_scenario()
    with open(args.tool_input, encoding="utf-8") as handle:
        tracks = json.load(handle)
    record_invocation(args, tracks)
    statuses = scenario.get("statuses", {})
    for step in scenario.get("steps", []):
        if "progress" in step:
            chosen = step["progress"]
            indexes = range(len(tracks)) if chosen == "all" else chosen
            for index in indexes:
                append_progress(args.tool_progress_file, json.dumps(result_for(tracks[index], statuses)) + "\n")
        elif "progress_raw" in step:
            append_progress(args.tool_progress_file, step["progress_raw"])
        elif "stderr" in step:
            sys.stderr.write(step["stderr"] + ("\n" if step.get("newline", True) else ""))
            sys.stderr.flush()
        elif "stdout" in step:
            results = [result_for(track, statuses) for track in tracks]
            summary = {key: 0 for key in ("found", "review", "no_change", "not_found", "error", "rate_limited")}
            summary["total"] = len(results)
            for result in results:
                summary[result["status"]] = summary.get(result["status"], 0) + 1
            sys.stdout.write(json.dumps({"summary": summary, "results": results}) + "\n")
            sys.stdout.flush()
        elif "stdout_raw" in step:
            sys.stdout.write(step["stdout_raw"])
            sys.stdout.flush()
        elif "missing_module_unless" in step:
            if not os.path.exists(os.path.join(HERE, step["missing_module_unless"])):
                sys.stderr.write("Traceback (most recent call last):\n")
                sys.stderr.write("ModuleNotFoundError: No module named 'jwt'\n")
                sys.exit(1)
        elif step.get("ignore_signals"):
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        elif step.get("spawn_helper"):
            import subprocess

            helper = subprocess.Popen([sys.executable, "-c",
                "import signal, time\n"
                "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
                "time.sleep(3600)\n"])
            with open(os.path.join(HERE, "helper.pid"), "w", encoding="utf-8") as handle:
                handle.write(str(helper.pid))
        elif "progress_forever" in step:
            indexes = step.get("indexes", list(range(len(tracks))))
            index = 0
            while True:
                track = tracks[indexes[index % len(indexes)]]
                append_progress(args.tool_progress_file, json.dumps(result_for(track, statuses)) + "\n")
                index += 1
                time.sleep(step["progress_forever"])
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "exit" in step:
            sys.exit(step["exit"])


if __name__ == "__main__":
    run()
