#!/usr/bin/env bash
# Builds the native launcher and measures how much sooner a Swing window and the text application
# start through it with a class-data-sharing archive, under a virtual X display (Xvfb). Options go to
# bench/cds.py (--runs N, --only window|text, --realtime). The report is printed and written to
# build/bench/cds-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build gui

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
exec python3 bench/cds.py "$@"
