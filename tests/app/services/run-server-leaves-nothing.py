#!/usr/bin/env python3
"""tessaly-run-server stops its server and everything the server started when it is told to stop.

    run-server-leaves-nothing.py <tessaly-run-server> <kind> <wardend> <work folder> term|ctrl-c

Starts the kind's server as `make run` does, waits for "ready", then stops it as the run's end does
(term: SIGTERM to the program) or as Ctrl-C on a terminal does (ctrl-c: SIGINT to the whole process
group, the servers' processes included). This script is the reaper of every orphan below it, so a
process the server left running (a daemon whose parent ended) comes to it: the test fails when the
program does not exit 0 or when any process of the run is still there once it ended.
"""
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def children():
    """The processes whose parent is this one (zombies reaped first), by pid with their command lines."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
    found = {}
    me = os.getpid()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != me or fields[0] == "Z":
                continue
            with open(f"/proc/{name}/cmdline", "rb") as line:
                found[int(name)] = line.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, IndexError, ValueError):
            continue
    return found


def end_all(pids):
    """Kills what the test found left, so that nothing of it outlives the test."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    children()


def main():
    program, kind, wardend, work, how = sys.argv[1:6]
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("cannot become the reaper of orphans")
        return 1
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work)
    sample = os.path.join(work, "sample")
    os.makedirs(sample)
    with open(os.path.join(sample, "a.txt"), "w") as f:
        f.write("a file\n")
    env = dict(os.environ, HOME=os.path.join(work, "client/home"), TESSALY_ROOT=os.path.join(work, "client/root"))
    # A process group of its own, as a shell's job is: Ctrl-C reaches all of it.
    server = subprocess.Popen([program, "--kind", kind, "--folder", os.path.join(work, "server"), "--name",
                               "Sample", "--source", sample, "--wardend", wardend],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                              process_group=0)
    # SIGCHLD held back from here on (the program started above keeps its own mask): an end below this
    # process is waited for with sigtimedwait.
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
    said = b""
    deadline = time.monotonic() + 600
    # "ready" on the program's output is its only word that the server runs.
    while b"\nready\n" not in b"\n" + said:
        ready, _, _ = select.select([server.stdout], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(server.stdout.fileno(), 65536) if ready else b""
        if not chunk:
            print(f"the {kind} server did not start:\n{said.decode(errors='replace')}")
            server.kill()
            server.wait()
            end_all(children())
            return 1
        said += chunk
    below = subprocess.run(["ps", "--no-headers", "-o", "pid,comm", "--ppid", str(server.pid)], capture_output=True,
                           text=True).stdout
    print(f"{kind}: started; its processes:\n{below}")
    if how == "ctrl-c":
        os.killpg(server.pid, signal.SIGINT)
    else:
        server.send_signal(signal.SIGTERM)
    try:
        code = server.wait(timeout=120)
    except subprocess.TimeoutExpired:
        # Killed, and what it leaves then is ended below all the same (none of it may outlive the test).
        print(f"{kind}: the program did not end within two minutes of the stop")
        server.kill()
        code = server.wait()
    # What it said while stopping (a process left holding the pipe must not keep this waiting).
    while select.select([server.stdout], [], [], 0)[0]:
        chunk = os.read(server.stdout.fileno(), 65536)
        if not chunk:
            break
        said += chunk
    said = said.decode(errors="replace")
    left = children()
    # A process that got the stop itself may still be on its way out: given up to 20 s to go.
    ends = time.monotonic() + 20
    while left and time.monotonic() < ends:
        signal.sigtimedwait([signal.SIGCHLD], max(0.01, ends - time.monotonic()))
        left = children()
    end_all(left)
    failed = False
    if code != 0:
        print(f"{kind}: the program ended with {code} instead of 0 after the stop ({how}):\n{said}")
        failed = True
    if left:
        print(f"{kind}: left running after the stop ({how}):")
        for pid, line in left.items():
            print(f"  {pid} {line}")
        failed = True
    if not failed:
        print(f"{kind}: stopped ({how}) with exit 0; nothing of it left running")
        subprocess.run(["rm", "-rf", work])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
