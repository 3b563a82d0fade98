#!/usr/bin/env python3
"""Times the comparison of both loads against the same run's loads, and its peak memory.

    bench/compare.sh [--quick] [--baseline GRIDDUMP]     (builds the tools, then runs this)

Each round runs, as whole processes on a file in the page cache, `griddump --summary own`,
`griddump --summary builtin` and `griddump --compare`, taking turns at going first. The ratio
of a round is the comparison's time over the two loads' times added (each load reads the file
itself; the comparison reads it once); the figure is the median of the rounds. Peak memory is
the comparison's peak resident size over the floor of the file's bytes plus 8 bytes a cell of
both grids. No CSV tool shows how two readings of a file differ, so the loads are the peers.
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner  # noqa: E402  (its process runner, data generator stamps and machine line)
from runner import GB, MB, DATA_NAME, median, run, secs, size_text  # noqa: E402

TIME_GOAL = 1.2
MEMORY_GOAL = 1.1


def summary(out):
    return json.loads(out.splitlines()[0])


def measure(bench, title, kind, params, rounds, baseline=None):
    folder = bench.make(kind, "%s-%s" % (kind, "-".join(map(str, params))), *params)
    path = os.path.join(folder, DATA_NAME)
    nbytes = os.path.getsize(path)
    runner.warm(path)
    order = ["own", "builtin", "compare"] + (["before"] if baseline else [])
    times = {k: [] for k in order}
    peaks = {k: [] for k in order}
    ratios = []
    before_ratios = []
    shapes = {}
    counts = None
    for i in range(rounds):
        turn = order[i % len(order):] + order[:i % len(order)]
        got = {}
        for what in turn:
            args = ["--compare"] if what in ("compare", "before") else ["--summary", what]
            tool = baseline if what == "before" else bench.griddump
            r = run([tool] + args, cwd=folder, accept=(0, 1) if what in ("compare", "before") else (0,))
            got[what] = r.seconds
            times[what].append(r.seconds)
            peaks[what].append(r.peak)
            out = summary(r.out)
            if out["error"] is not None:
                raise SystemExit("%s %s: %s" % (title, what, out["error"]))
            if what == "compare":
                counts = out
            elif what != "before":
                shapes[what] = (out["cols"], out["rows"])
        ratios.append(got["compare"] / (got["own"] + got["builtin"]))
        if baseline:
            before_ratios.append(got["before"] / (got["own"] + got["builtin"]))
    cells = sum(c * r for c, r in shapes.values())
    floor = nbytes + 8 * cells
    peak = max(peaks["compare"])
    ratio = median(ratios)
    over = peak / floor
    print("%s: %s, %d lines (%d same, %d differ, %d dropped)" % (
        title, size_text(nbytes), counts["lines"], counts["same"], counts["differ"],
        counts["dropped"]), flush=True)
    for what in order:
        print("  %-8s %s (%s)" % (what, secs(median(times[what])),
                                  ", ".join(secs(t) for t in times[what])), flush=True)
    print("  compare / (own + builtin): %.2f (rounds %s); goal <= %.1f: %s" % (
        ratio, ", ".join("%.2f" % x for x in ratios), TIME_GOAL,
        "ok" if ratio <= TIME_GOAL else "MISS"), flush=True)
    if baseline:
        print("  before / (own + builtin): %.2f (rounds %s); compare / before: %.2f" % (
            median(before_ratios), ", ".join("%.2f" % x for x in before_ratios),
            median([c / b for c, b in zip(times["compare"], times["before"])])), flush=True)
        print("  before peak %s = %.2fx floor" % (size_text(max(peaks["before"])),
                                                 max(peaks["before"]) / floor), flush=True)
    print("  compare peak %s = %.2fx floor %s (file + 8 B x %d cells); goal <= %.2f: %s" % (
        size_text(peak), over, size_text(floor), cells, MEMORY_GOAL,
        "ok" if over <= MEMORY_GOAL else "MISS"), flush=True)
    print("  loads' peaks: own %s, builtin %s" % (size_text(max(peaks["own"])),
                                                  size_text(max(peaks["builtin"]))), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--keep-data", action="store_true")
    ap.add_argument("--baseline", help="another build's griddump, whose --compare takes turns "
                    "in the same rounds (before and after a change)")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.scratch = os.path.abspath(args.scratch)
    os.makedirs(args.scratch, exist_ok=True)
    args.peers = "/nonexistent"  # the loads are the peers here
    args.gui_build = ""
    print("machine: " + runner.machine(), flush=True)
    print("load average at start: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
    bench = runner.Bench(args)
    if args.quick:
        files = [("100 MB, 7 columns", "rows", (100 * MB, 472), 5),
                 ("100 MB, quoted commas", "commas", (100 * MB, 472), 5),
                 ("10 million short lines", "short", (10 ** 7, 472), 5)]
    else:
        files = [("1 GB, 7 columns", "rows", (1000 * MB, 472), 5),
                 ("1 GB, quoted commas", "commas", (1000 * MB, 472), 5),
                 ("100 million short lines", "short", (10 ** 8, 472), 5)]
    try:
        for title, kind, params, rounds in files:
            measure(bench, title, kind, params, rounds, args.baseline)
    finally:
        if not args.keep_data:
            bench.cleanup()


if __name__ == "__main__":
    main()
