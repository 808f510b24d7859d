#!/usr/bin/env bash
# Builds the native launcher and what it is measured against, then measures: start-to-exit time, CPU
# and memory of the launcher, `java -cp` and a bare embedder, and the launcher's own instructions
# before the VM is created. Options go to bench.py (--runs N, --skip-callgrind).
# The report is printed and written to build/bench/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null || scripts/install-deps.sh extra

cmake --preset native >/dev/null
cmake --build --preset native --target launcher bench_bare_embedder bench_stand_in_vm -j2 >/dev/null
exec python3 bench/bench.py "$@"
