#!/usr/bin/env python3
"""What `make run STORAGE=all` printed stays a console a person can read.

    run-console-lines.py <the run's output>

For every kind: under 40 lines besides the header (the lines up to its backup's start: the server's
start and where everything lies), no run log copied line by line (that is VERBOSE=1's), no word of a
change journal (no server kind's run keeps one), each run log named at the end as a file that exists.
"""
import os
import re
import sys

LIMIT = 40


def main():
    with open(sys.argv[1], errors="replace") as out:
        lines = out.read().split("\n")
    sections, kind = {}, None
    for line in lines:
        started = re.match(r"^==== STORAGE=(\S+)$", line)
        if started:
            kind = started.group(1)
            sections[kind] = []
        elif kind:
            sections[kind].append(line)
    failed = []
    if not sections:
        failed.append("no kind ran")
    for kind, section in sections.items():
        begin = next((i for i, line in enumerate(section) if line.startswith("== backup")), None)
        if begin is None:
            failed.append(f"{kind}: no backup started")
            continue
        body = [line for line in section[begin:] if line.strip()]
        if len(body) >= LIMIT:
            failed.append(f"{kind}: {len(body)} lines besides the header (fewer than {LIMIT} expected):\n  " +
                          "\n  ".join(body))
        if any(line.startswith("  log | ") for line in body):
            failed.append(f"{kind}: the run log was copied to the console")
        journal = [line for line in body if re.search(r"file monitor event|event journal", line)]
        if journal:
            failed.append(f"{kind}: a change journal's absence told where none can exist: {journal[0]}")
        logs = [line.split(":", 1)[1].strip() for line in body if line.startswith("run log:")]
        if not logs:
            failed.append(f"{kind}: no run log named at the end")
        failed += [f"{kind}: the run log {log} does not exist" for log in logs if not os.path.isfile(log)]
        print(f"{kind}: {len(body)} lines besides the header")
    for failure in failed:
        print(failure)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
