#!/usr/bin/env python3
"""Measures how much sooner an application starts through the launcher with a class-data-sharing archive.

Two applications, each from jars in an application folder of its own: a small Swing window
(bench.FirstWindow, under a virtual X display) that exits once it has been painted, and the text
application of bench.py (bench.Hello). Each is started, in turn and round after round, by
- the launcher as it is (`app`, with app.ini);
- the launcher with -XX:SharedArchiveFile=app.jsa in its Arguments= (`app-cds`, with app-cds.ini);
- `java` with the same options, class path and archive;
- the launcher naming an archive that has not been made (`app-no-archive`), as a vendor's .ini does
  until the archive exists.
The archive is made first by one run of `make-archive` (the launcher with -XX:ArchiveClassesAtExit in
its .ini, beside the others), which is not counted. Before the timing, one logged run of each
contender shows where its classes came from, so that a contender that does not use the archive it
should use stops the benchmark.

bench/cds.sh installs and builds what this needs and runs it; the report is printed and written to
build/bench/cds-results.md.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # importing bench.py leaves no __pycache__ in the source tree
import bench as common  # noqa: E402

WORK = common.WORK / "cds"
RESULTS = common.WORK / "cds-results.md"
CLASS_PATH = ["lib/app.jar:", "lib/zem.jar"]
ARCHIVE = "app.jsa"
APPLICATIONS = {
    "window": {"main": "bench.FirstWindow", "title": "Swing window under Xvfb, to its first paint",
               "expected": "window one two three shown 640x480 from "},
    "text": {"main": "bench.Hello", "title": "text application (bench/java), start to exit",
             "expected": "hello one two three from "},
}
# Launcher copies in one application folder: each reads the .ini of its own name.
LAUNCHERS = {
    "launcher": ("app", ""),
    "launcher + archive": ("app-cds", " -XX:SharedArchiveFile=" + ARCHIVE),
    "launcher, archive not made": ("app-no-archive", " -XX:SharedArchiveFile=not-made.jsa"),
}
MAKE_ARCHIVE = ("make-archive", " -XX:ArchiveClassesAtExit=" + ARCHIVE)
RATIOS = [("launcher + archive", "launcher", "the archive's gain"),
          ("launcher + archive", "java + archive", "launcher against java, same archive"),
          ("launcher, archive not made", "launcher", "an archive named but not made yet")]


def compile_jars(jdk):
    """build/bench/cds/lib: app.jar (both applications) and zem.jar (the launcher's ZemSystem)."""
    java, classes, lib = common.ROOT / "bench" / "java", WORK / "classes", WORK / "lib"
    shutil.rmtree(classes, ignore_errors=True)
    shutil.rmtree(lib, ignore_errors=True)
    lib.mkdir(parents=True)
    zem = java / "com" / "zem" / "common" / "model" / "system" / "ZemSystem.java"
    subprocess.run([jdk / "bin" / "javac", "-d", classes / "zem", zem], check=True)
    subprocess.run([jdk / "bin" / "javac", "-cp", classes / "zem", "-d", classes / "app",
                    java / "bench" / "Hello.java", java / "bench" / "FirstWindow.java"], check=True)
    for name in ("app", "zem"):
        subprocess.run([jdk / "bin" / "jar", "cf", lib / f"{name}.jar", "-C", classes / name, "."], check=True)
    return lib


def ini(jdk, main, extra):
    return "\n".join(["; The application's launch settings", common.vm_line(jdk / "lib"),
                      *("Class-Path=" + piece for piece in CLASS_PATH), common.INI_ARGUMENTS + extra,
                      "Main-Class=" + main, ""])


def set_up_application(name, jdk, launcher, lib):
    """build/bench/cds/<name>: the jars, and a launcher copy with its .ini for each way to start."""
    folder = WORK / name
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(lib, folder / "lib")
    for exe, extra in [*LAUNCHERS.values(), MAKE_ARCHIVE]:
        shutil.copy2(launcher, folder / exe)
        (folder / f"{exe}.ini").write_text(ini(jdk, APPLICATIONS[name]["main"], extra))
    return folder


def contenders(folder, name, jdk):
    commands = {label: [str(folder / exe), *common.ARGUMENTS] for label, (exe, _) in LAUNCHERS.items()}
    commands["java + archive"] = [str(jdk / "bin" / "java"), "-Duser.start.dir=" + str(folder),
                                  *common.VM_OPTIONS, "-XX:SharedArchiveFile=" + ARCHIVE,
                                  "-cp", "".join(CLASS_PATH), APPLICATIONS[name]["main"], *common.ARGUMENTS]
    order = ["launcher", "launcher + archive", "java + archive", "launcher, archive not made"]
    return {label: commands[label] for label in order}


def make_archive(folder):
    """Runs make-archive once, from another folder; returns its wall seconds and the archive's size."""
    archive = folder / ARCHIVE
    archive.unlink(missing_ok=True)
    start = time.perf_counter()
    run = subprocess.run([str(folder / MAKE_ARCHIVE[0]), *common.ARGUMENTS], cwd=common.WORK,
                         capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if run.returncode != 0 or not archive.exists():
        sys.exit(f"bench: make-archive made no {archive}:\n{run.stdout}{run.stderr}")
    return seconds, archive.stat().st_size


def class_sources(folder, name, commands):
    """Starts each contender once with class loading logged; checks its output and counts where its
    classes came from: the application's archive, the JDK's archive, or read and parsed at start.
    The launchers are started from another folder: their relative paths hold all the same."""
    counts = {}
    for label, argv in commands.items():
        start_dir = folder if label.startswith("java") else common.WORK
        with tempfile.TemporaryDirectory() as scratch:
            log = Path(scratch) / "classes.log"
            env = dict(os.environ, JAVA_TOOL_OPTIONS=f"-Xlog:class+load=info:file={log}")
            run = subprocess.run(argv, cwd=start_dir, env=env, capture_output=True, text=True)
            expected = APPLICATIONS[name]["expected"] + str(start_dir)
            if run.returncode != 0 or not run.stdout.startswith(expected):
                sys.exit(f"bench: {label} did not start {name}:\n{run.stdout}{run.stderr}")
            lines = [line for line in log.read_text().splitlines() if " source: " in line]
        top = sum(line.endswith("source: shared objects file (top)") for line in lines)
        base = sum(line.endswith("source: shared objects file") for line in lines)
        counts[label] = (top, base, len(lines) - top - base)
        uses_archive = "+ archive" in label
        if (top > 0) != uses_archive or (label.endswith("not made") and base > 0):
            sys.exit(f"bench: {label} loaded {top} classes from the application's archive and {base} from "
                     "the JDK's: not what this contender is for")
    return counts


def class_table(counts):
    rows = ["| contender | classes from the application's archive | from the JDK's archive | read and parsed |",
            "|---|---|---|---|"]
    rows += [f"| {label} | {top} | {base} | {parsed} |" for label, (top, base, parsed) in counts.items()]
    return rows


def ratio_table(samples):
    rows = ["| paired ratio, median [IQR] | wall | CPU | max RSS | what it shows |", "|---|---|---|---|---|"]
    for one, other, meaning in RATIOS:
        cells = []
        for index in range(3):
            ratios = [a[index] / b[index] for a, b in zip(samples[one], samples[other])]
            q1, median, q3 = common.quartiles(ratios)
            cells.append(f"{median:.3f} [{q1:.3f}–{q3:.3f}]")
        rows.append(f"| {one} / {other} | {' | '.join(cells)} | {meaning} |")
    return rows


class VirtualDisplay:
    """An Xvfb server on a free display number for the window's runs; ended, by its own process, on exit."""

    def __enter__(self):
        if not shutil.which("Xvfb"):
            sys.exit("bench: no Xvfb on PATH (bench/cds.sh installs it)")
        number = next(n for n in range(90, 200) if not Path(f"/tmp/.X11-unix/X{n}").exists()
                      and not Path(f"/tmp/.X{n}-lock").exists())
        self.server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not Path(f"/tmp/.X11-unix/X{number}").exists():
            if self.server.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"bench: Xvfb did not start on display :{number}")
            time.sleep(0.05)
        self.previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = f":{number}"
        return self

    def __exit__(self, *_):
        self.server.terminate()
        self.server.wait()
        if self.previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.previous


def measure(name, jdk, launcher, lib, runs, warmup):
    folder = set_up_application(name, jdk, launcher, lib)
    commands = contenders(folder, name, jdk)
    seconds, size = make_archive(folder)
    counts = class_sources(folder, name, commands)
    print(f"timing {runs} rounds of the {name}: {', '.join(commands)} ...", file=sys.stderr)
    load = os.getloadavg()[0]
    samples = common.time_contenders(folder, commands, runs, warmup)
    few = " (fewer than 15: a quick look, not a result)" if runs < 15 else ""
    return [f"## {APPLICATIONS[name]['title']}, {runs} paired runs{few}", "",
            f"- `{ARCHIVE}` made by one run of `make-archive` in {seconds:.2f} s (not counted): "
            f"{size / 1024 / 1024:.1f} MiB",
            f"- load average before these runs {load:.2f}, after them {os.getloadavg()[0]:.2f}", "",
            *class_table(counts), "", *common.timing_table(samples), "", *ratio_table(samples), ""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30, help="timed rounds of each application (default 30)")
    parser.add_argument("--warmup", type=int, default=3, help="rounds run first and not counted")
    parser.add_argument("--only", choices=list(APPLICATIONS), help="measure one application")
    parser.add_argument("--launcher", type=Path, default=common.BUILD / "bin" / "launcher",
                        help="the launcher to measure (default: the native build's)")
    parser.add_argument("--nice", type=int, default=-10,
                        help="niceness to time at, when allowed (default -10; 0 leaves it as it is)")
    parser.add_argument("--realtime", action="store_true",
                        help="time under real-time round-robin scheduling, for a machine busy with other work")
    options = parser.parse_args()
    if options.runs < 2:
        parser.error("--runs must be at least 2")

    jdk = common.jdk_home()
    lib = compile_jars(jdk)
    report = ["## Machine", "", *common.machine()]
    # Xvfb starts after the priority is raised, so that it serves the window at the same priority.
    report.append(common.raise_priority(options.nice, options.realtime))
    report.append("")
    for name in [options.only] if options.only else list(APPLICATIONS):
        if name == "window":
            with VirtualDisplay():
                report += measure(name, jdk, options.launcher, lib, options.runs, options.warmup)
        else:
            report += measure(name, jdk, options.launcher, lib, options.runs, options.warmup)
    text = "\n".join(report)
    RESULTS.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
