#!/usr/bin/env python3
"""Drives the load benchmarks and prints one table: figure, this program, peers, limit, ratio.

Called by bench/run.sh after it has built the tools; see docs/benchmarks.md.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA_NAME = "TestDataPRX472.txt"
# Part of every data file's stamp: raise it when gen_csv writes different bytes for the same
# arguments, so that old files are made anew.
DATA_VERSION = "2"
MB = 1000 * 1000


def run(cmd, cwd=None, env=None, preexec=None):
    """Runs a command; returns (wall seconds, peak RSS in bytes, exit code, stdout)."""
    # GNU time measures the peak: a child forked straight from this (large) Python process
    # may report the parent's resident size as its own peak.
    gnu_time = os.path.exists("/usr/bin/time")
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "prx472-bench-time.%d" % os.getpid())
    full = ["/usr/bin/time", "-q", "-f", "%M", "-o", report] + cmd if gnu_time else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(full, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=preexec)
    out, err = proc.communicate()
    seconds = time.perf_counter() - start
    code = proc.returncode
    if gnu_time:
        try:
            with open(report) as f:
                peak_kb = int(f.read().split()[-1])
            os.unlink(report)
        except (OSError, ValueError, IndexError):
            peak_kb = 0
    else:
        peak_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    usage = type("Usage", (), {"ru_maxrss": peak_kb})
    if code != 0 and preexec is None:
        sys.stderr.write("warning: %s exited %d: %s\n" % (" ".join(cmd), code, err.decode(errors="replace")[-400:]))
    return seconds, usage.ru_maxrss * 1024, code, out.decode(errors="replace")


def best(cmd, repeat, cwd=None):
    """Best wall time of `repeat` runs (the machine's memory makes single runs noisy)."""
    results = [run(cmd, cwd=cwd) for _ in range(repeat)]
    return min(r[0] for r in results), max(r[1] for r in results), results[-1][3]


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = args.build
        self.scratch = args.scratch
        self.rows = []  # (figure, program, peers dict, limit, ratio text, verdict)
        self.gen = os.path.join(self.bin, "bench/core/gen_csv")
        self.griddump = os.path.join(self.bin, "tools/griddump/griddump")
        self.probe = os.path.join(self.bin, "bench/core/loadprobe")
        self.load_bench = os.path.join(self.bin, "bench/core/load_bench")
        self.speed = {}  # (loader, label) -> seconds

    def add(self, figure, program, peers=None, limit="", ratio="", verdict=""):
        self.rows.append((figure, program, peers or {}, limit, ratio, verdict))
        print("  %s: %s %s %s" % (figure, program, ratio, verdict), flush=True)

    def make(self, kind, name, *params):
        """Generates a data file in its own folder, as TestDataPRX472.txt; returns the folder."""
        folder = os.path.join(self.scratch, name)
        path = os.path.join(folder, DATA_NAME)
        stamp = path + ".args"
        want = " ".join(["v" + DATA_VERSION, kind] + [str(p) for p in params])
        if not (os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == want):
            os.makedirs(folder, exist_ok=True)
            subprocess.run([self.gen, kind, path] + [str(p) for p in params], check=True,
                           stdout=subprocess.PIPE)
            open(stamp, "w").write(want)
        return folder

    def lines(self, folder):
        return int(subprocess.run(["wc", "-l", DATA_NAME], cwd=folder, check=True,
                                  stdout=subprocess.PIPE).stdout.split()[0])

    # -- throughput -----------------------------------------------------------------------
    def throughput(self, label, size, repeat, peers, judge_memory, kind="rows", title=None):
        folder = self.make(kind, "%s-%s" % (kind, label), size, 472)
        path = os.path.join(folder, DATA_NAME)
        nbytes = os.path.getsize(path)
        label = title or label
        print("%s: %d bytes" % (label, nbytes), flush=True)
        run(["cat", path], cwd=folder)  # into the page cache
        wc, _, _ = best(["wc", "-l", DATA_NAME], repeat + 2, cwd=folder)
        limit = nbytes / wc
        peer_times = {}
        if peers:
            peer_times = self.peers(folder, path)
        fastest_peer = min(peer_times.values()) if peer_times else None
        for loader in ("own", "builtin"):
            secs, peak, out = best([self.griddump, "--summary", loader], repeat, cwd=folder)
            self.speed[(loader, label)] = secs
            rate = nbytes / secs
            peers_txt = {k: "%.2f s" % v for k, v in peer_times.items()}
            ratio = "%.2f of wc -l" % (rate / limit)
            verdict = "ok" if rate >= limit / 4 else "MISS (goal 0.25)"
            if fastest_peer:
                ratio += "; %.1fx fastest peer" % (fastest_peer / secs)
                if fastest_peer / secs < 3:
                    verdict += ", MISS peer x3"
            self.add("%s load %s (s, MB/s)" % (loader, label),
                     "%.2f s, %.0f MB/s" % (secs, rate / MB), peers_txt,
                     "wc -l %.2f s, %.0f MB/s" % (wc, limit / MB), ratio, verdict)
            # Peak of the whole process and the grid that stays, over the file size.
            probe = json.loads(run([self.probe, loader, path])[3])
            grid = (probe["rss_after"] - probe["rss_before"]) / nbytes
            self.add("%s peak RSS %s" % (loader, label),
                     "%.0f MB = %.2fx file" % (peak / MB, peak / nbytes), {}, "2.00x", "",
                     ("ok" if peak <= 2 * nbytes else "MISS") if judge_memory else "info")
            self.add("%s grid after load %s" % (loader, label),
                     "%.0f MB = %.2fx file (%d cols)" % (grid * nbytes / MB, grid, probe["cols"]),
                     {}, "1.50x", "",
                     ("ok" if grid <= 1.5 else "MISS") if judge_memory else "info")
        return folder

    def peers(self, folder, path):
        times = {}
        py = ("import csv,sys\n"
              "with open(sys.argv[1], newline='', encoding='utf-8') as f: rows = list(csv.reader(f))\n"
              "print(len(rows))")
        times["python csv"] = best([sys.executable, "-c", py, path], 1)[0]
        if shutil.which("sqlite3"):
            times["sqlite3 .import"] = best(["sqlite3", ":memory:", ".import --csv %s t" % path,
                                             "select count(*) from t;"], 1)[0]
        node_dir = self.args.peers
        if shutil.which("node") and os.path.isdir(os.path.join(node_dir, "node_modules/csv-parse")):
            js = ("const {parse}=require('csv-parse/sync');"
                  "const rows=parse(require('fs').readFileSync(process.argv[1]),"
                  "{relax_column_count:true});console.log(rows.length);")
            times["node csv-parse"] = best(["node", "--max-old-space-size=16000", "-e", js, path],
                                           1, cwd=node_dir)[0]
        for k, v in times.items():
            print("  peer %s: %.2f s" % (k, v), flush=True)
        return times

    # -- scaling and shapes ---------------------------------------------------------------
    def scaling(self, labels):
        # In-process figures (Google Benchmark, best of 3 repetitions), so that starting and
        # ending a process does not weigh on the small file.
        rates = {label: self.gbench(label, quiet=True) for label in labels}
        for loader, name in (("own", "BM_OwnLoad"), ("builtin", "BM_BuiltinLoad")):
            if not all(name in rates[l] for l in labels):
                continue
            per_byte = {label: 1.0 / rates[label][name] for label in labels}
            lo, hi = min(per_byte.values()), max(per_byte.values())
            self.add("%s cost per MB, %s" % (loader, " / ".join(labels)),
                     " / ".join("%.2f ms" % (per_byte[l] * MB * 1000) for l in labels), {},
                     "within 20%", "spread %.0f%%" % ((hi / lo - 1) * 100),
                     "ok" if hi / lo <= 1.2 else "MISS")

    def shapes(self):
        # Few very long lines, and one line of many columns: twice the work must cost about
        # twice the time, not four times.
        cases = [("long lines", "long", [(2, 100 * MB), (4, 100 * MB)]),
                 ("one line, columns", "wide", [(100000,), (400000,)])]
        for title, kind, params in cases:
            for loader in ("own", "builtin"):
                times, sizes = [], []
                for p in params:
                    folder = self.make(kind, "%s-%s" % (kind, "-".join(map(str, p))), *p)
                    sizes.append(os.path.getsize(os.path.join(folder, DATA_NAME)))
                    secs, _, out = best([self.griddump, "--summary", loader], 3, cwd=folder)
                    err = json.loads(out.splitlines()[0])["error"]
                    if err:
                        times.append(float("nan"))
                        print("  %s %s: %s" % (loader, kind, err))
                    else:
                        times.append(secs)
                growth = (times[1] / times[0]) / (sizes[1] / sizes[0])
                label = "%s x%d" % (" / ".join(str(p[0]) for p in params), params[1][0] // params[0][0])
                self.add("%s %s (%s)" % (loader, title, label),
                         " / ".join("%.3f s" % t for t in times), {},
                         "linear: time ratio = size ratio",
                         "time grew %.2fx the size ratio" % growth,
                         "ok" if growth < 1.5 else "MISS")

    # -- past 32 bits -----------------------------------------------------------------------
    def huge(self):
        size = 4600 * MB  # above 4 GiB
        free_disk = shutil.disk_usage(self.scratch).free
        mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_AVPHYS_PAGES")
        if free_disk < size + 500 * MB or mem < 2.2 * size:
            self.add("file above 4 GiB", "skipped: needs %.1f GB disk and %.1f GB RAM free"
                     % (size / 1e9, 2.2 * size / 1e9))
            return
        folder = os.path.join(self.scratch, "rows-huge")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, DATA_NAME)
        try:
            lines = int(subprocess.run([self.gen, "rows", path, str(size), "472"], check=True,
                                       stdout=subprocess.PIPE).stdout)
            nbytes = os.path.getsize(path)
            for loader in ("own", "builtin"):
                secs, peak, code, out = run([self.probe, loader, path])
                probe = json.loads(out)
                last = probe.get("last", [""])
                good = (probe["error"] is None and probe["rows"] == lines
                        and last[0] == str(lines - 1))
                self.add("%s load %.2f GiB" % (loader, nbytes / 2**30),
                         "%.1f s, %d rows, last id %s, peak %.2fx" % (secs, probe["rows"], last[0],
                                                                      peak / nbytes),
                         {}, "%d rows, last id %d" % (lines, lines - 1), "",
                         "ok" if good else "WRONG %s" % probe["error"])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    # -- too large for memory ---------------------------------------------------------------
    def out_of_memory(self, label):
        import resource
        folder = os.path.join(self.scratch, "rows-" + label)
        nbytes = os.path.getsize(os.path.join(folder, DATA_NAME))
        for frac in (0.5, 1.2):
            limit = int(nbytes * frac) + 64 * MB

            def cap(limit=limit):
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

            for loader in ("own", "builtin"):
                # One load that fits first, so that "unchanged" means something.
                secs, peak, code, out = run([self.griddump, "--summary", "rowcount=3", loader],
                                            cwd=folder, preexec=cap)
                ops = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
                failed_clean = (code == 0 and len(ops) == 2 and ops[1]["error"] is not None
                                and ops[1]["error"]["class"] == "EOutOfMemory"
                                and ops[1]["rows"] == 3 and ops[1]["cols"] == 8)
                fitted = (code == 0 and len(ops) == 2 and ops[1]["error"] is None
                          and ops[1]["rows"] == self.lines(folder))
                good = failed_clean or fitted
                got = (ops[1]["error"]["class"] if ops[1]["error"] else "loaded in full") if len(ops) == 2 else "exit %d" % code
                self.add("%s load %s under ulimit -v %.0f MB" % (loader, label, limit / MB),
                         "%s, grid %sx%s" % (got, ops[1]["cols"] if len(ops) == 2 else "?",
                                             ops[1]["rows"] if len(ops) == 2 else "?"),
                         {}, "EOutOfMemory and grid 8x3 kept (or a complete load)", "",
                         "ok" if good else "MISS")

    # -- Google Benchmark -------------------------------------------------------------------
    def gbench(self, label, quiet=False):
        if not os.path.exists(self.load_bench):
            return {}
        folder = os.path.join(self.scratch, "rows-" + label)
        out = run([self.load_bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                   "--benchmark_filter=" + ("Load" if quiet else "."),
                   "--benchmark_report_aggregates_only=false", os.path.join(folder, DATA_NAME)])[3]
        data = json.loads(out)
        seen = {}
        for b in data["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            name = b["run_name"].split("/")[0]
            rate = b.get("bytes_per_second", 0)
            if rate > seen.get(name, (0,))[0]:
                seen[name] = (rate, b)
        if not quiet:
            for name, (rate, b) in seen.items():
                extra = ", grid %.2fx" % b["grid_x"] if "grid_x" in b else ""
                self.add("gbench %s %s" % (name, label), "%.0f MB/s%s" % (rate / MB, extra))
        return {name: rate for name, (rate, b) in seen.items()}

    def gui(self):
        gui_build = self.args.gui_build
        found = []
        for sub in ("bench/gui", "bench/autosize"):
            d = os.path.join(gui_build, sub)
            if not os.path.isdir(d):
                continue
            for f in sorted(os.listdir(d)):
                p = os.path.join(d, f)
                if os.path.isfile(p) and os.access(p, os.X_OK):
                    found.append(p)
        if not found:
            self.add("window benchmarks", "not built (no %s/bench/gui or bench/autosize)" % gui_build)
            return
        xvfb = ["xvfb-run", "-a"] if shutil.which("xvfb-run") and not os.environ.get("DISPLAY") else []
        for exe in found:
            code_out = run(xvfb + [exe, "--benchmark_format=json"], cwd=self.scratch)
            try:
                data = json.loads(code_out[3])
            except ValueError:
                self.add(os.path.basename(exe), "failed (exit %d)" % code_out[2])
                continue
            for b in data.get("benchmarks", []):
                if b.get("run_type", "iteration") != "iteration":
                    continue
                self.add("%s %s" % (os.path.basename(exe), b["name"]),
                         "%.1f %s" % (b["real_time"], b.get("time_unit", "ns")))

    def table(self):
        peer_names = []
        for r in self.rows:
            for k in r[2]:
                if k not in peer_names:
                    peer_names.append(k)
        head = ["figure", "PRX472"] + peer_names + ["limit / goal", "ratio", "verdict"]
        body = [[r[0], r[1]] + [r[2].get(k, "") for k in peer_names] + [r[3], r[4], r[5]]
                for r in self.rows]
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(row) + " |" for row in body]
        return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--build", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--peers", required=True)
    ap.add_argument("--gui-build", required=True)
    ap.add_argument("--no-huge", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.scratch, exist_ok=True)
    b = Bench(args)
    if args.quick:
        sizes = [("10MB", 10 * MB, 5, False), ("100MB", 100 * MB, 3, True)]
    else:
        sizes = [("10MB", 10 * MB, 5, False), ("100MB", 100 * MB, 3, True),
                 ("1GB", 1000 * MB, 3, False)]
    for label, size, repeat, peers in sizes:
        b.throughput(label, size, repeat, peers, judge_memory=label == sizes[-1][0])
    # The same rows with commas inside some quoted fields: the own load gives them 9 columns.
    b.throughput("100MB", 100 * MB, 3, False, judge_memory=False, kind="commas",
                 title="100MB, quoted commas")
    b.scaling([s[0] for s in sizes])
    b.shapes()
    b.out_of_memory(sizes[-1][0])
    b.gbench(sizes[-1][0])
    if not args.quick and not args.no_huge:
        b.huge()
    b.gui()
    print()
    print("machine: %d cores, %s, %.0f GB RAM" % (
        os.cpu_count(),
        next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?"),
        os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30))
    print("times: best of several runs of griddump --summary (the program without its window),")
    print("file in the page cache; peers on the 100MB file only; memory goals judged on the")
    print("largest file (small files are dominated by the process's fixed memory)")
    print()
    print(b.table())


if __name__ == "__main__":
    main()
