#!/usr/bin/env python3
"""Measures a later start of a single-instance application (Single-Instance= in its .ini), which hands
its arguments to the running instance and ends without a VM, side by side with a normal start of the
same small application (bench.Hello, as bench.py starts it), in turn and round after round in one
sitting. Each run is timed from spawn to wait4, as bench.py times it.

bench/single_instance.sh builds what this needs and runs it; the report is printed and written to
build/bench/single-instance-results.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402


def set_up_resident(jdk, launcher):
    """build/bench/resident: the launcher as `resident`, whose .ini runs bench.Resident once per user."""
    app = bench.WORK / "resident"
    shutil.rmtree(app, ignore_errors=True)
    app.mkdir(parents=True)
    subprocess.run([jdk / "bin" / "javac", "-d", app / "classes", bench.ROOT / "bench" / "java" / "bench" / "Resident.java"],
                   check=True)
    shutil.copy2(launcher, app / "resident")
    (app / "resident.ini").write_text("\n".join([bench.vm_line(jdk / "lib"), "Class-Path=classes", bench.INI_ARGUMENTS,
                                                 "Main-Class=bench.Resident",
                                                 "Single-Instance=bench.Resident.anotherStart", ""]))
    return app


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=3)
    options = parser.parse_args()
    jdk = bench.jdk_home()
    launcher = bench.BUILD / "bin" / "launcher"
    normal = bench.set_up_application(jdk, launcher)
    bench.check_output(normal, {"normal start": bench.contenders(normal, jdk)["launcher"]})
    resident_app = set_up_resident(jdk, launcher)
    resident = subprocess.Popen([str(resident_app / "resident")], cwd=resident_app, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
    try:
        if resident.stdout.readline().strip() != "ready":
            sys.exit("bench: the running instance did not start")
        commands = {"normal start": bench.contenders(normal, jdk)["launcher"],
                    "later start, handed over": [str(resident_app / "resident"), *bench.ARGUMENTS]}
        samples = bench.time_contenders(normal, commands, options.runs, options.warmup)
    finally:
        resident.stdin.close()
        handed = resident.stdout.read().strip()
        resident.wait()
    expected = f"hand-overs {(options.runs + options.warmup)}"
    if handed != expected:
        sys.exit(f"bench: the running instance reports {handed!r}, not {expected!r}")
    ratios = [later[0] / normal_run[0] for later, normal_run in
              zip(samples["later start, handed over"], samples["normal start"])]
    q1, median, q3 = bench.quartiles(ratios)
    lines = ["# A later start handed over, beside a normal start", "", *bench.machine(), "",
             f"### Start to exit, {options.runs} paired runs", "", *bench.timing_table(samples), "",
             "| paired ratio later/normal, median [IQR] | wall | target |", "|---|---|---|",
             f"| later start / normal start | {median:.3f} [{q1:.3f}–{q3:.3f}] | ≤ 0.05 |", "",
             f"The running instance counted {expected.split()[1]} hand-overs, one per later start.", ""]
    report = "\n".join(lines)
    print(report)
    (bench.WORK / "single-instance-results.md").write_text(report)


if __name__ == "__main__":
    main()
