#!/usr/bin/env python3
"""The measuring half of scripts/perf.sh: makes the databases, times the
start-ups, calcurse and the benchmarks, and prints one table.

Run it through scripts/perf.sh, which installs, builds and starts Xvfb."""

import argparse
import datetime
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

SIZES = [0, 1_000, 10_000, 30_000, 100_000, 1_000_000]
CALCURSE_SIZES = [1_000, 10_000, 30_000, 100_000]
CALCURSE_RUNS = 10
# The start of the largest file with data.mdb evicted from the page cache.
COLD = "1000000 cold"
LOG = "1000000 log"
SESSION_SIZES = [0, 1_000_000]
SESSION_RUNS = 2
TITLE = "Hinoteku Ver1.00"
FLOOR_TITLE = "floor"

# The targets, as ratios or milliseconds.
START_VS_FLOOR = 1.3
BIG_VS_EMPTY = 1.1
LOG_VS_NONE = 1.3
RSS_VS_FLOOR = 1.3
RSS_FLAT = 1.1
CLICK_MEDIAN_MS = 2.0
CLICK_WORST_MS = 16.0
SAVE_MS = 50.0
PANELS_MS = 2.0
# On screen, as ratios to the floor window's button click in the same run.
ONSCREEN = [("month_move", "month move (>>)", 2.0),
            ("day_first", "day click, a day not visited before", 2.0),
            ("day_again", "day click, the same day again", 2.0),
            ("editor_open", "double-click on the list to the editor's first frame", 5.0),
            ("settings_open", "設定 to its window's first frame", 5.0),
            ("save_366", "登 録 of a 366-day entry to the main window redrawn", 15.0)]


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def stamp_of(root, rows):
    """What the generated data depends on: the generator's source, the year
    (the dates lie around today) and the size."""
    h = hashlib.sha256()
    for name in ("bench/benchdata.cpp", "bench/gendb.cpp"):
        with open(os.path.join(root, name), "rb") as f:
            h.update(f.read())
    h.update(f"{datetime.date.today().year}:{rows}".encode())
    return h.hexdigest()


def prepare(args):
    """One directory per size: the program, its data.mdb and, for the peer's
    sizes, calcurse's files with the same entries."""
    dirs = {}
    for rows in SIZES:
        d = os.path.join(args.work, f"n{rows}")
        stamp = stamp_of(args.root, rows)
        stamp_file = os.path.join(d, "stamp")
        fresh = os.path.exists(stamp_file) and open(stamp_file).read() == stamp
        if not fresh:
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            cmd = [os.path.join(args.build, "bench", "hinoteku_gendb"), os.path.join(d, "data.mdb"),
                   str(rows)]
            if rows in CALCURSE_SIZES:
                cmd += ["--calcurse", os.path.join(d, "calcurse")]
            log(run(cmd).stdout.strip())
            if rows in CALCURSE_SIZES:
                calcurse_order(args, os.path.join(d, "calcurse"))
            with open(stamp_file, "w") as f:
                f.write(stamp)
        for leftover in ("data.mdb-wal", "data.mdb-shm"):
            if os.path.exists(os.path.join(d, leftover)):
                os.remove(os.path.join(d, leftover))
        # The program finds data.mdb beside itself, so each size has its own copy.
        shutil.copy2(os.path.join(args.build, "hinoteku"), os.path.join(d, "hinoteku"))
        dirs[rows] = d
    return dirs


def calcurse_order(args, data):
    """Has calcurse write its appointments file itself, in its own order: an
    import of an empty calendar loads the file and saves it again. The lines
    are put in date order first, since calcurse's load of a file in any other
    order takes the square of the entries."""
    apts = os.path.join(data, "apts")

    def start(line):
        d, t = line[:10], line[13:18]
        return (d[6:10], d[0:2], d[3:5], t)

    with open(apts, encoding="utf-8") as f:
        lines = f.readlines()
    lines.sort(key=start)
    with open(apts, "w", encoding="utf-8") as f:
        f.writelines(lines)
    empty = os.path.join(args.work, "empty.ics")
    with open(empty, "w") as f:
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hinoteku//perf//EN\r\n"
                "END:VCALENDAR\r\n")
    run(["calcurse", "-D", data, "-i", empty])
    with open(apts, encoding="utf-8") as f:
        written = sum(1 for _ in f)
    if written != len(lines):
        raise RuntimeError(f"calcurse wrote {written} of {len(lines)} appointments")


