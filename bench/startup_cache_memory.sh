#!/usr/bin/env bash
# Builds the native launcher and measures the peak memory of JOSM started with and without the start-up
# cache on JDK 17 and, where it is installed, Temurin 25. Installs Debian's josm package here rather
# than in scripts/install-deps.sh, so that the test machine does not carry it. Options go to
# bench/startup_cache_memory.py (--runs N). The report is printed and written to
# build/bench/startup-cache-memory.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/prepare-native.sh josm
exec python3 bench/startup_cache_memory.py "$@"
