#!/usr/bin/env bash
# What the start-up cache's benchmarks need: the build's packages, the Debian package of the application
# they measure (installed here rather than in scripts/install-deps.sh, so that the test machine does not
# carry it), and the native launcher built. Usage: bench/prepare-native.sh PACKAGE
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build gui
if ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$1" >/dev/null
fi
cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j2 >/dev/null
