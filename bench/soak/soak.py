"""Soak of the headless agent against qor-sandbox; bench/run-soak starts it.

soak.py SANDBOX TVF_SIM AGENT MINUTES

Rounds until the time is up: the sandbox sends a handful of commands, a screen picture and file
actions, waits for each reply, then drops the connection; the agent reconnects (back-off of one
second) and registers again. Every round does the same work: the tool's result folders of old
runs are removed as the soak goes. From the end of the first round on, every 10 s the agent's
resident memory, open descriptors and threads are read from /proc. The first and last figures and the
least-squares slope of each are printed, one sample a minute, and a last line "BENCH soak ...".
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SAMPLE_SECONDS = 10
CLIENT = ("soak-agent", "soak-secret-never-logged")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(url, method="GET", body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


def figures(pid):
    status = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return {
        "rss_mb": int(status["VmRSS"].split()[0]) / 1024.0,
        # Resident memory of its own (heap, stacks) apart from pages of mapped files (the
        # program and its libraries, read in as code paths are first taken).
        "anon_mb": int(status["RssAnon"].split()[0]) / 1024.0,
        "file_mb": int(status["RssFile"].split()[0]) / 1024.0,
        "fds": len(os.listdir("/proc/%d/fd" % pid)),
        "threads": int(status["Threads"]),
    }


def slope_per_minute(samples, key):
    if len(samples) < 2:
        return 0.0
    xs = [t / 60.0 for t, _ in samples]
    ys = [s[key] for _, s in samples]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else 0.0


def print_log_tail(path, lines=40):
    """The end of the agent's log, to see what it was doing when a round got stuck."""
    try:
        with open(path, errors="replace") as f:
            tail = f.readlines()[-lines:]
    except OSError:
        return
    print("soak: the last %d lines of the agent's log:" % len(tail))
    sys.stdout.write("".join(tail))


def prune_old_runs(suite, keep):
    """Removes the tool's result folders of all but the newest `keep` runs.

    Every "execute" of the tool adds a "Results/Run N" folder, which would make each round's listings
    longer than the last and the agent's work grow with the run. Older runs are no longer
    written by anyone."""
    results = os.path.join(suite, "Results")
    try:
        runs = [name for name in os.listdir(results) if name.startswith("Run ") and name[4:].isdigit()]
    except FileNotFoundError:
        return
    for name in sorted(runs, key=lambda name: int(name[4:]))[:-keep]:
        shutil.rmtree(os.path.join(results, name), ignore_errors=True)


def round_directives(first_ident, suite, registrations):
    notes = os.path.join(suite, "Notes", "soak-%d.txt" % first_ident)
    messages = [
        {"cmd": "StartSession", "arg": suite},
        {"cmd": "execute", "arg": 'put "soak round %d"' % first_ident},
        {"cmd": "execute", "arg": "put 1\nput 2"},
        {"cmd": "GetScreen", "arg": {"path": suite}},
        {"action": "saveFile", "arg": {"path": notes, "content": "round %d\n" % first_ident * 50}},
        {"action": "readFile", "arg": {"path": notes}},
        {"action": "listWendprose", "path": suite},
        {"action": "listFiles", "arg": {"path": suite}},
        {"action": "delFile", "arg": {"path": notes}},
        {"cmd": "EndSession", "arg": ""},
    ]
    directives = [{"wait_registrations": registrations, "timeout_ms": 120000}]
    for offset, message in enumerate(messages):
        ident = first_ident + offset
        directives.append({"send": dict(message, tavDriveMsgIdent=ident)})
        directives.append({"wait_reply": ident, "timeout_ms": 60000})
    directives.append({"wait_ms": 1500})
    directives.append({"drop": True})
    return directives, len(messages)


