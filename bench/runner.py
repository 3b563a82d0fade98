#!/usr/bin/env python3
"""Drives the load benchmarks and prints one table, with the machine on top.

Called by bench/run.sh after it has built the tools; see docs/benchmarks.md. Every timing is a
whole process (griddump --summary, the program without its window; each peer as a user would
start it), the file in the page cache. Each peer runs in rounds with our two loads, the three
taking turns at going first (own, built-in, peer; built-in, peer, own; peer, own, built-in ...),
and each ratio is the median of the pairs of one run.
"""
import argparse
import datetime
import json
import os
import platform
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import time

DATA_NAME = "TestDataPRX472.txt"
# Part of every data file's stamp: raise it when gen_csv writes different bytes for the same
# arguments, so that old files are made anew.
DATA_VERSION = "2"
MB = 1000 * 1000
GB = 1000 * MB
GIB = 2 ** 30
LOADERS = ("own", "builtin")
WC = "wc -l"


class Result:
    def __init__(self, seconds, peak, code, out, stopped=None):
        self.seconds, self.peak, self.code, self.out, self.stopped = seconds, peak, code, out, stopped


def tree_rss(pid):
    """Resident bytes of a process and all its descendants (Linux; 0 where unknown)."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
            for tid in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, tid)) as f:
                    todo += [int(c) for c in f.read().split()]
        except (OSError, ValueError):
            pass
    return total


def run(cmd, cwd=None, preexec=None, cap=None, limit=None, accept=(0,)):
    """Runs a command; a run over `cap` resident bytes or `limit` seconds is stopped. An exit
    status outside `accept` is warned of."""
    # GNU time measures the peak: a child forked straight from this (large) Python process
    # may report the parent's resident size as its own peak.
    gnu_time = os.path.exists("/usr/bin/time")
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "prx472-bench-time.%d" % os.getpid())
    full = ["/usr/bin/time", "-q", "-f", "%M", "-o", report] + cmd if gnu_time else cmd
    watched = cap is not None or limit is not None
    start = time.perf_counter()
    proc = subprocess.Popen(full, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=preexec, start_new_session=watched)
    stopped = None
    while True:
        try:
            out, err = proc.communicate(timeout=0.2 if watched else None)
            break
        except subprocess.TimeoutExpired:
            if limit is not None and time.perf_counter() - start > limit:
                stopped = "stopped after %.0f s" % limit
            elif cap is not None and tree_rss(proc.pid) > cap:
                stopped = "stopped at %.1f GB memory" % (cap / GB)
            if stopped:
                os.killpg(proc.pid, signal.SIGKILL)
                out, err = proc.communicate()
                break
    seconds = time.perf_counter() - start
    peak = 0
    if gnu_time:
        try:
            with open(report) as f:
                peak = int(f.read().split()[-1]) * 1024
            os.unlink(report)
        except (OSError, ValueError, IndexError):
            pass
    else:
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    if proc.returncode not in accept and preexec is None and not stopped:
        sys.stderr.write("warning: %s exited %d: %s\n" % (" ".join(cmd)[:200], proc.returncode,
                                                          err.decode(errors="replace")[-400:]))
    return Result(seconds, peak, proc.returncode, out.decode(errors="replace"), stopped)


def median(values):
    return statistics.median(values) if values else float("nan")


def secs(t):
    return "%.3f s" % t if t < 1 else "%.2f s" % t if t < 100 else "%.0f s" % t


def timing(times, nbytes):
    """Median, throughput and range of the runs of one load."""
    t = median(times)
    return "%s, %.2f GB/s (%s-%s)" % (secs(t), nbytes / t / GB, secs(min(times)), secs(max(times)))


def size_text(n):
    return "%.2f GB" % (n / GB) if n >= GB else "%.0f MB" % (n / MB)


# -- peers ---------------------------------------------------------------------------------------
class Peer:
    """A CSV reader a user might pick instead; it reads every record and prints their count."""

    def __init__(self, name, what, build, count=lambda out: int(out.split()[-1])):
        self.name, self.what, self.build, self.count = name, what, build, count


def peers(node_dir):
    found = []
    node = shutil.which("node")
    if node and os.path.isdir(os.path.join(node_dir, "node_modules/@duckdb/node-api")):
        duck = ("const {DuckDBInstance}=require('@duckdb/node-api');(async()=>{"
              "const db=await DuckDBInstance.create(':memory:');const c=await db.connect();"
              "const p=process.argv[1].replace(/'/g,\"''\");"
              "await c.run(`CREATE TABLE t AS SELECT * FROM read_csv('${p}',all_varchar=true,"
              "header=false,delim=',',quote='\"',escape='\"')`);"
              "const r=await c.runAndReadAll('SELECT count(*) FROM t');"
              "console.log(String(r.getRows()[0][0]));})();")
        found.append(Peer("duckdb read_csv", "CREATE TABLE t AS SELECT * FROM read_csv(file, "
                          "all_varchar=true, header=false): an in-memory table, all columns text",
                          lambda path, cols: (["node", "-e", duck, path], node_dir)))
    if shutil.which("sqlite3"):
        def sqlite(path, cols):
            table = "create table t(%s);" % ", ".join("c%d text" % i for i in range(cols))
            return ["sqlite3", ":memory:", table, '.import --csv "%s" t' % path,
                    "select count(*) from t;"], None
        found.append(Peer("sqlite3 .import", "sqlite3 :memory: .import --csv into a table of "
                          "text columns", sqlite))
    py = ("import csv,sys\n"
          "with open(sys.argv[1], newline='', encoding='utf-8') as f: rows = list(csv.reader(f))\n"
          "print(len(rows))")
    found.append(Peer("python csv", "list(csv.reader(file)): every row as a list of str",
                      lambda path, cols: ([sys.executable, "-c", py, path], None)))
    if node and os.path.isdir(os.path.join(node_dir, "node_modules/csv-parse")):
        parse = ("const {parse}=require('csv-parse/sync');"
              "const rows=parse(require('fs').readFileSync(process.argv[1]),"
              "{relax_column_count:true});console.log(rows.length);")
        found.append(Peer("node csv-parse", "csv-parse/sync parse() of the whole file: every "
                          "row as an array of strings",
                          lambda path, cols: (["node", "--max-old-space-size=16000", "-e", parse,
                                               path], node_dir)))
    if shutil.which("mlr"):
        found.append(Peer("miller count", "mlr --icsv --implicit-csv-header "
                          "--allow-ragged-csv-input count: every record parsed into fields",
                          lambda path, cols: (["mlr", "--icsv", "--implicit-csv-header",
                                               "--allow-ragged-csv-input", "count", path], None),
                          count=lambda out: int(out.strip().split("=")[-1])))
    return found


def versions(node_dir):
    def first_line(cmd, cwd=None):
        try:
            out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=30).stdout.decode()
            return out.strip().splitlines()[0] if out.strip() else "?"
        except (OSError, subprocess.SubprocessError):
            return "?"

    def npm_version(pkg):
        try:
            with open(os.path.join(node_dir, "node_modules", pkg, "package.json")) as f:
                return json.load(f)["version"]
        except (OSError, ValueError, KeyError):
            return "?"

    return ["python %s" % platform.python_version(),
            "sqlite3 %s" % first_line(["sqlite3", "--version"]).split()[0],
            "node %s" % first_line(["node", "--version"]),
            "@duckdb/node-api %s" % npm_version("@duckdb/node-api"),
            "csv-parse %s" % npm_version("csv-parse"),
            first_line(["mlr", "--version"])]


# -- the benchmark -------------------------------------------------------------------------------
class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = args.build
        self.scratch = args.scratch
        self.rows = []  # (figure, PRX472, {column: text}, goal, ratio, verdict)
        self.gen = os.path.join(self.bin, "bench/core/gen_csv")
        self.griddump = os.path.join(self.bin, "tools/griddump/griddump")
        self.probe = os.path.join(self.bin, "bench/core/loadprobe")
        self.load_bench = os.path.join(self.bin, "bench/core/load_bench")
        self.peers = peers(args.peers)
        self.big = []  # folders of the large files, removed at the end
        self.times = {}  # (loader, file title) -> median seconds
        # A peer that holds more than this, or runs longer, is stopped and its cell says so.
        avail = meminfo("MemAvailable")
        self.cap = min(10 * GB, 0.45 * avail) if avail else 10 * GB
        self.limit = 60 if args.quick else 180
        self.budget = 5 if args.quick else 60  # seconds a peer may take on one file in all

    def add(self, figure, program, cells=None, goal="", ratio="", verdict=""):
        self.rows.append((figure, program, cells or {}, goal, ratio, verdict))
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
        if os.path.getsize(path) >= 500 * MB:
            self.big.append(folder)
        return folder

    def ours(self, loader, folder, lines):
        r = run([self.griddump, "--summary", loader], cwd=folder)
        try:
            got = json.loads(r.out.splitlines()[0])
            ok = got["error"] is None and got["rows"] == lines
        except (ValueError, IndexError, KeyError):
            ok = False
        return r.seconds, ok

    # -- our loads alone and beside the peers --------------------------------------------------
    def alone(self, folder, lines, rounds):
        """Our loads without peers, their order swapped each round, and `wc -l` after them."""
        ours = {l: [] for l in LOADERS}
        of_wc = {l: [] for l in LOADERS}
        wrong = set()
        for i in range(rounds):
            mine = self.both(folder, lines, i, wrong)
            wc = run(["wc", "-l", DATA_NAME], cwd=folder).seconds
            for loader in LOADERS:
                ours[loader].append(mine[loader])
                of_wc[loader].append(wc / mine[loader])
        return ours, of_wc, wrong

    def both(self, folder, lines, round_no, wrong):
        # The first process after a large one pays for the memory it freed: take turns.
        mine = {}
        for loader in LOADERS if round_no % 2 == 0 else LOADERS[::-1]:
            mine[loader], ok = self.ours(loader, folder, lines)
            if not ok:
                wrong.add(loader)
        return mine

    def against_peers(self, folder, path, lines, cols, rounds, names, wrong):
        """Each peer in turn with our loads; per peer its times, the pairs and why it stopped."""
        refs = [p for p in self.peers if p.name in names]
        taken = {p.name: [] for p in refs}
        pairs = {(l, p.name): [] for l in LOADERS for p in refs}  # peer over ours, per round
        ours = {l: [] for l in LOADERS}
        failed, peak = {}, {}
        for i in range(rounds):
            for peer in refs:
                if peer.name in failed or sum(taken[peer.name]) > self.budget:
                    continue
                # The first process after a large one pays for the memory it freed: each of the
                # three goes first in one round of three.
                order = ["own", "builtin", "peer"]
                order = order[i % 3:] + order[:i % 3]
                mine, r = {}, None
                for step in order:
                    warm(path)
                    if step == "peer":
                        cmd, cwd = peer.build(path, cols)
                        r = run(cmd, cwd=cwd, cap=self.cap, limit=self.limit)
                        continue
                    mine[step], ok = self.ours(step, folder, lines)
                    if not ok:
                        wrong.add(step)
                try:
                    count = peer.count(r.out)
                except (ValueError, IndexError):
                    count = None
                peak[peer.name] = max(peak.get(peer.name, 0), r.peak)
                if r.stopped is None and r.code == 0 and count == lines:
                    taken[peer.name].append(r.seconds)
                    for loader in LOADERS:
                        ours[loader].append(mine[loader])
                        pairs[(loader, peer.name)].append(r.seconds / mine[loader])
                else:
                    failed[peer.name] = r.stopped or ("exit %d" % r.code if r.code else
                                                      "wrong count %s of %d" % (count, lines))
                    print("  peer %s: %s" % (peer.name, failed[peer.name]), flush=True)
        for name, t in taken.items():
            print("  %s: %s" % (name, ", ".join(secs(x) for x in t)), flush=True)
        return taken, pairs, ours, failed, peak

    # -- throughput and memory on one file -----------------------------------------------------
    def compare(self, title, kind, params, rounds, peer_names, judge):
        """Our loads against `wc -l` and the peers on one file; memory too."""
        folder = self.make(kind, "%s-%s" % (kind, "-".join(map(str, params))), *params)
        path = os.path.join(folder, DATA_NAME)
        nbytes = os.path.getsize(path)
        warm(path)
        lines = int(run(["wc", "-l", DATA_NAME], cwd=folder).out.split()[0])
        print("%s: %d bytes, %d lines" % (title, nbytes, lines), flush=True)
        probes = {l: json.loads(run([self.probe, l, path]).out) for l in LOADERS}
        alone, of_wc, wrong = self.alone(folder, lines, 5)
        taken, pairs, beside, failed, peak = self.against_peers(
            folder, path, lines, probes["builtin"]["cols"], rounds, peer_names, wrong)
        done = [p for p in taken if p not in failed]
        fastest = min(done, key=lambda p: median(taken[p])) if done else None
        for loader in LOADERS:
            print("  %s alone: %s; beside peers: %s" % (
                loader, ", ".join(secs(x) for x in alone[loader]),
                ", ".join(secs(x) for x in beside[loader])), flush=True)
            program, cells, goal, ratio, verdict = self.speed(loader, title, nbytes, alone,
                                                              of_wc, wrong)
            for name in taken:
                cells[name] = failed.get(name) or "%s (%.1fx)" % (secs(median(taken[name])),
                                                                 median(pairs[(loader, name)]))
            if fastest:
                vs = median(pairs[(loader, fastest)])
                ratio += "; %.1fx %s (%.1fx our time alone)" % (
                    vs, fastest, median(taken[fastest]) / median(alone[loader]))
                goal += ", >= 3x fastest peer"
                verdict += (", ok" if vs >= 3 else ", MISS peer x3") if judge else ", peer: info"
            if beside[loader]:
                program += "; beside peers %s" % secs(median(beside[loader]))
            self.add("%s load, %s" % (loader, title), program, cells, goal, ratio, verdict)
        self.memory(title, probes, nbytes, judge_memory=nbytes >= 50 * MB)
        if peak:
            self.add("peers' peak RSS, %s" % title, "",
                     {p: size_text(v) if v else failed.get(p, "?") for p, v in peak.items()})
        return nbytes

    def speed(self, loader, title, nbytes, alone, of_wc, wrong):
        """A load's row from its runs alone: the PRX472 cell, cells, goal, ratio, verdict."""
        self.times[(loader, title)] = median(alone[loader])
        wc = median(of_wc[loader])
        verdict = ("WRONG row count; " if loader in wrong else "") + ("ok" if wc >= 0.25 else "MISS")
        return (timing(alone[loader], nbytes), {WC: "%.2f" % wc}, ">= 0.25 of wc -l",
                "%.2f of wc -l" % wc, verdict)

    def memory(self, title, probes, nbytes, judge_memory):
        # A load cannot need less than the bytes it read plus one 8-byte word a cell.
        for loader in LOADERS:
            p = probes[loader]
            floor = nbytes + 8 * p["cols"] * p["rows"]
            over = p["rss_peak"] / floor
            grid = p["rss_after"] - p["rss_before"]
            self.add("%s peak RSS, %s" % (loader, title),
                     "%s = %.2fx floor; grid after load %s" % (size_text(p["rss_peak"]), over,
                                                              size_text(grid)), {},
                     "<= 1.15 x floor %s (file + 8 B x %d cols x %d rows)"
                     % (size_text(floor), p["cols"], p["rows"]),
                     "%.2fx floor" % over,
                     ("ok" if over <= 1.15 else "MISS by %.0f%%" % ((over / 1.15 - 1) * 100))
                     if judge_memory else "info")

    def linear(self, small, large, small_bytes, large_bytes):
        size = large_bytes / small_bytes
        for loader in LOADERS:
            a, b = self.times[(loader, small)], self.times[(loader, large)]
            grew = b / a
            goal = 1.1 * size
            self.add("%s time %s / %s" % (loader, large, small), "%s / %s" % (secs(b), secs(a)),
                     {}, "<= %.2f (1.1 x size ratio %.2f)" % (goal, size), "%.2f" % grew,
                     "ok" if grew <= goal else "MISS by %.0f%%" % ((grew / goal - 1) * 100))

    # -- few long lines, one line of many columns ----------------------------------------------
    def shapes(self):
        # Twice the work must cost about twice the time, not four times.
        cases = [("long lines", "long", [(2, 100 * MB), (4, 100 * MB)]),
                 ("one line, columns", "wide", [(100000,), (400000,)])]
        for title, kind, params in cases:
            for loader in LOADERS:
                times, sizes = [], []
                for p in params:
                    folder = self.make(kind, "%s-%s" % (kind, "-".join(map(str, p))), *p)
                    sizes.append(os.path.getsize(os.path.join(folder, DATA_NAME)))
                    results = [run([self.griddump, "--summary", loader], cwd=folder)
                               for _ in range(3)]
                    err = json.loads(results[-1].out.splitlines()[0])["error"]
                    if err:
                        times.append(float("nan"))
                        print("  %s %s: %s" % (loader, kind, err))
                    else:
                        times.append(min(r.seconds for r in results))
                growth = (times[1] / times[0]) / (sizes[1] / sizes[0])
                label = "%s x%d" % (" / ".join(str(p[0]) for p in params),
                                    params[1][0] // params[0][0])
                self.add("%s %s (%s)" % (loader, title, label),
                         " / ".join("%.3f s" % t for t in times), {},
                         "linear: time ratio = size ratio",
                         "time grew %.2fx the size ratio" % growth,
                         "ok" if growth < 1.5 else "MISS")

    # -- one huge line ----------------------------------------------------------------------------
    def one_line(self):
        """One line of a gigabyte against the same bytes in many lines: the line is spread over
        the threads too, so it may cost at most 3x the lines' time; its peak memory is judged
        against the floor (the file and 8 bytes a cell), goal 1.05x. The strongest peer runs on
        both files in the same rounds (DuckDB does not take the line: it says so)."""
        size = (100 if self.args.quick else 1024) * 2 ** 20
        rounds = 3
        cases = [("one line of x, fields", "xfields", (size, 0), (size, 8)),
                 ("one line of NUL bytes", "nul", (2 * size, 0), (2 * size, 1024))]
        refs = self.peers[:1]  # DuckDB when it is there
        for title, kind, one, many in cases:
            folders = {w: self.make(kind, "%s-%s" % (kind, "-".join(map(str, p))), *p)
                       for w, p in (("one", one), ("many", many))}
            nbytes = os.path.getsize(os.path.join(folders["one"], DATA_NAME))
            print("%s: %d bytes" % (title, nbytes), flush=True)
            times = {(l, w): [] for l in LOADERS for w in folders}
            pairs = {l: [] for l in LOADERS}
            # The peer on both files: it may not take the line at all.
            peer_pairs = {(l, p.name, w): [] for l in LOADERS for p in refs for w in folders}
            peer_times = {(p.name, w): [] for p in refs for w in folders}
            failed = {}
            for i in range(rounds):
                steps = [(l, w) for l in LOADERS for w in ("one", "many")]
                steps = steps[i % len(steps):] + steps[:i % len(steps)]
                mine = {}
                for loader, which in steps:
                    path = os.path.join(folders[which], DATA_NAME)
                    warm(path)
                    r = run([self.griddump, "--summary", loader], cwd=folders[which])
                    try:
                        err = json.loads(r.out.splitlines()[0])["error"]
                    except (ValueError, IndexError, KeyError):
                        err = "no output"
                    if err:
                        print("  %s %s %s: %s" % (loader, title, which, err), flush=True)
                    mine[(loader, which)] = r.seconds
                    times[(loader, which)].append(r.seconds)
                for loader in LOADERS:
                    pairs[loader].append(mine[(loader, "one")] / mine[(loader, "many")])
                for peer in refs:
                    for which in ("one", "many"):
                        key = (peer.name, which)
                        if key in failed or sum(peer_times[key]) > self.budget:
                            continue
                        path = os.path.join(folders[which], DATA_NAME)
                        warm(path)
                        cmd, cwd = peer.build(path, 1)
                        r = run(cmd, cwd=cwd, cap=self.cap, limit=self.limit)
                        if r.stopped is None and r.code == 0:
                            peer_times[key].append(r.seconds)
                            for loader in LOADERS:
                                peer_pairs[(loader, peer.name, which)].append(
                                    r.seconds / mine[(loader, which)])
                        else:
                            failed[key] = r.stopped or "exit %d" % r.code
            for loader in LOADERS:
                many_t = median(times[(loader, "many")])
                ratio = median(pairs[loader])
                cells = {}
                for peer in refs:
                    cells[peer.name] = "; ".join(
                        "%s: %s" % (which if which == "one" else "lines",
                                    failed.get((peer.name, which)) or "%s (%.1fx)" % (
                                        secs(median(peer_times[(peer.name, which)])),
                                        median(peer_pairs[(loader, peer.name, which)])))
                        for which in ("one", "many"))
                self.add("%s %s, %s" % (loader, title, size_text(nbytes)),
                         "%s; the same bytes in lines %s" % (timing(times[(loader, "one")], nbytes),
                                                             secs(many_t)),
                         cells, "<= 3x the lines' time", "%.2fx the lines" % ratio,
                         "ok" if ratio <= 3 else "MISS")
            for loader in LOADERS:
                p = json.loads(run([self.probe, loader, os.path.join(folders["one"], DATA_NAME)]).out)
                floor = nbytes + 8 * p["cols"] * p["rows"]
                over = p["rss_peak"] / floor
                self.add("%s peak RSS, %s" % (loader, title),
                         "%s = %.2fx floor" % (size_text(p["rss_peak"]), over), {},
                         "<= 1.05 x floor %s (file + 8 B x %d cols x %d rows)"
                         % (size_text(floor), p["cols"], p["rows"]),
                         "%.2fx floor" % over, "ok" if over <= 1.05 else "MISS")
            self.gbench(folders["one"], title)
            # One at a time: the next pair of files needs the memory and the disk.
            if not self.args.keep_data:
                for folder in folders.values():
                    if folder in self.big:
                        shutil.rmtree(folder, ignore_errors=True)
                        self.big.remove(folder)

    # -- past 32 bits ----------------------------------------------------------------------------
    def huge(self, base_title, base_bytes):
        size = 4 * GIB + 32 * 2 ** 20  # just above 4 GiB
        free_disk = shutil.disk_usage(self.scratch).free
        mem = meminfo("MemAvailable")
        if free_disk < size + 500 * MB or mem < 2.5 * size:
            self.add("file above 4 GiB", "skipped: needs %.1f GB disk and %.1f GB RAM free"
                     % (size / GB, 2.5 * size / GB))
            return
        folder = os.path.join(self.scratch, "rows-huge")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, DATA_NAME)
        try:
            lines = int(subprocess.run([self.gen, "rows", path, str(size), "472"], check=True,
                                       stdout=subprocess.PIPE).stdout)
            nbytes = os.path.getsize(path)
            title = "%.2f GiB" % (nbytes / GIB)
            warm(path)
            probes = {}
            for loader in LOADERS:
                r = run([self.probe, loader, path])
                probe = probes[loader] = json.loads(r.out)
                last = probe.get("last", [""])
                good = (probe["error"] is None and probe["rows"] == lines
                        and last[0] == str(lines - 1))
                self.add("%s rows, %s" % (loader, title),
                         "%d rows, last id %s" % (probe["rows"], last[0]), {},
                         "%d rows, last id %d" % (lines, lines - 1), "",
                         "ok" if good else "WRONG %s" % probe["error"])
            ours, of_wc, wrong = self.alone(folder, lines, 3)
            for loader in LOADERS:
                self.add("%s load, %s" % (loader, title),
                         *self.speed(loader, title, nbytes, ours, of_wc, wrong))
            self.memory(title, probes, nbytes, judge_memory=True)
            self.linear(base_title, title, base_bytes, nbytes)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    # -- too large for memory --------------------------------------------------------------------
    def out_of_memory(self, folder):
        nbytes = os.path.getsize(os.path.join(folder, DATA_NAME))
        lines = int(run(["wc", "-l", DATA_NAME], cwd=folder).out.split()[0])
        for frac in (0.5, 1.2):
            limit = int(nbytes * frac) + 64 * MB

            def cap(limit=limit):
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

            for loader in LOADERS:
                # One load that fits first, so that "unchanged" means something.
                r = run([self.griddump, "--summary", "rowcount=3", loader], cwd=folder,
                        preexec=cap)
                ops = [json.loads(l) for l in r.out.splitlines() if l.startswith("{")]
                failed_clean = (r.code == 0 and len(ops) == 2 and ops[1]["error"] is not None
                                and ops[1]["error"]["class"] == "EOutOfMemory"
                                and ops[1]["rows"] == 3 and ops[1]["cols"] == 8)
                fitted = (r.code == 0 and len(ops) == 2 and ops[1]["error"] is None
                          and ops[1]["rows"] == lines)
                got = ((ops[1]["error"]["class"] if ops[1]["error"] else "loaded in full")
                       if len(ops) == 2 else "exit %d" % r.code)
                self.add("%s load %s under ulimit -v %.0f MB" % (loader, size_text(nbytes),
                                                                 limit / MB),
                         "%s, grid %sx%s" % (got, ops[1]["cols"] if len(ops) == 2 else "?",
                                             ops[1]["rows"] if len(ops) == 2 else "?"),
                         {}, "EOutOfMemory and grid 8x3 kept (or a complete load)", "",
                         "ok" if failed_clean or fitted else "MISS")

    # -- Google Benchmark ------------------------------------------------------------------------
    def gbench(self, folder, title):
        if not os.path.exists(self.load_bench):
            return
        out = run([self.load_bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                   "--benchmark_report_aggregates_only=false",
                   os.path.join(folder, DATA_NAME)]).out
        seen = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") != "iteration":
                continue
            parts = b["run_name"].split("/")
            name = parts[0] + (" with progress shown" if "progress:1" in parts else "")
            rate = b.get("bytes_per_second", 0)
            if rate > seen.get(name, (0,))[0]:
                seen[name] = (rate, b)
        for name, (rate, b) in seen.items():
            extra = ", grid %.2fx file" % b["grid_x"] if "grid_x" in b else ""
            self.add("gbench %s, %s" % (name, title), "%.0f MB/s%s" % (rate / MB, extra),
                     verdict="info (in-process, best of 3)")
        # What telling the progress to a dialog costs a load (goal: at most 3 % more time).
        for load in ("BM_OwnLoad", "BM_BuiltinLoad"):
            off, on = seen.get(load), seen.get(load + " with progress shown")
            if off and on and on[0] > 0:
                cost = off[0] / on[0] - 1
                self.add("progress shown, %s, %s" % (load[3:], title), "%+.1f%% time" % (100 * cost),
                         {}, "<= +3% time", "", "ok" if cost <= 0.03 else "MISS")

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
            self.add("window benchmarks", "not built (no %s/bench/gui or bench/autosize)"
                     % gui_build)
            return
        xvfb = (["xvfb-run", "-a"] if shutil.which("xvfb-run") and not os.environ.get("DISPLAY")
                else [])
        for exe in found:
            r = run(xvfb + [exe, "--benchmark_format=json"], cwd=self.scratch)
            try:
                data = json.loads(r.out)
            except ValueError:
                self.add(os.path.basename(exe), "failed (exit %d)" % r.code)
                continue
            for b in data.get("benchmarks", []):
                if b.get("run_type", "iteration") != "iteration":
                    continue
                self.add("%s %s" % (os.path.basename(exe), b["name"]),
                         "%.1f %s" % (b["real_time"], b.get("time_unit", "ns")))

    def cleanup(self):
        if not self.args.keep_data:
            for folder in self.big:
                shutil.rmtree(folder, ignore_errors=True)

    def table(self):
        columns = [WC] + [p.name for p in self.peers]
        used = [c for c in columns if any(c in r[2] for r in self.rows)]
        head = ["figure", "PRX472"] + used + ["goal", "ratio", "verdict"]
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for r in self.rows:
            cells = [r[0], r[1]] + [r[2].get(c, "") for c in used] + [r[3], r[4], r[5]]
            lines.append("| " + " | ".join(cells) + " |")
        return "\n".join(lines)