def evict(path):
    """Drops a file's pages from the kernel's page cache."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def environment(args):
    env = dict(os.environ)
    xdg = os.path.join(args.work, "xdg")
    runtime = os.path.join(args.work, "runtime")
    shutil.rmtree(xdg, ignore_errors=True)
    os.makedirs(xdg)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    # An empty configuration directory: no password file, so the default
    # password applies, and no settings of the person running this.
    env.update(DISPLAY=args.display, XDG_CONFIG_HOME=xdg, XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="xcb")
    env.pop("HINOTEKU_TRACE", None)
    return env


def first_frame(args, env, program, title):
    helper = os.path.join(args.build, "bench", "hinoteku_firstframe")
    for attempt in range(3):
        res = subprocess.run([helper, "--title", title, "--settle", "300", "--timeout", "20000",
                              "--output", os.path.join(args.work, "program.log"), "--", program],
                             capture_output=True, text=True, env=env)
        # On a shared machine the helper has been seen killed from outside
        # (a signal), or ending without a word; that start is made again.
        if res.returncode >= 0 and res.stdout.strip():
            break
        log(f"{program}: the timing helper ended with status {res.returncode} and printed "
            f"{res.stdout.strip()!r} ({res.stderr.strip()!r}); again")
    out = res.stdout
    fields = dict(kv.split("=", 1) for kv in out.split())
    if fields.get("status") != "ok":
        raise RuntimeError(f"{program}: no first frame ({out.strip()}); see {args.work}/program.log")
    return float(fields["frame_ms"]), int(fields["maxrss_kb"])


def with_log(args, dirs):
    """A copy of the 1,000,000-entry program and book with a log of the
    book's own beside it, as a run that died leaves it; the log is kept aside
    and put back before each start, which folds it into the book."""
    d = os.path.join(args.work, "n1000000-log")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    shutil.copy2(os.path.join(dirs[1_000_000], "data.mdb"), os.path.join(d, "data.mdb"))
    shutil.copy2(os.path.join(dirs[1_000_000], "hinoteku"), os.path.join(d, "hinoteku"))
    run([os.path.join(args.build, "bench", "hinoteku_gendb"), os.path.join(d, "data.mdb"),
         "--leave-log"])
    shutil.copy2(os.path.join(d, "data.mdb-wal"), os.path.join(d, "log"))
    return d


def restore_log(d):
    shm = os.path.join(d, "data.mdb-shm")
    if os.path.exists(shm):
        os.remove(shm)
    shutil.copy2(os.path.join(d, "log"), os.path.join(d, "data.mdb-wal"))


def startups(args, env, dirs):
    """Every case once as a warm-up, then round after round in turn, so that
    whatever else the machine does falls on all cases alike."""
    cases = [("floor", os.path.join(args.build, "bench", "hinoteku_floor"), FLOOR_TITLE)]
    cases += [(rows, os.path.join(dirs[rows], "hinoteku"), TITLE) for rows in SIZES]
    cases += [(COLD, os.path.join(dirs[1_000_000], "hinoteku"), TITLE)]
    logged = with_log(args, dirs)
    cases += [(LOG, os.path.join(logged, "hinoteku"), TITLE)]
    times = {name: [] for name, _, _ in cases}
    rss = {name: [] for name, _, _ in cases}
    for _, program, title in cases:
        first_frame(args, env, program, title)
    for r in range(args.runs):
        log(f"start-ups: round {r + 1} of {args.runs}")
        for name, program, title in cases:
            if name == COLD:
                evict(os.path.join(dirs[1_000_000], "data.mdb"))
            if name == LOG:
                restore_log(logged)
            ms, kb = first_frame(args, env, program, title)
            times[name].append(ms)
            rss[name].append(kb)
    return times, rss


def calcurse(args, dirs):
    helper = os.path.join(args.build, "bench", "hinoteku_firstframe")
    today = datetime.date.today().strftime("%m/%d/%Y")
    times = {}
    for rows in CALCURSE_SIZES:
        data = os.path.join(dirs[rows], "calcurse")
        listing = os.path.join(args.work, "calcurse.out")
        samples = []
        for i in range(CALCURSE_RUNS + 1):
            out = run([helper, "--until-exit", "--output", listing, "--",
                       "calcurse", "-D", data, "-d", today]).stdout
            fields = dict(kv.split("=", 1) for kv in out.split())
            if i > 0:
                samples.append(float(fields["exit_ms"]))
        log(f"calcurse, {rows} entries: {statistics.median(samples):.1f} ms")
        times[rows] = samples
    return times


def onscreen_copy(args, dirs, rows, name):
    """A private copy of a size's program and data.mdb, since the clicks save
    entries and colours."""
    d = os.path.join(args.work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    src = dirs[rows]
    if os.path.exists(os.path.join(src, "data.mdb")):
        shutil.copy2(os.path.join(src, "data.mdb"), os.path.join(d, "data.mdb"))
    shutil.copy2(os.path.join(src, "hinoteku"), os.path.join(d, "hinoteku"))
    return d


def onscreen(args, env, dirs, session=False, rows=1_000_000):
    helper = os.path.join(args.build, "bench", "hinoteku_onscreen")
    d = onscreen_copy(args, dirs, rows, "onscreen")
    env = environment(args)
    cmd = [helper, "--floor", os.path.join(args.build, "bench", "hinoteku_floor"),
           "--output", os.path.join(args.work, "onscreen.log")]
    cmd += ["--session"] if session else ["--rounds", str(args.runs)]
    res = subprocess.run(cmd + ["--", os.path.join(d, "hinoteku")], capture_output=True,
                         text=True, env=env)
    if res.returncode != 0:
        raise RuntimeError(f"hinoteku_onscreen failed: {res.stderr.strip()}; "
                           f"see {args.work}/onscreen.log")
    samples, rss = {}, None
    for line in res.stdout.splitlines():
        f = line.split()
        if f[0] == "sample":
            samples.setdefault(f[1], []).append(float(f[2]))
        elif f[0] == "maxrss":
            rss = (int(f[1]), int(f[2]))
    return samples, rss


def sessions(args, env, dirs):
    """Peak memory after a scripted session of use, beside the floor's after
    as many clicks."""
    out = {}
    for rows in SESSION_SIZES:
        got = [onscreen(args, env, dirs, session=True, rows=rows)[1] for _ in range(SESSION_RUNS)]
        out[rows] = got
        log(f"session, {rows} entries: {[g[0] for g in got]} kB, floor {[g[1] for g in got]} kB")
    return out


def benchmarks(args):
    out_json = os.path.join(args.work, "bench.json")
    tmp = os.path.join(args.work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TMPDIR=tmp,
               HINOTEKU_BENCH_DB=os.path.join(args.work, "n1000000", "data.mdb"),
               HINOTEKU_BENCH_ROWS="1000000", XDG_CONFIG_HOME=os.path.join(args.work, "xdg"),
               XDG_RUNTIME_DIR=os.path.join(args.work, "runtime"))
    env.pop("HINOTEKU_BENCH_LOOPS", None)
    log("benchmarks on 1,000,000 entries ...")
    res = run([os.path.join(args.build, "bench", "hinoteku_bench"),
               f"--benchmark_out={out_json}", "--benchmark_out_format=json"], env=env)
    plans = {}
    plan_text = []
    for line in res.stdout.splitlines():
        s = line.strip()
        if s.startswith("plan "):
            kind, verdict = s[len("plan "):].split(":", 1)
            plans[kind] = verdict.strip()
        elif s.startswith("->"):
            plan_text.append(s)
    with open(out_json) as f:
        data = json.load(f)
    by_name = {}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    for b in data["benchmarks"]:
        # Every time in milliseconds, whatever unit the benchmark chose.
        b["real_time"] *= scale[b.get("time_unit", "ns")]
        by_name[b["name"].split("/min_time")[0].split("/iterations")[0]] = b
    return by_name, plans, res.stdout


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])

    def version(pkg):
        try:
            return run(["dpkg-query", "-W", "-f=${Version}", pkg]).stdout.split("-")[0]
        except subprocess.CalledProcessError:
            return "?"

    return {
        "nproc": run(["nproc"]).stdout.strip(),
        "cpu": model,
        "memory_gib": mem_kb / 1024 / 1024,
        "kernel": platform.release(),
        "qt": version("libqt6widgets6"),
        "sqlcipher": version("libsqlcipher0"),
        "calcurse": version("calcurse"),
    }


def med(xs):
    return statistics.median(xs)


def iqr(xs):
    q = statistics.quantiles(xs, n=4)
    return q[0], q[2]


def verdict(ok):
    return "PASS" if ok else "FAIL"


def table(args, m, load, times, rss, cal, bench, plans, screen, session):
    rows = []

    def row(measure, value="", beside="", ratio="", target="", result=""):
        rows.append((measure, value, beside, ratio, target, result))

    def ms(x):
        return f"{x:.1f} ms" if x >= 10 else f"{x:.2f} ms"

    def entries(n):
        return f"{n:,} entries"

    floor = med(times["floor"])
    empty = med(times[0])
    row("Start to first frame (Xvfb)")
    lo, hi = iqr(times["floor"])
    row("  floor: bare Qt window", f"{ms(floor)} [{lo:.0f}-{hi:.0f}]")
    for n in SIZES:
        t = med(times[n])
        lo, hi = iqr(times[n])
        row(f"  hinoteku, {entries(n)}", f"{ms(t)} [{lo:.0f}-{hi:.0f}]", f"floor {ms(floor)}",
            f"{t / floor:.2f}x", f"<= {START_VS_FLOOR}x floor", verdict(t <= START_VS_FLOOR * floor))
    cold = med(times[COLD])
    lo, hi = iqr(times[COLD])
    row("  hinoteku, 1,000,000, data.mdb not cached", f"{ms(cold)} [{lo:.0f}-{hi:.0f}]",
        f"floor {ms(floor)}", f"{cold / floor:.2f}x", f"<= {START_VS_FLOOR}x floor",
        verdict(cold <= START_VS_FLOOR * floor))
    big = med(times[1_000_000])
    row("    beside the cached start", ms(cold), f"cached {ms(big)}", f"{cold / big:.2f}x")
    logged = med(times[LOG])
    lo, hi = iqr(times[LOG])
    row("  hinoteku, 1,000,000, a left-over log", f"{ms(logged)} [{lo:.0f}-{hi:.0f}]",
        f"no log {ms(big)}", f"{logged / big:.2f}x", f"<= {LOG_VS_NONE}x no log",
        verdict(logged <= LOG_VS_NONE * big))
    row("  hinoteku, 1,000,000 vs empty", ms(big), f"0 entries {ms(empty)}", f"{big / empty:.2f}x",
        f"<= {BIG_VS_EMPTY}x empty", verdict(big <= BIG_VS_EMPTY * empty))

    kdf = bench["BM_KeyAndFirstRead/password"]["real_time"]
    raw = bench["BM_KeyAndFirstRead/raw_key"]["real_time"]
    one = bench["BM_KeyAndFirstRead/kdf_iter_1"]["real_time"]
    row("Key derivation (SQLCipher 3: PBKDF2-HMAC-SHA1, 64,000 rounds)")
    row("  sqlite3_key + first read, password", ms(kdf))
    row("  the same with a raw key", ms(raw))
    row("  the same with kdf_iter = 1", ms(one))
    row("  the engine's derivation (password - raw key)", ms(kdf - raw), f"start {ms(empty)}",
        f"{(kdf - raw) / empty:.0%}", "share if it ran")
    own = bench["BM_ProgramKeyDerivation"]["real_time"]
    row("  the program's derivation (same key)", ms(own), f"engine {ms(kdf - raw)}",
        f"{own / (kdf - raw):.2f}x")
    row("    its share of the start, on a worker", ms(own), f"start {ms(empty)}",
        f"{own / empty:.0%}", "beside Qt's start")
    row("  Database open (hinoteku::Database)", ms(bench["BM_DatabaseOpen"]["real_time"]))

    def mb(kb):
        return kb / 1024

    floor_rss = mb(med(rss["floor"]))
    empty_rss = mb(med(rss[0]))
    big_rss = mb(med(rss[1_000_000]))
    row("Peak memory (max RSS, start and 300 ms settled)")
    row("  floor: bare Qt window", f"{floor_rss:.1f} MB")
    for n in (0, 1_000_000):
        v = mb(med(rss[n]))
        row(f"  hinoteku, {entries(n)}", f"{v:.1f} MB", f"floor {floor_rss:.1f} MB",
            f"{v / floor_rss:.2f}x", f"<= {RSS_VS_FLOOR}x floor", verdict(v <= RSS_VS_FLOOR * floor_rss))
    row("  hinoteku, 1,000,000 vs empty", f"{big_rss:.1f} MB", f"0 entries {empty_rss:.1f} MB",
        f"{big_rss / empty_rss:.2f}x", f"<= {RSS_FLAT}x (flat)", verdict(big_rss <= RSS_FLAT * empty_rss))

    fl_s = mb(med([s[1] for s in session[0] + session[1_000_000]]))
    row(f"Peak memory after a session of use (median of {SESSION_RUNS}; editor 5 times, "
        "設定 and its chooser, 24 moves, 50 day clicks)")
    row("  floor: bare Qt window after as many clicks", f"{fl_s:.1f} MB")
    for n in SESSION_SIZES:
        v = mb(med([s[0] for s in session[n]]))
        row(f"  hinoteku, {entries(n)}", f"{v:.1f} MB", f"floor {fl_s:.1f} MB", f"{v / fl_s:.2f}x",
            f"<= {RSS_VS_FLOOR}x floor", verdict(v <= RSS_VS_FLOOR * fl_s))
    s0 = mb(med([s[0] for s in session[0]]))
    s1 = mb(med([s[0] for s in session[1_000_000]]))
    row("  hinoteku, 1,000,000 vs empty", f"{s1:.1f} MB", f"0 entries {s0:.1f} MB",
        f"{s1 / s0:.2f}x", f"<= {RSS_FLAT}x (flat)", verdict(s1 <= RSS_FLAT * s0))

    fl = med(screen["floor"])
    lo, hi = iqr(screen["floor"])
    row(f"On screen, click to the frame drawn (Xvfb, X DAMAGE; 1,000,000 entries; "
        f"median of {len(screen['month_move'])} rounds [IQR])")
    row("  floor: its button clicked, repainted", f"{ms(fl)} [{lo:.1f}-{hi:.1f}]")
    for key, label, limit in ONSCREEN:
        v = med(screen[key])
        lo, hi = iqr(screen[key])
        row(f"  {label}", f"{ms(v)} [{lo:.1f}-{hi:.1f}]", f"floor {ms(fl)}", f"{v / fl:.2f}x",
            f"<= {limit:g}x floor", verdict(v <= limit * fl))

    row(f"Peer: calcurse -D DIR -d DATE (load, list one day; median of {CALCURSE_RUNS})")
    for n in CALCURSE_SIZES:
        c = med(cal[n])
        ours = med(times[n])
        row(f"  {entries(n)}", f"calcurse {ms(c)}", f"hinoteku {ms(ours)}", f"{c / ours:.2f}x")
    c_growth = med(cal[100_000]) / med(cal[1_000])
    o_growth = med(times[100_000]) / med(times[1_000])
    row("  growth from 1,000 to 100,000 entries", f"calcurse {c_growth:.1f}x",
        f"hinoteku {o_growth:.2f}x")

    def counters(name):
        b = bench[name]
        return b["median_ms"], b["worst_ms"]

    row("Window and store on 1,000,000 entries (offscreen, repaint included)")
    pm, pw = counters("BM_PanelsAndList")
    row("  both panels + one day's list", f"{ms(pm)} median", f"worst {ms(pw)}", "",
        f"< {PANELS_MS:g} ms", verdict(pm < PANELS_MS))
    for name, label in (("BM_MonthMove", "month move (>>), 1,000 times"),
                        ("BM_DayClick", "day click, 1,000 times")):
        md, wd = counters(name)
        extra = ""
        if "listed_rows" in bench[name]:
            extra = f", {bench[name]['listed_rows']:.0f} rows listed"
        row(f"  {label}", f"{ms(md)} median", f"worst {ms(wd)}{extra}", "",
            f"< {CLICK_MEDIAN_MS:g} / < {CLICK_WORST_MS:g} ms",
            verdict(md < CLICK_MEDIAN_MS and wd < CLICK_WORST_MS))
        hm = bench[name]["handler_median_ms"]
        row("    of which the handler alone", f"{ms(hm)} median")
        for arg, what in (("0", "engine's pages dropped before each"),
                          ("1", "engine's and kernel's pages dropped")):
            cold_name = f"{name}Cold/{arg}"
            if cold_name in bench:
                cm, cw = counters(cold_name)
                row(f"    {what}", f"{ms(cm)} median", f"worst {ms(cw)}", f"{cm / md:.2f}x warm")
    sm, sw = counters("BM_Save366Days")
    row("  save of a 366-day entry, committed", f"{ms(sm)} median", f"worst {ms(sw)}", "",
        f"< {SAVE_MS:g} ms", verdict(sm < SAVE_MS))
    for kind in ("month", "day count", "day block from end", "day block"):
        v = plans.get(kind, "not printed")
        row(f"  {kind} query plan", v, "", "", "index", verdict(v == "index"))

    header = ("Measure", "Value", "Beside", "Ratio", "Target", "Result")
    # A heading is a row with nothing but its name; it takes no part in the widths.
    cells = [r for r in rows if any(r[1:])] + [header]
    widths = [max(len(r[i]) for r in cells) for i in range(6)]
    lines = []
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines.append(f"Hinoteku performance, {now}")
    lines.append(f"Machine: nproc {m['nproc']}, {m['cpu']}, {m['memory_gib']:.1f} GiB memory, "
                 f"Linux {m['kernel']}; Qt {m['qt']}, SQLCipher {m['sqlcipher']}, "
                 f"calcurse {m['calcurse']}")
    lines.append(f"Load average (1 min): {load[0]:.1f} at the start, {load[1]:.1f} at the end. "
                 f"Start-ups: median of {args.runs} interleaved runs after a warm-up "
                 f"[interquartile range, ms].")
    lines.append("")
    fmt = "  ".join(f"{{:{w}}}" for w in widths)
    lines.append(fmt.format(*header).rstrip())
    lines.append(fmt.format(*("-" * w for w in widths)).rstrip())
    for r in rows:
        lines.append(fmt.format(*r).rstrip() if any(r[1:]) else r[0])
    return "\n".join(lines)


def plot(args, times, cal):
    data = os.path.join(args.work, "startup.dat")
    with open(data, "w") as f:
        f.write("# entries hinoteku_ms floor_ms calcurse_ms\n")
        for n in SIZES[1:]:
            c = f"{med(cal[n]):.2f}" if n in cal else "NaN"
            f.write(f"{n} {med(times[n]):.2f} {med(times['floor']):.2f} {c}\n")
    script = f"""
