#!/usr/bin/env python3
"""Measures the start-up cache (Startup-Cache=): how soon an application starts through the launcher
from its second start on, against `java` with no options and against `java` with the hand-made
class-data archive of docs/startup-cache.md, side by side in one run, on each runtime of this machine
(the JDK 17 the build uses, and Temurin 25 where it is installed).

Two applications, each from jars in an application folder of its own, under a virtual X display:
- the Swing window of cds.py (bench.FirstWindow), to its first paint;
- jEdit (Debian's package `jedit`), started by bench.FirstFrame, which exits once jEdit's first frame
  has opened.
Contenders, in turn and round after round:
- `java`: the class path, main class and options, nothing more;
- `java + archive`: the same with -XX:SharedArchiveFile of an archive made by one run of java with
  -XX:ArchiveClassesAtExit (the recipe of docs/startup-cache.md), not counted;
- `launcher + startup cache`: the launcher with `Startup-Cache=cache`, whose cache its first start made;
- `launcher + cache named`: a launcher without the key whose Arguments= name that same cache file, so
  that the pair of the two is the cost of the launcher's own checks of the cache;
- `launcher`: the same launcher without the key.
Before the timing, the start that makes the cache is timed on its own a few times (each after the
cache folder is emptied), beside plain launcher starts: that is the extra time a user waits once.

bench/startup_cache.sh installs and builds what this needs and runs it; the report is printed and
written to build/bench/startup-cache-results.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
import bench as common  # noqa: E402
import cds  # noqa: E402

WORK = common.WORK / "startup-cache"
RESULTS = common.WORK / "startup-cache-results.md"
JDK25 = Path(os.environ.get("STARTUP_CACHE_JDK25", "/usr/lib/jvm/temurin-25-jdk-amd64"))
JEDIT_JAR = Path("/usr/share/jedit/jedit.jar")
OPTIONS = ["-Xmx256m", "-Dbench.title=Bench App", "--add-opens=java.desktop/sun.awt=ALL-UNNAMED"]
INI_ARGUMENTS = 'Arguments=-Xmx256m "-Dbench.title=Bench App" --add-opens=java.desktop/sun.awt=ALL-UNNAMED'
ARCHIVE = "app.jsa"


def applications(folder):
    """Name: (title, class path pieces, main class, program arguments, options of the application's own).
    No program arguments: a start with them makes no start-up cache, and a desktop start has none."""
    return {
        "window": ("Swing window under Xvfb, to its first paint", ["lib/app.jar:", "lib/zem.jar"],
                   "bench.FirstWindow", [], []),
        "jedit": ("jEdit (Debian's jedit package) under Xvfb, to its first frame",
                  ["lib/app.jar:", str(JEDIT_JAR)], "bench.FirstFrame", [],
                  ["-Dbench.main=org.gjt.sp.jedit.jEdit",
                   "-Dbench.args=-nosplash -noserver -settings=" + str(folder / "jedit-settings")]),
    }


def compile_jars(jdk):
    java, classes, lib = common.ROOT / "bench" / "java", WORK / "classes", WORK / "lib"
    shutil.rmtree(classes, ignore_errors=True)
    shutil.rmtree(lib, ignore_errors=True)
    lib.mkdir(parents=True)
    zem = java / "com" / "zem" / "common" / "model" / "system" / "ZemSystem.java"
    subprocess.run([jdk / "bin" / "javac", "--release", "17", "-d", classes / "zem", zem], check=True)
    subprocess.run([jdk / "bin" / "javac", "--release", "17", "-cp", classes / "zem", "-d", classes / "app",
                    *sorted((java / "bench").glob("*.java"))], check=True)
    for name in ("app", "zem"):
        subprocess.run([jdk / "bin" / "jar", "cf", lib / f"{name}.jar", "-C", classes / name, "."], check=True)
    return lib


def set_up(runtime, name, jdk, launcher, lib):
    folder = WORK / f"{runtime}-{name}"
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(lib, folder / "lib")
    _, pieces, main, _, options = applications(folder)[name]
    arguments = INI_ARGUMENTS + "".join(' "%s"' % option for option in options)
    for exe, extra in [("app", ""), ("app-cache", "Startup-Cache=cache")]:
        shutil.copy2(launcher, folder / exe)
        lines = [common.vm_line(jdk / "lib"), *("Class-Path=" + piece for piece in pieces), arguments,
                 "Main-Class=" + main, extra, ""]
        (folder / f"{exe}.ini").write_text("\n".join(lines))
    return folder


def java_command(folder, name, jdk, *extra):
    _, pieces, main, arguments, options = applications(folder)[name]
    return [str(jdk / "bin" / "java"), "-Duser.start.dir=" + str(folder), *OPTIONS, *options, *extra,
            "-cp", "".join(pieces), main, *arguments]


def run(argv, folder, env=None):
    started = time.perf_counter()
    done = subprocess.run(argv, cwd=folder, capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit(f"bench: {argv[0]} ended with {done.returncode}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    return seconds


def making_cost(folder, name, rounds):
    """Times the start that makes the cache against a plain launcher start, `rounds` times each."""
    arguments = applications(folder)[name][3]
    making, plain = [], []
    for _ in range(rounds):
        shutil.rmtree(folder / "cache", ignore_errors=True)
        making.append(run([str(folder / "app-cache"), *arguments], folder))
        plain.append(run([str(folder / "app"), *arguments], folder))
    size = sum(path.stat().st_size for path in (folder / "cache" / "startup-cache").iterdir())
    return statistics.median(making), statistics.median(plain), size


def check_cache_used(folder, name):
    trace = folder / "trace.txt"
    trace.unlink(missing_ok=True)
    run([str(folder / "app-cache"), *applications(folder)[name][3]], common.WORK,
        dict(os.environ, TRACE_LAUNCHER=str(trace)))
    used = [line for line in trace.read_text().splitlines() if "startup cache: using " in line]
    if not used:
        sys.exit(f"bench: the launcher did not use its cache in {folder}:\n{trace.read_text()[-3000:]}")


def ratio_rows(samples, pairs):
    rows = ["| paired ratio, median [IQR] | wall | CPU | max RSS | what it shows |", "|---|---|---|---|---|"]
    for one, other, meaning in pairs:
        cells = []
        for index in range(3):
            q1, median, q3 = common.quartiles([a[index] / b[index] for a, b in zip(samples[one], samples[other])])
            cells.append(f"{median:.3f} [{q1:.3f}–{q3:.3f}]")
        rows.append(f"| {one} / {other} | {' | '.join(cells)} | {meaning} |")
    return rows


def named_cache_launcher(folder, name, jdk, launcher):
    """A launcher without the key whose Arguments= name the cache that the key's launcher made: what
    the key adds over it is the launcher's own work for the cache (its folder's and file's checks,
    the key, the mark)."""
    made = [path for path in (folder / "cache" / "startup-cache").iterdir() if path.suffix in (".jsa", ".aot")]
    option = ("-XX:AOTCache=" if made[0].suffix == ".aot" else "-XX:SharedArchiveFile=") + str(made[0])
    _, pieces, main, _, options = applications(folder)[name]
    shutil.copy2(launcher, folder / "app-named")
    arguments = INI_ARGUMENTS + "".join(' "%s"' % option for option in [*options, option])
    lines = [common.vm_line(jdk / "lib"), *("Class-Path=" + piece for piece in pieces), arguments, "Main-Class=" + main, ""]
    (folder / "app-named.ini").write_text("\n".join(lines))


PAIRS = [("launcher + startup cache", "java", "the goal: at most 0.75"),
         ("launcher + startup cache", "launcher + cache named", "the launcher's checks of the cache: at most 1.02"),
         ("launcher + startup cache", "java + archive", "against the hand-made archive"),
         ("launcher + startup cache", "launcher", "the cache's gain through the launcher"),
         ("java + archive", "java", "the hand-made archive's gain")]


def measure(runtime, name, jdk, launcher, lib, runs, warmup):
    folder = set_up(runtime, name, jdk, launcher, lib)
    title = applications(folder)[name][0]
    arguments = applications(folder)[name][3]
    # jEdit makes its settings folder on the first start; every counted start finds it made.
    run([str(folder / "app"), *arguments], folder)
    archive_seconds = run(java_command(folder, name, jdk, "-XX:ArchiveClassesAtExit=" + ARCHIVE), folder)
    making, plain, size = making_cost(folder, name, 5)
    check_cache_used(folder, name)
    named_cache_launcher(folder, name, jdk, launcher)
    commands = {
        "java": java_command(folder, name, jdk),
        "java + archive": java_command(folder, name, jdk, "-XX:SharedArchiveFile=" + ARCHIVE),
        "launcher + startup cache": [str(folder / "app-cache"), *arguments],
        "launcher + cache named": [str(folder / "app-named"), *arguments],
        "launcher": [str(folder / "app"), *arguments],
    }
    print(f"timing {runs} rounds of {name} on {runtime} ...", file=sys.stderr)
    load = os.getloadavg()[0]
    samples = common.time_contenders(folder, commands, runs, warmup)
    few = " (fewer than 15: a quick look, not a result)" if runs < 15 else ""
    return [f"## {runtime}: {title}, {runs} paired runs{few}", "",
            f"- the start that makes the cache: {making * 1000:.0f} ms against {plain * 1000:.0f} ms for a plain "
            f"launcher start (medians of 5 each): {(making - plain) * 1000:+.0f} ms, once; the cache holds "
            f"{size / 1024 / 1024:.1f} MiB",
            f"- `{ARCHIVE}` for `java + archive` made by one java run in {archive_seconds:.2f} s (not counted)",
            f"- load average before these runs {load:.2f}, after them {os.getloadavg()[0]:.2f}", "",
            *common.timing_table(samples), "", *ratio_rows(samples, PAIRS), ""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20, help="timed rounds of each application (default 20)")
    parser.add_argument("--warmup", type=int, default=2, help="rounds run first and not counted")
    parser.add_argument("--only", choices=["window", "jedit"], help="measure one application")
    parser.add_argument("--launcher", type=Path, default=common.BUILD / "bin" / "launcher")
    parser.add_argument("--nice", type=int, default=-10)
    parser.add_argument("--realtime", action="store_true")
    options = parser.parse_args()
    if options.runs < 2:
        parser.error("--runs must be at least 2")
    jdk17 = common.jdk_home()
    runtimes = [("JDK 17", jdk17)]
    report = ["## Machine", "", *common.machine()]
    if (JDK25 / "release").is_file():
        runtimes.append(("Temurin 25", JDK25))
    else:
        report.append(f"- Temurin 25 skipped: {JDK25} is not on this machine")
    lib = compile_jars(jdk17)
    report += [common.raise_priority(options.nice, options.realtime), ""]
    names = [options.only] if options.only else ["window", "jedit"]
    with cds.VirtualDisplay():
        for runtime, jdk in runtimes:
            for name in names:
                report += measure(runtime, name, jdk, options.launcher, lib, options.runs, options.warmup)
    text = "\n".join(report)
    RESULTS.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
