#!/usr/bin/env python3
"""Measures what the launcher adds to the VM's own start.

Three contenders start the same small application in one sitting, run by run in turn: the launcher,
the JDK's `java -cp`, and the bare embedder (bench/bare_embedder.c, the floor for any launcher that
hosts the VM in its own process). Each run is timed from spawn to wait4, which also gives the CPU
time and the peak memory of that one process.

Then callgrind counts the instructions the launcher executes before it hands over to the VM, with
a stand-in libjvm.so whose JNI_CreateJavaVM ends the process: for a typical .ini, and for large ones
of two kinds whose difference in size gives the cost per byte.

bench/run.sh builds what this needs and runs it; the report is printed and written to
build/bench/results.md.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "native"
WORK = ROOT / "build" / "bench"
ARGUMENTS = ["one", "two", "three"]
# The VM options every contender passes; the launcher gets them from its .ini.
VM_OPTIONS = ["-Xmx64m", "-Xss1m", "-Dbench.title=Bench App", "-Dbench.mode=timing"]
INI_ARGUMENTS = 'Arguments=-Xmx64m -Xss1m "-Dbench.title=Bench App" -Dbench.mode=timing'
CLASS_PATH = ["lib/zem:", "classes"]
MAIN_CLASS = "bench.Hello"
# The stand-in VM library's directory, relative to the launcher's.
STAND_IN_VM = "Vm=vm\\\\"


def jdk_home():
    """JAVA_HOME, else the JDK whose javac is on PATH: the one CMake builds the launcher against."""
    if os.environ.get("JAVA_HOME"):
        return Path(os.environ["JAVA_HOME"])
    javac = shutil.which("javac")
    if not javac:
        sys.exit("bench: no javac on PATH and no JAVA_HOME")
    return Path(os.path.realpath(javac)).parent.parent


def typical_ini(vm_line):
    return "\n".join([
        "; The application's launch settings",
        vm_line,
        *("Class-Path=" + piece for piece in CLASS_PATH),
        INI_ARGUMENTS,
        "Main-Class=" + MAIN_CLASS,
        "",
    ])


def vm_line(directory):
    # A "Vm=" value names the directory in front of its last doubled backslash.
    return "Vm=" + str(directory).replace("\\", "\\\\") + "\\\\"


# ---- the timed application ---------------------------------------------------------------------

def set_up_application(jdk, launcher):
    """build/bench/app: the launcher as `hello` beside hello.ini, and the application's classes."""
    app = WORK / "app"
    shutil.rmtree(app, ignore_errors=True)
    (app / "lib").mkdir(parents=True)
    java = ROOT / "bench" / "java"
    subprocess.run([jdk / "bin" / "javac", "-d", app / "lib" / "zem",
                    java / "com" / "zem" / "common" / "model" / "system" / "ZemSystem.java"], check=True)
    subprocess.run([jdk / "bin" / "javac", "-cp", app / "lib" / "zem", "-d", app / "classes",
                    java / "bench" / "Hello.java"], check=True)
    shutil.copy2(launcher, app / "hello")
    (app / "hello.ini").write_text(typical_ini(vm_line(jdk / "lib")))
    return app


def contenders(app, jdk):
    start_dir = "-Duser.start.dir=" + str(app)
    class_path = "".join(CLASS_PATH)
    return {
        "launcher": [str(app / "hello"), *ARGUMENTS],
        "java": [str(jdk / "bin" / "java"), start_dir, *VM_OPTIONS, "-cp", class_path, MAIN_CLASS,
                 *ARGUMENTS],
        "bare embedder": [str(BUILD / "bench" / "bare_embedder"), str(jdk / "lib" / "server" / "libjvm.so"),
                          start_dir, *VM_OPTIONS, "-Djava.class.path=" + class_path, "--",
                          MAIN_CLASS.replace(".", "/"), *ARGUMENTS],
    }


def check_output(app, commands):
    """Each contender must start the application and see the arguments, or the timings mean nothing."""
    for name, argv in commands.items():
        run = subprocess.run(argv, cwd=app, capture_output=True, text=True)
        expected = "hello " + " ".join(ARGUMENTS) + " from " + str(app)
        if run.returncode != 0 or not run.stdout.startswith(expected):
            sys.exit(f"bench: {name} did not start the application:\n{run.stdout}{run.stderr}")


