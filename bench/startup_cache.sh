#!/usr/bin/env bash
# Builds the native launcher and measures the start-up cache (Startup-Cache=) on JDK 17 and, where it
# is installed, Temurin 25: the Swing window and jEdit under a virtual X display, against java with no
# options and java with a hand-made archive. Installs Debian's jedit package here rather than in
# scripts/install-deps.sh, so that the test machine does not carry it. Options go to
# bench/startup_cache.py (--runs N, --only window|jedit, --realtime). The report is printed and
# written to build/bench/startup-cache-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build gui
if [ ! -f /usr/share/jedit/jedit.jar ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends jedit >/dev/null
fi

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
exec python3 bench/startup_cache.py "$@"