def main():
    sandbox, sim, agent, minutes = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    work = tempfile.mkdtemp(prefix="qor-soak.")
    processes = []
    try:
        home, suites = os.path.join(work, "home"), os.path.join(work, "suites")
        suite = os.path.join(suites, "Soak.suite")
        os.makedirs(os.path.join(suite, "Scripts"))
        os.makedirs(home)
        with open(os.path.join(suite, "Scripts", "main.script"), "w") as f:
            f.write('put "soak"\n')
        sandbox_out = open(os.path.join(work, "sandbox.out"), "w")
        server = subprocess.Popen([sandbox, "--port", "0", "--client", "%s:%s" % CLIENT],
                                  stdout=sandbox_out, stderr=subprocess.STDOUT)
        processes.append(server)
        url = None
        for _ in range(200):
            with open(os.path.join(work, "sandbox.out")) as f:
                for line in f:
                    if line.startswith("qor-sandbox listening on "):
                        url = line.split()[-1]
            if url or server.poll() is not None:
                break
            time.sleep(0.05)
        if not url:
            sys.exit("soak: qor-sandbox did not start")
        with open(os.path.join(home, ".tavelornQOR.ini"), "w") as f:
            f.write("[soak]\nenv_id = soak-env\nenv_name = Soak lab\nhost_url = %s\n"
                    "token_url = %s/realms/qor/protocol/openid-connect/token\n"
                    "tvf_client_id = %s\ntvf_client_secret = %s\n" % (url, url, CLIENT[0], CLIENT[1]))
        env = dict(os.environ, HOME=home, AGENT_LOG_FILE=os.path.join(work, "agent-log.txt"))
        drive_port = free_port()
        agent_process = subprocess.Popen(
            [agent, "--headless", "--env-id", "soak-env", "-e", sim, "-p", str(drive_port), "--no-tvfgui",
             "--suite-root-folder", suites, "--", "-sim-rule", "screenshots Shot.png", "-sim-rule", "screen 320 200"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(agent_process)

        start = time.monotonic()
        end = start + minutes * 60
        samples, next_sample = [], start
        ident, registrations, rounds, queued = 1, 1, 0, 0
        while time.monotonic() < end:
            if agent_process.poll() is not None:
                sys.exit("soak: the agent ended early with status %d" % agent_process.returncode)
            status = request(url + "/_sandbox/agent")
            if status["script"]["error"]:
                print_log_tail(os.path.join(work, "agent-log.txt"))
                sys.exit("soak: the session script stopped: %s" % status["script"]["error"])
            if status["script"]["pending"] < 5 and queued - rounds < 2:
                directives, used = round_directives(ident, suite, registrations)
                request(url + "/_sandbox/agent/script", "POST", directives)
                ident += used
                registrations += 1
                queued += 1
            rounds = status["registrations"] - 1
            # Sampling starts once the first round is over: the start-up (loading libraries,
            # the log, the first connection) is not growth.
            if rounds >= 1 and not samples:
                next_sample = time.monotonic()
            if rounds >= 1 and time.monotonic() >= next_sample:
                samples.append((time.monotonic() - start, figures(agent_process.pid)))
                next_sample += SAMPLE_SECONDS
                # The sandbox keeps what it received; the agent's figures are what is measured.
                request(url + "/_sandbox/agent/messages", "DELETE")
                prune_old_runs(suite, keep=3)
            time.sleep(0.2)
        samples.append((time.monotonic() - start, figures(agent_process.pid)))

        print("soak: %.1f minutes, %d reconnections, %d samples" % (minutes, max(rounds, 0), len(samples)))
        # One sample a minute, so that a slope can be told from a step.
        print("per minute (rss_mb anon_mb file_mb fds threads):", "  ".join(
            "%.1f %.1f %.1f %d %d" % (f["rss_mb"], f["anon_mb"], f["file_mb"], f["fds"], f["threads"])
            for t, f in samples[::6]))
        print("%-8s %10s %10s %14s" % ("figure", "first", "last", "slope/minute"))
        line = ["BENCH soak minutes=%g reconnections=%d" % (minutes, max(rounds, 0))]
        for key in ("rss_mb", "anon_mb", "file_mb", "fds", "threads"):
            first, last = samples[0][1][key], samples[-1][1][key]
            slope = slope_per_minute(samples, key)
            print("%-8s %10.1f %10.1f %14.3f" % (key, first, last, slope))
            line.append("%s_first=%.1f %s_last=%.1f %s_slope_per_min=%.3f" % (key, first, key, last, key, slope))
        print(" ".join(line))
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
