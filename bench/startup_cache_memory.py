#!/usr/bin/env python3
"""Measures the peak resident memory of an application started through the launcher with the start-up
cache against the same launcher without it, on each runtime of this machine, and shows what differs:
the Java heap that G1 has committed when the VM ends, and the metaspace the VM filled.

JOSM (Debian's josm package) with --offline=all, under a virtual X display, started by bench.FirstFrame,
which exits once JOSM's main window has opened. A runtime on which JOSM does not start (JOSM's 2023 build on Java 25:
"Setting a system-wide Policy object is not supported") is named and skipped.

    bench/startup_cache_memory.sh [--runs N]

The report is printed and written to build/bench/startup-cache-memory.md.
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

WORK = common.WORK / "startup-cache-memory"
RESULTS = common.WORK / "startup-cache-memory.md"
JDK25 = Path(os.environ.get("STARTUP_CACHE_JDK25", "/usr/lib/jvm/temurin-25-jdk-amd64"))
JOSM_JAR = Path("/usr/share/josm/josm.jar")
# As Debian's /usr/bin/josm starts it on Java 11 and later; offline, so that it asks no server.
JOSM_OPTIONS = ("-Xmx1g --module-path /usr/share/openjfx/lib --add-modules "
                "java.scripting,java.sql,javafx.controls,javafx.media,javafx.swing,javafx.web "
                "--add-exports=java.base/sun.security.action=ALL-UNNAMED "
                "--add-exports=java.desktop/com.sun.imageio.plugins.jpeg=ALL-UNNAMED "
                "--add-exports=java.desktop/com.sun.imageio.spi=ALL-UNNAMED "
                "-Dbench.main=org.openstreetmap.josm.gui.MainApplication -Dbench.args=--offline=all")
HEAP_LOG = "heap.log"


def set_up(jdk, launcher, cached):
    """build/bench/startup-cache-memory/<runtime>-<cache|plain>: the launcher as josm, with its .ini."""
    folder = WORK / ("%s-%s" % (jdk.name, "cache" if cached else "plain"))
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "lib").mkdir(parents=True)
    classes = folder / "classes"
    subprocess.run([jdk / "bin" / "javac", "-d", classes, common.ROOT / "bench" / "java" / "bench" / "FirstFrame.java"], check=True)
    subprocess.run([jdk / "bin" / "jar", "cf", folder / "lib" / "app.jar", "-C", classes, "."], check=True)
    shutil.copy2(launcher, folder / "josm")
    # The heap log names no folder of the start's: the VM that makes the cache gets no -Xlog.
    (folder / "josm.ini").write_text("\n".join([
        common.vm_line(jdk / "lib"), "Class-Path=lib/app.jar:" + str(JOSM_JAR),
        "Arguments=%s -Djosm.home=%s -Xlog:gc+heap+exit:file=%s" % (JOSM_OPTIONS, folder / "home", HEAP_LOG),
        "Main-Class=bench.FirstFrame", "Startup-Cache=" + ("cache" if cached else "off"), ""]))
    return folder


def heap_at_exit(folder):
    """G1's committed heap and the metaspace used, in MiB, as the VM's exit log gives them."""
    text = (folder / HEAP_LOG).read_text()
    heap = int(re.search(r"garbage-first heap\s+total (\d+)K", text).group(1)) / 1024
    metaspace = int(re.search(r"Metaspace\s+used (\d+)K", text).group(1)) / 1024
    return heap, metaspace


def wait_for_cache(folder, seconds=180):
    """Waits until the maker that the first start started has named the cache."""
    for _ in range(seconds * 10):
        if folder.is_dir() and any(name.suffix in (".jsa", ".aot") for name in folder.iterdir()):
            return
        time.sleep(0.1)
    sys.exit("bench: no cache in %s after %d s" % (folder, seconds))


def starts(folder):
    with open(os.devnull, "w") as devnull:
        run = subprocess.run([str(folder / "josm")], cwd=folder, stdout=subprocess.PIPE, stderr=devnull, text=True)
    return run.returncode == 0 and "first frame " in run.stdout


def measure(jdk, launcher, runs):
    folders = {cached: set_up(jdk, launcher, cached) for cached in (True, False)}
    if not starts(folders[False]):
        return None
    starts(folders[True])
    wait_for_cache(folders[True] / "cache" / "startup-cache")
    samples = {cached: [] for cached in folders}
    with open(os.devnull, "w") as devnull:
        for _ in range(runs):
            for cached, folder in folders.items():
                _, _, peak = common.run_once([str(folder / "josm")], folder, devnull.fileno())
                samples[cached].append((peak / 1024, *heap_at_exit(folder)))
    return samples


def report(results, runs):
    lines = ["### Peak memory with the start-up cache: JOSM", "", *common.machine(), "",
             "Medians of %d paired runs to JOSM's main window; MiB." % runs, "",
             "| runtime | start | peak RSS | G1 heap committed at exit | metaspace used |", "|---|---|---|---|---|"]
    for jdk, samples in results:
        if samples is None:
            lines.append("| %s | JOSM does not start on it | | | |" % jdk.name)
            continue
        for cached in (False, True):
            columns = [statistics.median(sample[i] for sample in samples[cached]) for i in range(3)]
            lines.append("| %s | %s | %.1f | %.1f | %.1f |" % (jdk.name, "cache" if cached else "no cache", *columns))
        ratio = statistics.median(c[0] / p[0] for c, p in zip(samples[True], samples[False]))
        lines.append("| %s | cache / no cache | %.3f | | |" % (jdk.name, ratio))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    if not JOSM_JAR.is_file():
        sys.exit("bench: no %s (bench/startup_cache_memory.sh installs josm)" % JOSM_JAR)
    launcher = common.ROOT / "build" / "native" / "bin" / "launcher"
    runtimes = [common.jdk_home()] + ([JDK25] if (JDK25 / "release").is_file() else [])
    with cds.VirtualDisplay():
        results = [(jdk, measure(jdk, launcher, options.runs)) for jdk in runtimes]
    text = report(results, options.runs)
    RESULTS.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
