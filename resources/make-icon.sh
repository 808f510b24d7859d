#!/usr/bin/env bash
# Regenerates launcher.ico from launcher.svg (or another SVG with a transparent background):
#   resources/make-icon.sh [icon.svg [icon.ico]]
# The .ico is committed, so building the launcher needs no ImageMagick; run this after editing the SVG.
# It holds six 32-bit images: 256x256 stored as PNG, then 128, 64, 48, 32 and 16 as uncompressed
# bitmaps, the order in which the executable's icon IDs 1 to 6 are numbered.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source="${1:-$here/launcher.svg}"
target="${2:-$here/launcher.ico}"
command -v convert >/dev/null || { echo "make-icon: needs ImageMagick (scripts/install-deps.sh extra)" >&2; exit 1; }
# -background none keeps the SVG's transparency as the alpha channel; -depth 8 stores the PNG as 8-bit
# RGBA, the 32-bit form Windows reads in an icon, instead of 16 bits a sample.
convert -background none "$source" -depth 8 -define icon:auto-resize=256,128,64,48,32,16 "$target"
