#!/usr/bin/env bash
# Builds the native launcher and measures how the start-up cache gets better with use (jEdit, JDK 17
# and, where it is installed, Temurin 25). Options go to bench/startup_cache_use.py (--runs N,
# --jdk17-only). The report is printed and written to build/bench/startup-cache-use-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/prepare-native.sh jedit
exec python3 bench/startup_cache_use.py "$@"