def run_once(argv, cwd, devnull):
    """Wall seconds, CPU seconds (user + system) and peak resident kilobytes of one run."""
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    previous = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(previous)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {argv[0]} ended with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def time_contenders(app, commands, runs, warmup):
    """Runs every contender once per round, the order turning each round; returns their samples."""
    names = list(commands)
    samples = {name: [] for name in names}
    with open(os.devnull, "wb") as devnull:
        for round_number in range(warmup + runs):
            turn = round_number % len(names)
            for name in names[turn:] + names[:turn]:
                sample = run_once(commands[name], app, devnull.fileno())
                if round_number >= warmup:
                    samples[name].append(sample)
    return samples


def quartiles(values):
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, median, q3


# ---- instructions before the VM is created -----------------------------------------------------

def large_ini(size, kind):
    """A .ini of `size` bytes: the typical lines, then long Class-Path and comment lines, or short lines."""
    out = [typical_ini(STAND_IN_VM)]
    length = len(out[0])
    number = 0
    while length < size:
        if kind == "long lines":
            jars = ":".join(f"lib/library-{j:04d}.jar" for j in range(100))
            line = f"Class-Path={jars}:\n" if number % 2 == 0 else "; " + "c" * 2000 + "\n"
        else:
            line = f"; comment line {number}\n" if number % 4 else f"x{number}=on\n"
        out.append(line)
        length += len(line)
        number += 1
    return "".join(out)[:size]


def count_instructions(folder, argv):
    """Instructions callgrind counts for one run, process start-up included: the total, and the
    part each loaded object (the dynamic linker, libc, the program, ...) executed."""
    out = folder / "callgrind.out"
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv],
                         cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: callgrind run of {argv[0]} failed:\n{run.stderr}")
    profile = out.read_text()
    out.unlink()
    total = int(re.search(r"^(?:summary|totals): (\d+)", profile, re.MULTILINE).group(1))
    by_object = self_cost_by_object(profile)
    if sum(by_object.values()) != total:
        sys.exit(f"bench: the profile of {argv[0]} adds up to {sum(by_object.values())}, not {total}")
    return total, by_object


def self_cost_by_object(profile):
    """Instructions per object file of a callgrind profile (one event, Ir): each cost line counts
    for the object of the function it stands in, except the line after calls=, which is a call's
    inclusive cost."""
    names, by_object, current, after_call = {}, {}, "?", False
    for line in profile.splitlines():
        if line.startswith(("ob=", "cob=")):
            match = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)", line)
            if match.group(2):
                names[match.group(1)] = match.group(2)
            if line.startswith("ob="):
                current = Path(names.get(match.group(1), match.group(2))).name
        elif line.startswith("calls="):
            after_call = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            fields = line.split()
            if not after_call and len(fields) > 1:
                by_object[current] = by_object.get(current, 0) + int(fields[-1])
            after_call = False
    return by_object


def set_up_stand_in(launcher):
    """build/bench/stand-in: the launcher beside launcher.ini and vm/server/libjvm.so, the stand-in."""
    folder = WORK / "stand-in"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "vm" / "server").mkdir(parents=True)
    shutil.copy2(BUILD / "bench" / "stand-in-vm" / "server" / "libjvm.so", folder / "vm" / "server")
    shutil.copy2(launcher, folder / "launcher")
    return folder


def launcher_instructions(folder, text):
    (folder / "launcher.ini").write_text(text)
    return count_instructions(folder, ["./launcher", *ARGUMENTS])[0]


def instruction_counts(launcher):
    folder = set_up_stand_in(launcher)
    (folder / "launcher.ini").write_text(typical_ini(STAND_IN_VM))
    typical = count_instructions(folder, ["./launcher", *ARGUMENTS])
    bare, _ = count_instructions(folder, [str(BUILD / "bench" / "bare_embedder"), "vm/server/libjvm.so",
                                       *VM_OPTIONS, "--", "bench/Hello", *ARGUMENTS])
    sizes = (1_000_000, 5_000_000, 10_000_000)
    large = {}
    for kind in ("long lines", "short lines"):
        large[kind] = [(size, launcher_instructions(folder, large_ini(size, kind))) for size in sizes]
    wildcard = wildcard_cost(folder)
    (folder / "launcher.ini").write_text(typical_ini(STAND_IN_VM))
    return typical, bare, large, wildcard


