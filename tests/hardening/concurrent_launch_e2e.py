#!/usr/bin/env python3
"""A dozen launches of one application folder at the same time, each hosting the JDK's real VM.

They share the folder, its configuration file and the JDK; each must succeed and hand its own
arguments, and only those, to the application.

    concurrent_launch_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]
"""
import concurrent.futures
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import launcher_e2e as e2e  # noqa: E402

LAUNCHES = 12


def arguments_of(launch):
    # Distinct in count, text and characters outside ASCII, so that no launch can pass for another.
    return ["launch %d" % launch, "\u00e9\u20ac%d" % launch] + ["x"] * launch


class ConcurrentLaunches(e2e.LauncherTest):
    def test_a_dozen_launches_of_one_folder_each_see_their_own_arguments(self):
        app = e2e.new_app(self, e2e.app_config())
        with concurrent.futures.ThreadPoolExecutor(LAUNCHES) as pool:
            processes = list(pool.map(lambda n: e2e.launch(app, arguments_of(n)), range(LAUNCHES)))
        for launch, process in enumerate(processes):
            with self.subTest(launch=launch):
                expected = [e2e.units(argument) for argument in arguments_of(launch)]
                self.assertEqual(expected, self.report(process)["args"])


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
