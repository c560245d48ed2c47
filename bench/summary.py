# SPDX-License-Identifier: MIT
"""Prints the performance goals as a Markdown table: figure, goal, met or not.

Reads what `./run bench` leaves in one directory (build/release/bench-results by default):
  event_queue.json     Google Benchmark JSON: BM_Tracking/events:N/userdefaults:B, process CPU
  request_path.json    Google Benchmark JSON: FullRequestPath/<t> and RawCurlEasyHandle/<t>
                       (real time, and the counters cpu_us and csw per request)
  footprint.json       bench_footprint --json
  load.txt             `uptime` at the start and the end of the run
A missing file gives "not measured" rows, never a guess.
Usage: python3 bench/summary.py [results-dir]
"""
import json
import re
import sys
from pathlib import Path

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

# Tracking goals (process CPU per call) by the number of events already stored.
TRACKING_GOALS_MS = {10: 0.05, 1000: 1.0, 10000: 10.0}
RATIO_GOAL = 1.5
CONFIGURE_GOAL_MS = 2.0
RSS_GOAL_MB = 3.0
# "Flat": growth between 1 000 and 10 000 commands; 30 bytes a command would already exceed it.
RSS_FLAT_MB = 0.25
THREADS_GOAL = 3


def load(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


# Parts Google Benchmark adds to a name for how it was run, not what it measures.
RUN_OPTION = re.compile(r"^(min_time|min_warmup_time|repeats|iterations|threads):|^(real|process|manual)_time$")


def base_name(name):
    return "/".join(part for part in name.split("/") if not RUN_OPTION.match(part))


def rows_by_name(document):
    """Benchmark rows by base name, the median aggregate preferred when there are repetitions."""
    rows = {}
    for row in (document or {}).get("benchmarks", []):
        if row.get("error_occurred"):
            continue
        name = base_name(row.get("run_name", row["name"]))
        if row.get("run_type") == "aggregate":
            if row.get("aggregate_name") == "median":
                rows[name] = row
        else:
            rows.setdefault(name, row)
    return rows


def in_ms(row, key):
    return row[key] * TO_MS[row.get("time_unit", "ns")]


def verdict(figure, goal):
    if figure is None:
        return "not measured"
    return "met" if figure <= goal else "**not met**"


def tracking_rows(results):
    rows = rows_by_name(load(results / "event_queue.json"))
    found = {}
    for name, row in rows.items():
        match = re.fullmatch(r"BM_Tracking/events:(\d+)(?:/userdefaults:(\d+))?", name)
        if match:
            store = "user defaults" if match.group(2) == "1" else "keychain"
            found[(int(match.group(1)), store)] = in_ms(row, "cpu_time")
    table = []
    # The goals are the keychain store's (the default); the user-defaults store syncs every
    # write to disk and is reported beside it.
    for events, goal in TRACKING_GOALS_MS.items():
        figure = found.get((events, "keychain"))
        table.append((f"tracking, {events} stored (keychain), CPU",
                      fmt(figure, "ms", 3), f"≤ {goal:g} ms", verdict(figure, goal)))
    for events in TRACKING_GOALS_MS:
        table.append((f"tracking, {events} stored (user defaults), CPU",
                      fmt(found.get((events, "user defaults")), "ms", 3), "(reported)", ""))
    for events in TRACKING_GOALS_MS:
        row = rows.get(f"BM_Activation/events:{events}")
        table.append((f"one activation on the posting thread, {events} stored, wall",
                      fmt(in_ms(row, "real_time") if row else None, "ms", 3), "(reported)", ""))
    return table


def request_rows(results):
    rows = rows_by_name(load(results / "request_path.json"))
    table = []
    for transport in ("http", "https"):
        full = rows.get(f"FullRequestPath/{transport}")
        raw = rows.get(f"RawCurlEasyHandle/{transport}")
        wall = cpu = None
        detail_wall = detail_cpu = ""
        if full and raw:
            wall = full["real_time"] / raw["real_time"]
            detail_wall = f" ({in_ms(full, 'real_time') * 1e3:.1f} / {in_ms(raw, 'real_time') * 1e3:.1f} µs)"
            if "cpu_us" in full and "cpu_us" in raw and raw["cpu_us"] > 0:
                cpu = full["cpu_us"] / raw["cpu_us"]
                detail_cpu = (f" ({full['cpu_us']:.1f} / {raw['cpu_us']:.1f} µs;"
                              f" {full.get('csw', 0):.1f} / {raw.get('csw', 0):.1f} switches)")
        table.append((f"request path {transport}, wall, full / raw",
                      fmt(wall, "×", 2) + detail_wall, f"≤ {RATIO_GOAL}×", verdict(wall, RATIO_GOAL)))
        table.append((f"request path {transport}, process CPU, full / raw",
                      fmt(cpu, "×", 2) + detail_cpu, f"≤ {RATIO_GOAL}×", verdict(cpu, RATIO_GOAL)))
    return table


def footprint_rows(results):
    f = load(results / "footprint.json") or {}
    configure = f.get("configure_ms")
    later = f.get("configure_later_launch_ms")
    rss = f.get("rss_after_configure_mb")
    growth = None
    if "rss_after_commands_mb" in f and "rss_after_warm_up_mb" in f:
        growth = f["rss_after_commands_mb"] - f["rss_after_warm_up_mb"]
    threads = f.get("threads_after_configure")
    commands = f.get("commands", 10000)
    return [
        ("`configure`, first launch", fmt(configure, "ms", 2), f"≤ {CONFIGURE_GOAL_MS:g} ms",
         verdict(configure, CONFIGURE_GOAL_MS)),
        ("`configure`, first launch, process CPU", fmt(f.get("configure_cpu_ms"), "ms", 2), "(reported)", ""),
        ("`configure`, later launch", fmt(later, "ms", 2), f"≤ {CONFIGURE_GOAL_MS:g} ms",
         verdict(later, CONFIGURE_GOAL_MS)),
        ("RSS over the bare process after `configure`", fmt(rss, "MB", 2), f"≤ {RSS_GOAL_MB:g} MB",
         verdict(rss, RSS_GOAL_MB)),
        (f"RSS growth from 1 000 to {commands} commands"
         + (f" (at {f['rss_after_commands_mb']:.2f} MB over bare)" if "rss_after_commands_mb" in f else ""),
         fmt(growth, "MB", 2), f"flat (≤ {RSS_FLAT_MB:g} MB)", verdict(growth, RSS_FLAT_MB)),
        ("threads after `configure`", fmt(threads, "", 0), f"≤ {THREADS_GOAL}", verdict(threads, THREADS_GOAL)),
        (f"threads after {commands} commands", fmt(f.get("threads_after_commands"), "", 0), "(reported)", ""),
    ]


def fmt(value, unit, digits):
    if value is None:
        return "—"
    text = f"{value:.{digits}f}"
    return f"{text}{unit}" if unit == "×" else f"{text} {unit}".rstrip()


def main():
    results = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release/bench-results")
    table = tracking_rows(results) + request_rows(results) + footprint_rows(results)
    print("| figure | measured | goal | |")
    print("|---|---|---|---|")
    for row in table:
        print("| " + " | ".join(row) + " |")
    try:
        load_lines = (results / "load.txt").read_text().strip().splitlines()
        print()
        print("Load during the run: " + "; ".join(line.strip() for line in load_lines))
    except OSError:
        pass


if __name__ == "__main__":
    main()