def wildcard_cost(folder, jars=1000, runs=21):
    """A typical .ini whose class path is "lib/*" over `jars` jars (and one text file): the instructions
    to JNI_CreateJavaVM, and the median wall time of that part of the launch (the stand-in ends the
    process there)."""
    lib = folder / "lib"
    shutil.rmtree(lib, ignore_errors=True)
    lib.mkdir()
    for number in range(jars):
        (lib / f"library-{number:04d}.jar").write_bytes(b"PK")
    (lib / "readme.txt").write_text("not a jar\n")
    (folder / "launcher.ini").write_text(typical_ini(STAND_IN_VM).replace("Class-Path=classes", "Class-Path=lib/*"))
    instructions = count_instructions(folder, ["./launcher", *ARGUMENTS])[0]
    times = []
    with open(os.devnull, "wb") as devnull:
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(["./launcher", *ARGUMENTS], cwd=folder, stdout=devnull, stderr=devnull)
            times.append((time.perf_counter() - start) * 1000)
    shutil.rmtree(lib)
    return jars, instructions, statistics.median(times)


# ---- report ------------------------------------------------------------------------------------

def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "?")
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal:"))
    java = subprocess.run([jdk_home() / "bin" / "java", "-version"], capture_output=True, text=True).stderr
    commit = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"], capture_output=True,
                            text=True).stdout.strip()
    return [
        f"- CPU: {cpu}, {os.cpu_count()} cores (nproc); memory {memory / 1024 / 1024:.1f} GiB",
        f"- kernel: {platform.system()} {platform.release()}; load average at start {os.getloadavg()[0]:.2f}",
        f"- JDK: {java.splitlines()[1] if len(java.splitlines()) > 1 else java.strip()}",
        f"- launcher built from commit {commit}, {time.strftime('%Y-%m-%d %H:%M %Z')}",
    ]


