#!/usr/bin/env python3
"""Measures how soon the splash screen is on screen: from the start of a process to the X server
mapping its first top-level window, under a virtual display (Xvfb) this script starts.

Three contenders start bench.FirstWindow (a small Swing window) with the same JDK, in turn and round
after round in one sitting:
  - the launcher with -splash:splash.png in Arguments=, to the splash window's map;
  - java -splash:splash.png with the same options and class path, to the splash window's map;
  - the launcher without a splash, to the application's first window's map.
The map is seen by a client of the X server written here (the core protocol over the display's Unix
socket, SubstructureNotify on the root window): no tool sits between the server and the clock.
A splash run is ended once its window is mapped; the window run ends by itself at its first paint.

bench/splash.sh builds what this needs and runs it; the report is printed and written to
build/bench/splash-results.md.
"""

import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402

WORK = bench.WORK / "splash"
MAIN_CLASS = "bench.FirstWindow"
MAP_NOTIFY = 19
SCREEN = "1280x800x24"


def start_display():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as number:
        return server, number.readline().strip()


def receive(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise ConnectionError("the X server closed the connection")
        data += chunk
    return data


def watch_maps(display):
    """A connection to the X server that receives a MapNotify for every window mapped on the root."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect("/tmp/.X11-unix/X" + display)
    connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    status, _, _, _, length = struct.unpack("<BBHHH", receive(connection, 8))
    setup = receive(connection, 4 * length)
    if status != 1:
        sys.exit("bench: the X server refused the connection")
    vendor_length, formats = struct.unpack_from("<H", setup, 16)[0], setup[21]
    root = struct.unpack_from("<I", setup, 32 + (vendor_length + 3) // 4 * 4 + 8 * formats)[0]
    # ChangeWindowAttributes(root, event-mask = SubstructureNotify)
    connection.sendall(struct.pack("<BxHIII", 2, 4, root, 1 << 11, 1 << 19))
    return connection


def drain(connection):
    while select.select([connection], [], [], 0)[0]:
        connection.recv(65536)


def time_to_map(connection, argv, cwd, env, end_after_map):
    """Seconds from spawn to the first MapNotify of a root child."""
    drain(connection)
    start = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = None
    pending = b""
    while seconds is None:
        if not select.select([connection], [], [], 60)[0]:
            process.kill()
            sys.exit(f"bench: {argv[0]} mapped no window within 60 s")
        pending += connection.recv(65536)
        while len(pending) >= 32 and seconds is None:
            event, pending = pending[:32], pending[32:]
            if event[0] & 0x7F == MAP_NOTIFY:
                seconds = time.perf_counter() - start
    if end_after_map:
        process.send_signal(signal.SIGKILL)
    process.wait()
    return seconds


def set_up(jdk, launcher):
    """build/bench/splash: the launcher twice (with and without the splash), the classes and the image."""
    shutil.rmtree(WORK, ignore_errors=True)
    (WORK / "lib").mkdir(parents=True)
    java = bench.ROOT / "bench" / "java"
    subprocess.run([jdk / "bin" / "javac", "-d", WORK / "lib" / "zem",
                    java / "com" / "zem" / "common" / "model" / "system" / "ZemSystem.java"], check=True)
    subprocess.run([jdk / "bin" / "javac", "-cp", WORK / "lib" / "zem", "-d", WORK / "classes",
                    java / "bench" / "FirstWindow.java"], check=True)
    # Soft clouds in 128 colours with a frame: a 492x312 PNG of some 70 kB, the kind of file a splash
    # image is, not a flat colour that decodes in no time.
    subprocess.run(["convert", "-seed", "7", "-size", "60x38", "plasma:steelblue-white", "-resize", "480x300!",
                    "-bordercolor", "navy", "-border", "6", "-depth", "8", "-colors", "128", WORK / "splash.png"],
                   check=True)
    for name, splash in (("with-splash", "-splash:splash.png "), ("no-splash", "")):
        shutil.copy2(launcher, WORK / name)
        ini = bench.typical_ini(bench.vm_line(jdk / "lib")).replace(
            "Main-Class=" + bench.MAIN_CLASS, "Main-Class=" + MAIN_CLASS).replace("Arguments=", "Arguments=" + splash)
        (WORK / (name + ".ini")).write_text(ini)


def contenders(jdk):
    class_path = "".join(bench.CLASS_PATH)
    return {
        "launcher -splash: (to the splash)": ([str(WORK / "with-splash")], True),
        "java -splash: (to the splash)": ([str(jdk / "bin" / "java"), "-splash:splash.png", "-Duser.start.dir=" + str(WORK),
                                           *bench.VM_OPTIONS, "-cp", class_path, MAIN_CLASS], True),
        "launcher, no splash (to the first window)": ([str(WORK / "no-splash")], False),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--nice", type=int, default=-10)
    parser.add_argument("--realtime", action="store_true", help="time the runs at real-time round-robin priority")
    args = parser.parse_args()
    priority = bench.raise_priority(args.nice, args.realtime)
    header = bench.machine() + [priority]
    jdk = bench.jdk_home()
    set_up(jdk, bench.BUILD / "bin" / "launcher")
    server, display = start_display()
    try:
        connection = watch_maps(display)
        env = dict(os.environ, DISPLAY=":" + display)
        for name in ("JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "TRACE_LAUNCHER"):
            env.pop(name, None)
        commands = contenders(jdk)
        names = list(commands)
        samples = {name: [] for name in names}
        for round_number in range(args.warmup + args.runs):
            turn = round_number % len(names)
            for name in names[turn:] + names[:turn]:
                argv, end_after_map = commands[name]
                seconds = time_to_map(connection, argv, WORK, env, end_after_map)
                if round_number >= args.warmup:
                    samples[name].append(seconds * 1000)
    finally:
        server.terminate()
        server.wait()
    report = report_lines(samples, args.runs, header)
    print("\n".join(report))
    (bench.WORK / "splash-results.md").write_text("\n".join(report) + "\n")


def report_lines(samples, runs, header):
    names = list(samples)
    lines = header + [f"- load average after the runs {os.getloadavg()[0]:.2f}", "",
                               f"### To the first window on screen, {runs} rounds", "",
                               "| contender | ms: median [IQR] (min–max) |", "|---|---|"]
    for name in names:
        q1, median, q3 = statistics.quantiles(samples[name], n=4, method="inclusive")
        lines.append(f"| {name} | {median:.0f} [{q1:.0f}–{q3:.0f}] ({min(samples[name]):.0f}–{max(samples[name]):.0f}) |")
    medians = {name: statistics.median(samples[name]) for name in names}
    splash, java, window = names
    paired = [a / b for a, b in zip(samples[splash], samples[java])]
    q1, median, q3 = statistics.quantiles(paired, n=4, method="inclusive")
    lines += ["", f"- launcher's splash / java's splash: ratio of medians {medians[splash] / medians[java]:.2f}; "
                  f"median of the per-round ratios {median:.2f} [IQR {q1:.2f}–{q3:.2f}]",
              f"- launcher's splash / launcher's first window without a splash, ratio of medians: "
              f"{medians[splash] / medians[window]:.2f}"]
    return lines


if __name__ == "__main__":
    main()
