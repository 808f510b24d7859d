#!/usr/bin/env bash
# Builds the native launcher and measures the start-up cache (Startup-Cache=) on JDK 17 and, where it
# is installed, Temurin 25: the Swing window and jEdit under a virtual X display, against java with no
# options and java with a hand-made archive. Installs Debian's jedit package here rather than in
# scripts/install-deps.sh, so that the test machine does not carry it. Options go to
# bench/startup_cache.py (--runs N, --only window|jedit, --realtime). The report is printed and
# written to build/bench/startup-cache-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/prepare-native.sh jedit
exec python3 bench/startup_cache.py "$@"