def raise_priority(nice, realtime):
    """Other work on a busy machine stretches whichever run it lands on; a higher priority, the same
    for every contender, keeps the timings closer to what each contender costs. Real-time round
    robin shuts other work out almost entirely (the kernel still keeps 5% of each second for it)."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, nice)
        if realtime:
            os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(10))
    except PermissionError:
        pass
    policy = "real-time round robin, priority 10" if os.sched_getscheduler(0) == os.SCHED_RR else "normal"
    return f"- runs timed at niceness {os.getpriority(os.PRIO_PROCESS, 0)}, scheduling {policy}"


def timing_table(samples):
    rows = ["| contender | wall ms: median [IQR] (min–max) | CPU ms (user+sys): median [IQR] | max RSS MiB: median [IQR] |",
            "|---|---|---|---|"]
    for name, runs in samples.items():
        cells = []
        for index, scale in ((0, 1000), (1, 1000), (2, 1 / 1024)):
            values = [run[index] * scale for run in runs]
            q1, median, q3 = quartiles(values)
            cell = f"{median:.1f} [{q1:.1f}–{q3:.1f}]"
            if index == 0:
                cell += f" ({min(values):.1f}–{max(values):.1f})"
            cells.append(cell)
        rows.append(f"| {name} | " + " | ".join(cells) + " |")
    return rows


def ratio_table(samples):
    rows = ["| paired ratio, median [IQR] | wall | CPU | max RSS | target (wall) |", "|---|---|---|---|---|"]
    for one, other, target in (("launcher", "java", 0.98), ("launcher", "bare embedder", 1.02),
                               ("bare embedder", "java", None)):
        cells = []
        for index in range(3):
            ratios = [a[index] / b[index] for a, b in zip(samples[one], samples[other])]
            q1, median, q3 = quartiles(ratios)
            cells.append(f"{median:.3f} [{q1:.3f}–{q3:.3f}]")
            if index == 0 and target:
                cells.append(f"≤ {target} {'met' if median <= target else 'MISSED'}")
            elif index == 0:
                cells.append("(for comparison)")
        wall, verdict, cpu, rss = cells
        rows.append(f"| {one} / {other} | {wall} | {cpu} | {rss} | {verdict} |")
    return rows


def instruction_table(typical, bare, large, wildcard):
    total, by_object = typical
    parts = ", ".join(f"{name} {count:,}" for name, count in sorted(by_object.items(), key=lambda item: -item[1])
                      if count >= 1000)
    rows = ["| launcher run to JNI_CreateJavaVM | instructions | target |", "|---|---|---|",
            f"| typical .ini ({len(typical_ini(STAND_IN_VM))} bytes), 3 arguments | {total:,} | ≤ 1,000,000 "
            f"{'met' if total <= 1_000_000 else 'MISSED'} |",
            f"| of which, by object | {parts} | |"]
    for kind, points in large.items():
        sizes = " / ".join(f"{size / 1e6:.0f}" for size, _ in points)
        rows.append(f"| {sizes} MB .ini, {kind} | {' / '.join(f'{count:,}' for _, count in points)} | |")
        # Equal slopes between the sizes show the cost growing linearly with the file.
        slopes = [(b - a) / (b_size - a_size) for (a_size, a), (b_size, b) in zip(points, points[1:])]
        (first_size, first), (last_size, last) = points[0], points[-1]
        per_byte = (last - first) / (last_size - first_size)
        rows.append(f"| per byte, {kind}: {first_size / 1e6:.0f} to {last_size / 1e6:.0f} MB "
                    f"(between neighbouring sizes {' and '.join(f'{slope:.2f}' for slope in slopes)}) | "
                    f"{per_byte:.2f} | ≤ 5 {'met' if per_byte <= 5 else 'MISSED'} |")
    jars, instructions, milliseconds = wildcard
    rows.append(f"| typical .ini with Class-Path=lib/* over {jars:,} jars | {instructions:,} "
                f"(median {milliseconds:.1f} ms to JNI_CreateJavaVM) | |")
    rows.append(f"| for comparison: bare embedder to JNI_CreateJavaVM | {bare:,} | |")
    return rows


def size_table():
    rows = ["| executable | bytes |", "|---|---|"]
    for path in ("build/win32/bin/launcher.exe", "build/win64/bin/launcher.exe", "build/native/bin/launcher"):
        file = ROOT / path
        rows.append(f"| `{path}` | {file.stat().st_size:,} |" if file.exists() else f"| `{path}` | not built |")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=50, help="timed rounds (at least 30 for the report)")
    parser.add_argument("--warmup", type=int, default=3, help="rounds run first and not counted")
    parser.add_argument("--launcher", type=Path, default=BUILD / "bin" / "launcher",
                        help="the launcher to measure (default: the native build's)")
    parser.add_argument("--nice", type=int, default=-10,
                        help="niceness to time at, when allowed (default -10; 0 leaves it as it is)")
    parser.add_argument("--realtime", action="store_true",
                        help="time under real-time round-robin scheduling, for a machine busy with other work")
    parser.add_argument("--skip-callgrind", action="store_true", help="time the contenders only")
    options = parser.parse_args()
    if options.runs < 2:
        parser.error("--runs must be at least 2")

    jdk = jdk_home()
    WORK.mkdir(parents=True, exist_ok=True)
    report = ["## Machine", "", *machine()]
    app = set_up_application(jdk, options.launcher)
    commands = contenders(app, jdk)
    check_output(app, commands)
    print(f"timing {options.runs} rounds of {', '.join(commands)} ...", file=sys.stderr)
    normal = os.getpriority(os.PRIO_PROCESS, 0), os.sched_getscheduler(0)
    report.append(raise_priority(options.nice, options.realtime))
    samples = time_contenders(app, commands, options.runs, options.warmup)
    # Counting instructions needs no priority, and minutes of real-time callgrind would starve the machine.
    os.sched_setscheduler(0, normal[1], os.sched_param(0))
    os.setpriority(os.PRIO_PROCESS, 0, normal[0])
    few = " (fewer than 30: a quick look, not a result)" if options.runs < 30 else ""
    report += [f"- load average after the timed runs {os.getloadavg()[0]:.2f}", "",
               f"## Start to exit, {options.runs} paired runs{few}", "", *timing_table(samples), "",
               *ratio_table(samples), ""]
    if not options.skip_callgrind:
        print("counting instructions with callgrind ...", file=sys.stderr)
        report += ["## The launcher's own work", "", *instruction_table(*instruction_counts(options.launcher)), ""]
    report += ["## Executable sizes", "", *size_table(), ""]
    text = "\n".join(report)
    (WORK / "results.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
