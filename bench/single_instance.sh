#!/usr/bin/env bash
# Builds the native launcher and times a later start of a single-instance application, handed over to
# the running instance, beside a normal start. Options go to bench/single_instance.py (--runs N). The
# report is printed and written to build/bench/single-instance-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
exec python3 bench/single_instance.py "$@"
