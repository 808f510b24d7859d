#!/usr/bin/env bash
# Builds the native launcher and measures the peak memory of JOSM started with and without the start-up
# cache on JDK 17 and, where it is installed, Temurin 25. Installs Debian's josm package here rather
# than in scripts/install-deps.sh, so that the test machine does not carry it. Options go to
# bench/startup_cache_memory.py (--runs N). The report is printed and written to
# build/bench/startup-cache-memory.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build gui
if [ ! -f /usr/share/josm/josm.jar ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends josm >/dev/null
fi

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
exec python3 bench/startup_cache_memory.py "$@"
