#!/usr/bin/env bash
# Builds the native launcher and measures how the start-up cache gets better with use (jEdit, JDK 17
# and, where it is installed, Temurin 25). Installs Debian's jedit package here, as
# bench/startup_cache.sh does. Options go to bench/startup_cache_use.py (--runs N, --jdk17-only). The
# report is printed and written to build/bench/startup-cache-use-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build gui
if [ ! -f /usr/share/jedit/jedit.jar ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends jedit >/dev/null
fi

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
exec python3 bench/startup_cache_use.py "$@"
