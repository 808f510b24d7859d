#!/usr/bin/env python3
"""Measures how the start-up cache gets better with use: after a first start that only showed a small
window and quit, the cache made from it is made again from a later, fuller start, so that the third
start of the full application is as quick as one from a cache made from a full start.

One application folder per contender, each with the launcher and `Startup-Cache=cache`, the jars of
bench/startup_cache.py (the Swing window's and jEdit's, Debian's package `jedit`) and the same options;
bench.FirstFrame starts the class that the property bench.main names (the property's value is no part
of the cache's key) and exits once its first frame has opened:
- `after a short first start`: first started with bench.main=bench.FirstWindow (a small Swing window),
  then twice with jEdit, each start followed by the maker it started; then timed with jEdit;
- `made from a full start`: started three times with jEdit, the same way; then timed with jEdit;
- `never made again`: as the first, but no later start lists its classes (the count of starts set past
  those that list), which is what the cache was before it got better with use.
Each folder's count of starts is set back before each timed start, so that no timed start lists its
classes (none of the third start's did). The three are timed in turn, the order turning each round, under a virtual X display; each
ratio is the median of the per-round ratios.

bench/startup_cache_use.sh installs and builds what this needs and runs it.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
import bench as common  # noqa: E402
import cds  # noqa: E402
import startup_cache as sc  # noqa: E402

SHORT = "-Dbench.main=bench.FirstWindow"
FULL = "-Dbench.main=org.gjt.sp.jedit.jEdit"


def write_ini(folder, jdk, main_option):
    _, pieces, main, _, options = sc.applications(folder)["jedit"]
    options = [main_option if option.startswith("-Dbench.main=") else option for option in options]
    arguments = sc.INI_ARGUMENTS + "".join(' "%s"' % option for option in options)
    lines = [common.vm_line(jdk / "lib"), *("Class-Path=" + piece for piece in pieces), arguments,
             "Main-Class=" + main, "Startup-Cache=cache", ""]
    (folder / "app-cache.ini").write_text("\n".join(lines))


def own(folder):
    return folder / "cache" / "startup-cache"


def count_file(folder):
    counts = [path for path in own(folder).iterdir() if path.suffix == ".count"]
    if len(counts) != 1:
        sys.exit(f"bench: not one count in {own(folder)}: {sorted(os.listdir(own(folder)))}")
    return counts[0]


def start(folder):
    seconds = sc.run([str(folder / "app-cache")], folder)
    sc.wait_for_maker(folder)
    return seconds


def prepare(runtime, name, jdk, launcher, lib, first, listing=True):
    """A folder whose cache three starts made: `first`, then two with jEdit (that list their classes as
    the launcher has them, or, not `listing`, none); gives the classes of each cache's list, in order."""
    folder = sc.WORK / f"{runtime}-{name}"
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(lib, folder / "lib")
    shutil.copy2(launcher, folder / "app-cache")
    history = []
    for option in (first, FULL, FULL):
        write_ini(folder, jdk, option)
        if not listing and option is not first:
            count_file(folder).write_bytes(b"." * 2)
        start(folder)
        history.append(int(re.search(r"-(\d+)\.count$", count_file(folder).name).group(1)))
    return folder, history


def timed(folder):
    """One start, with the count of starts set back to the third start's, so that it does not list."""
    count = count_file(folder)
    count.write_bytes(b"." * 3)
    seconds = sc.run([str(folder / "app-cache")], folder)
    return seconds


def measure(runtime, jdk, launcher, lib, runs, warmup):
    folders = [prepare(runtime, "use-short", jdk, launcher, lib, SHORT),
               prepare(runtime, "use-full", jdk, launcher, lib, FULL),
               prepare(runtime, "use-never-again", jdk, launcher, lib, SHORT, listing=False)]
    for _ in range(warmup):
        for folder, _ in folders:
            timed(folder)
    samples = []
    for round_ in range(runs):
        order = list(range(len(folders)))
        order = order[round_ % len(order):] + order[:round_ % len(order)]
        seconds = [0.0] * len(folders)
        for index in order:
            seconds[index] = timed(folders[index][0])
        samples.append(seconds)
    names = ["after a short first start", "made from a full start", "after a short first start, never made again"]
    rows = [f"### {runtime}: jEdit under Xvfb, to its first frame, {runs} rounds", "",
            "| contender | classes of each cache's list, start by start | median wall | / made from a full start, median (interquartile) |",
            "|---|---|---|---|"]
    for index, (name, (_, history)) in enumerate(zip(names, folders)):
        ratios = [sample[index] / sample[1] for sample in samples]
        quartiles = statistics.quantiles(ratios, n=4)
        rows.append(f"| {name} | {' → '.join(map(str, history))} | {statistics.median(s[index] for s in samples) * 1000:.0f} ms | "
                    + ("" if index == 1 else f"{statistics.median(ratios):.3f} ({quartiles[0]:.3f} to {quartiles[2]:.3f})") + " |")
    return rows + [""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20, help="timed rounds (default 20)")
    parser.add_argument("--warmup", type=int, default=2, help="rounds run first and not counted")
    parser.add_argument("--launcher", type=Path, default=common.BUILD / "bin" / "launcher")
    parser.add_argument("--jdk17-only", action="store_true", help="leave Temurin 25 out")
    options = parser.parse_args()
    if options.runs < 4:
        parser.error("--runs must be at least 4")
    jdk17 = common.jdk_home()
    runtimes = [("JDK 17", jdk17)]
    if (sc.JDK25 / "release").is_file() and not options.jdk17_only:
        runtimes.append(("Temurin 25", sc.JDK25))
    lib = sc.compile_jars(jdk17)
    report = ["## Machine", "", *common.machine(), ""]
    with cds.VirtualDisplay():
        for runtime, jdk in runtimes:
            report += measure(runtime, jdk, options.launcher, lib, options.runs, options.warmup)
    text = "\n".join(report)
    (common.WORK / "startup-cache-use-results.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