set terminal pngcairo size 900,560 font "IPAPGothic,11"
set output "{args.png}"
set title "Start to first frame against the number of entries (median of {args.runs})"
set xlabel "entries in the schedule"
set ylabel "milliseconds"
set logscale xy
set xrange [700:1500000]
set yrange [10:20000]
set grid
set key top left
set format x "%.0s%c"
empty = {med(times[0]):.2f}
plot "{data}" using 1:2 with linespoints lw 2 pt 7 title "hinoteku", \\
     empty with lines dt 2 lw 1 lc rgb "#888888" title "hinoteku, empty file", \\
     "{data}" using 1:3 with lines lw 2 title "floor: bare Qt window", \\
     "{data}" using 1:4 with linespoints lw 2 pt 5 title "calcurse -d"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--display", required=True)
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--png", required=True)
    args = p.parse_args()

    started = time.monotonic()
    load_start = os.getloadavg()[0]
    m = machine()
    dirs = prepare(args)
    env = environment(args)
    times, rss = startups(args, env, dirs)
    screen, _ = onscreen(args, env, dirs)
    session = sessions(args, env, dirs)
    cal = calcurse(args, dirs)
    bench, plans, bench_out = benchmarks(args)
    load_end = os.getloadavg()[0]

    text = table(args, m, (load_start, load_end), times, rss, cal, bench, plans, screen, session)
    print(text)
    print()
    print("Query plans as printed by hinoteku_bench:")
    for line in bench_out.splitlines():
        if line.startswith("  "):
            print(line)
    with open(os.path.join(args.work, "perf-table.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump({"machine": m, "startup_ms": {str(k): v for k, v in times.items()},
                   "maxrss_kb": {str(k): v for k, v in rss.items()},
                   "calcurse_ms": {str(k): v for k, v in cal.items()},
                   "onscreen_ms": screen,
                   "session_maxrss_kb": {str(k): v for k, v in session.items()}}, f, indent=1)
    plot(args, times, cal)
    log(f"done in {time.monotonic() - started:.0f} s; plot in {args.png}, "
        f"figures in {args.work}/results.json")


if __name__ == "__main__":
    main()
