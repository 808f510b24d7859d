#!/usr/bin/env bash
# Builds the native launcher and measures how soon the splash screen is on screen under a virtual X
# display: the launcher with -splash: against java -splash: and against the launcher's first window
# without a splash. Options go to bench/splash.py (--runs N). The report is printed and written to
# build/bench/splash-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build extra gui

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
exec python3 bench/splash.py "$@"
