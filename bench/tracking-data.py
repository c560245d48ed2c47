# SPDX-License-Identifier: MIT
"""Turns the tracking rows of the benchmarks' JSON into gnuplot blocks (process CPU, ms, by the
number of events already stored), one block per series in the order plot-tracking.gp draws them:
  0 the queue, keychain store        (bench_event_queue BM_Tracking, userdefaults:0)
  1 the queue, user-defaults store   (BM_Tracking, userdefaults:1)
  2 JSON file rewritten per event    (bench_tracking_references BM_JSONFileRewrite)
  3 blob-write floor, synchronous=FULL    (BM_BlobWriteFloor, full:1)
  4 blob-write floor, synchronous=NORMAL  (BM_BlobWriteFloor, full:0)
  5 the goals: 0.05 ms at 10, 1 ms at 1 000, 10 ms at 10 000 stored events
Usage: python3 bench/tracking-data.py <results-dir> > tracking.dat
"""
import json
import re
import sys
from pathlib import Path

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
SERIES = [
    ("event_queue.json", r"BM_Tracking/events:(\d+)/userdefaults:0$"),
    ("event_queue.json", r"BM_Tracking/events:(\d+)/userdefaults:1$"),
    ("tracking_references.json", r"BM_JSONFileRewrite/events:(\d+)$"),
    ("tracking_references.json", r"BM_BlobWriteFloor/events:(\d+)/full:1$"),
    ("tracking_references.json", r"BM_BlobWriteFloor/events:(\d+)/full:0$"),
]


# Parts Google Benchmark adds to a name for how it was run, not what it measures.
RUN_OPTION = re.compile(r"^(min_time|min_warmup_time|repeats|iterations|threads):|^(real|process|manual)_time$")


def base_name(name):
    return "/".join(part for part in name.split("/") if not RUN_OPTION.match(part))


def points(results, file, pattern):
    try:
        document = json.loads((results / file).read_text())
    except (OSError, ValueError):
        return []
    found = {}
    for row in document.get("benchmarks", []):
        if row.get("error_occurred") or row.get("run_type") == "aggregate":
            continue
        match = re.match(pattern, base_name(row.get("run_name", row["name"])))
        if match:
            found.setdefault(int(match.group(1)), row["cpu_time"] * TO_MS[row.get("time_unit", "ns")])
    return sorted(found.items())


GOALS_MS = [(10, 0.05), (1000, 1.0), (10000, 10.0)]


def main():
    results = Path(sys.argv[1])
    for file, pattern in SERIES:
        print(f"# {pattern}")
        series = points(results, file, pattern)
        for events, ms in series or [(1, float("nan"))]:  # an empty block would shift the indexes
            print(f"{events} {ms:.6g}")
        print("\n")  # two blank lines end a gnuplot block
    print("# goals")
    for events, ms in GOALS_MS:
        print(f"{events} {ms:g}")


if __name__ == "__main__":
    main()