def warm(path):
    """Reads a file into the page cache (again: a large peer may have pushed it out)."""
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)


def meminfo(key):
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def machine():
    model = "?"
    try:
        model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                      if l.startswith("model name")), "?")
    except OSError:
        pass
    osname = "?"
    try:
        osname = next((l.split("=", 1)[1].strip().strip('"') for l in open("/etc/os-release")
                       if l.startswith("PRETTY_NAME=")), "?")
    except OSError:
        pass
    return ("CPU %s, %d cores (%d usable); memory %.1f GiB (%.1f GiB available at start); "
            "%s, kernel %s; %s"
            % (model, os.cpu_count(), len(os.sched_getaffinity(0)), meminfo("MemTotal") / GIB,
               meminfo("MemAvailable") / GIB, osname, platform.release(),
               datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--build", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--peers", required=True)
    ap.add_argument("--gui-build", required=True)
    ap.add_argument("--no-huge", action="store_true")
    ap.add_argument("--keep-data", action="store_true")
    args = ap.parse_args()
    for name in ("build", "scratch", "peers", "gui_build"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.scratch, exist_ok=True)
    head = ["machine: " + machine(),
            "load average at start: %.1f %.1f %.1f" % os.getloadavg(),
            "peers: " + "; ".join(versions(args.peers))]
    print("\n".join(head), flush=True)
    b = Bench(args)
    every = [p.name for p in b.peers]
    strongest = every[:1]  # DuckDB when it is there
    start = time.perf_counter()
    try:
        # (title, generator kind, its parameters, rounds, peers, judged against peer x3)
        if args.quick:
            files = [("10 MB", "rows", (10 * MB, 472), 5, [], False),
                     ("100 MB", "rows", (100 * MB, 472), 3, every, False),
                     ("100 MB quoted commas", "commas", (100 * MB, 472), 3, strongest, False),
                     ("short lines 10M", "short", (10 ** 7, 472), 3, strongest, False),
                     ("wide 1000 x 10k", "table", (1000, 10 ** 4, 472), 3, strongest, False)]
        else:
            files = [("10 MB", "rows", (10 * MB, 472), 5, [], False),
                     ("100 MB", "rows", (100 * MB, 472), 5, every, False),
                     ("1 GB", "rows", (1000 * MB, 472), 3, every, True),
                     ("1 GB quoted commas", "commas", (1000 * MB, 472), 3, every, True),
                     ("short lines 100M", "short", (10 ** 8, 472), 3, every, True),
                     ("wide 1000 x 100k", "table", (1000, 10 ** 5, 472), 3, every, True)]
        sizes = {}
        for title, kind, params, rounds, names, judge in files:
            sizes[title] = b.compare(title, kind, params, rounds, names, judge)
        small, large = ("10 MB", "100 MB") if args.quick else ("100 MB", "1 GB")
        b.linear(small, large, sizes[small], sizes[large])
        b.shapes()
        b.one_line()
        rows_folder = os.path.join(args.scratch, "rows-%d-472" % (
            (100 if args.quick else 1000) * MB))
        b.out_of_memory(rows_folder)
        b.gbench(rows_folder, large)
        if not args.quick and not args.no_huge:
            b.huge(large, sizes[large])
        b.gui()
    finally:
        b.cleanup()
    print()
    print("\n".join(head))
    print("load average at end: %.1f %.1f %.1f; run took %.0f min" % (
        os.getloadavg() + ((time.perf_counter() - start) / 60,)))
    print("times: whole processes, the file read into the page cache before each timed run;")
    print("'alone': our two loads (order swapped each round) and wc -l, 5 rounds, median, and")
    print("the ratio to wc -l as the median of the rounds' ratios; each peer: own, built-in, peer")
    print("per round, each first in turn, its cell the peer's median time and the median of the")
    print("peer/ours ratios;")
    print("a peer is repeated while it has taken under %d s on a file in all, and stopped past"
          % b.budget)
    print("%.1f GB or %d s" % (b.cap / GB, b.limit))
    print()
    print(b.table())


if __name__ == "__main__":
    main()
