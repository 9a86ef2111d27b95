#!/usr/bin/env python3
"""Measures mivo against reference commands, side by side: the runs of a case and of its reference
alternate, so both see the same load of the machine. Prints one table: the median wall time of each,
their ratio, and the peak resident memory of each. Called by scripts/bench, which builds the programs."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

CLIENT_KEY = "mivo-live-bench0123456789abcdef"
TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyXzEifQ.bench-signature"
SHOWN_CONNECTOR = "connector-0000"


def start_service(program, entries, connectors):
    """Starts the bench service; returns the process and its URL."""
    service = subprocess.Popen(
        [program, "--entries", str(entries), "--connectors", str(connectors), "--max-seconds", "3600"],
        stdout=subprocess.PIPE, text=True)
    line = service.stdout.readline().strip()
    if not line.startswith("MIVO_API_URL="):
        service.kill()
        sys.exit(f"bench: the bench service did not start ({line!r})")
    return service, line.split("=", 1)[1]


def make_home(root, name, api_url):
    """A HOME with a stored session for the service at api_url."""
    home = os.path.join(root, name)
    os.makedirs(os.path.join(home, ".mivo"))
    session = {
        "client_api_key": CLIENT_KEY, "api_url": api_url, "username": "bench@example.com",
        "token": TOKEN, "token_type": "Bearer", "expires_at": "2030-01-01T00:00:00",
        "user_id": "user_1", "is_revoked": False,
    }
    with open(os.path.join(home, ".mivo", "config.json"), "w", encoding="ascii") as file:
        json.dump(session, file, indent=2)
    return home


def curl_list(api_url):
    """curl sending the two requests of `mivo integrations`, with the same headers, in one process."""
    return ["curl", "-sS", "-o", "/dev/null",
            "-H", f"Authorization: Bearer {TOKEN}", "-H", f"x-api-key: {CLIENT_KEY}",
            f"{api_url}/clients/user",
            "--next", "-sS", "-o", "/dev/null",
            "-H", f"Authorization: Bearer {CLIENT_KEY}",
            f"{api_url}/connectors"]


def environment(home):
    return dict(os.environ, HOME=home, LC_ALL="C.UTF-8")


def run_once(argv, home):
    """Runs argv with its output discarded; returns (seconds, exit status)."""
    env = environment(home)
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    return elapsed, os.waitstatus_to_exitcode(status)


def peak_rss(argv, home, runs=3):
    """The largest peak resident set of argv over a few runs, in KiB, as GNU time reports it. (A child
    that Python starts itself inherits Python's own peak in its count.)"""
    peaks = []
    for _ in range(runs):
        result = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=environment(home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        peaks.append(int(result.stderr.strip().splitlines()[-1]))
    return max(peaks)


def check(argv, home, expected=""):
    """Runs argv once and stops the bench unless it succeeds and prints the expected text."""
    result = subprocess.run(argv, env=environment(home), capture_output=True, text=True, check=False)
    if result.returncode != 0 or expected not in result.stdout:
        output = "\n".join((result.stdout + result.stderr).splitlines()[-20:])
        sys.exit(f"bench: {' '.join(argv)} failed ({result.returncode}), or lacks {expected!r}:\n{output}")


def measure(case, repetitions):
    """Alternates the runs of the command and of its reference; returns the medians and peaks."""
    times = ([], [])
    commands = (case["command"], case["reference"])
    for repetition in range(repetitions + 3):
        order = (0, 1) if repetition % 2 == 0 else (1, 0)
        for which in order:
            elapsed, status = run_once(commands[which], case["home"])
            if status != 0:
                sys.exit(f"bench: {' '.join(commands[which])} ended with {status}")
            if repetition >= 3:  # the first runs only warm the caches
                times[which].append(elapsed)
    return [statistics.median(t) * 1000 for t in times], [peak_rss(c, case["home"]) for c in commands]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mivo", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--repetitions", type=int, default=200)
    options = parser.parse_args()
    mivo = os.path.abspath(options.mivo)
    reps = options.repetitions

    services = []
    with tempfile.TemporaryDirectory(prefix="mivo-bench.") as root:
        try:
            # A typical user: a dozen connectors, a few dozen integrations.
            sizes = {"typical": (30, 12), "1k": (1_000, 1_000), "10k": (10_000, 1_000),
                     "100k": (100_000, 1_000), "10k connectors": (1_000, 10_000)}
            homes = {}
            for name, (entries, connectors) in sizes.items():
                service, url = start_service(os.path.abspath(options.service), entries, connectors)
                services.append(service)
                homes[name] = (make_home(root, name, url), url)

            home, url = homes["typical"]
            cases = [
                {"name": "mivo auth status", "command": [mivo, "auth", "status"],
                 "reference": ["curl", "--version"], "home": home, "reps": reps,
                 "expected": "Status check successful!"},
                {"name": "mivo --help", "command": [mivo, "--help"],
                 "reference": ["curl", "--version"], "home": home, "reps": reps, "expected": "usage: mivo"},
                {"name": "mivo integrations (12 connectors, 30 entries)", "command": [mivo, "integrations"],
                 "reference": curl_list(url), "home": home, "reps": reps, "expected": "connector-0011 | "},
            ]
            for name in ("1k", "10k", "100k"):
                home, url = homes[name]
                scale_reps = max(5, reps // {"1k": 2, "10k": 4, "100k": 10}[name])
                entries = sizes[name][0]
                cases.append({"name": f"mivo integrations ({name} entries)", "command": [mivo, "integrations"],
                              "reference": curl_list(url), "home": home, "reps": scale_reps,
                              "expected": "connector-0999 | "})
                cases.append({"name": f"mivo integrations show {SHOWN_CONNECTOR} ({name} entries)",
                              "command": [mivo, "integrations", "show", SHOWN_CONNECTOR],
                              "reference": curl_list(url), "home": home, "reps": scale_reps,
                              "expected": f"Found {entries // 2} integration(s)"})

            home, url = homes["10k connectors"]
            cases.append({"name": "mivo integrations (1k entries, 10k connectors)",
                          "command": [mivo, "integrations"], "reference": curl_list(url), "home": home,
                          "reps": max(5, reps // 4), "expected": "connector-9999 | "})

            for case in cases:
                check(case["command"], case["home"], case["expected"])
                check(case["reference"], case["home"])

            print(f"{'case':<58} {'reference':<16} {'runs':>5} {'median ms':>10} {'ref ms':>8} {'ratio':>6}"
                  f" {'peak KiB':>9} {'ref KiB':>8} {'ratio':>6}")
            results = {}
            for case in cases:
                (mine, ref), (peak, ref_peak) = measure(case, case["reps"])
                results[case["name"]] = mine
                reference = "curl --version" if case["reference"][1] == "--version" else "curl, 2 requests"
                print(f"{case['name']:<58} {reference:<16} {case['reps']:>5} {mine:>10.2f} {ref:>8.2f}"
                      f" {mine / ref:>5.2f}x {peak:>9} {ref_peak:>8} {peak / ref_peak:>5.2f}x", flush=True)

            print("\nGrowth (milliseconds per 1000 more entries, or connectors, between two sizes):")
            for label, template in (("list", "mivo integrations ({} entries)"),
                                    ("show", f"mivo integrations show {SHOWN_CONNECTOR} ({{}} entries)")):
                t = [results[template.format(n)] for n in ("1k", "10k", "100k")]
                print(f"  {label}: 1k->10k {(t[1] - t[0]) / 9:.3f} ms, 10k->100k {(t[2] - t[1]) / 90:.3f} ms")
            growth = (results["mivo integrations (1k entries, 10k connectors)"]
                      - results["mivo integrations (1k entries)"]) / 9
            print(f"  list, connectors 1k->10k (1k entries): {growth:.3f} ms per 1000 connectors")
        finally:
            for service in services:
                service.terminate()
                service.wait()


if __name__ == "__main__":
    main()
