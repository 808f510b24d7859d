#!/usr/bin/env bash
# Makes an icon for the launcher from an SVG or a PNG picture (transparent background, square or not):
#   resources/make-icon.sh [picture.svg|picture.png [icon.ico]]
# Without arguments it regenerates launcher.ico from launcher.svg. The .ico is committed, so building the
# launcher needs none of this; run it after editing the SVG or to brand the exe (LAUNCHER_ICON).
# The icon holds six 32-bit images: 256x256 stored as PNG, then 128, 64, 48, 32 and 16 as uncompressed
# bitmaps, the order in which the executable's icon IDs 1 to 6 are numbered. A picture that is not
# square is centred on a transparent square.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source="${1:-$here/launcher.svg}"
target="${2:-$here/launcher.ico}"
needs() { command -v "$1" >/dev/null || { echo "make-icon: needs $1 (scripts/install-deps.sh extra)" >&2; exit 1; }; }
needs convert
needs icotool
[[ -f "$source" ]] || { echo "make-icon: no such file $source" >&2; exit 1; }

picture="$source"
case "${source,,}" in
  *.svg)
    # Drawn at 256 pixels by librsvg, so that an SVG declared small is not enlarged from a few pixels.
    # ImageMagick alone cannot read SVG without its delegate, which a fresh machine lacks.
    needs rsvg-convert
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    picture="$work/picture.png"
    rsvg-convert --width 256 --height 256 --keep-aspect-ratio --format png --output "$picture" "$source"
    ;;
  *.png) ;;
  *) echo "make-icon: $source is neither .svg nor .png" >&2; exit 1 ;;
esac
# -alpha set gives a picture without transparency the alpha channel of a 32-bit icon image; -extent
# centres it on a transparent 256x256 square; PNG32: stores it as 8-bit RGBA, the 32-bit form Windows
# reads in an icon. icotool packs the images: ImageMagick's own icon writer stores the 256x256 image as a
# bitmap in Debian's current builds, where Windows expects it compressed as PNG.
[[ -n "${work:-}" ]] || { work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT; }
convert -background none "$picture" -alpha set -resize 256x256 -gravity center -extent 256x256 -depth 8 \
    "PNG32:$work/256.png"
images=()
for size in 128 64 48 32 16; do
  convert "$work/256.png" -resize "${size}x${size}" "PNG32:$work/$size.png"
  images+=("$work/$size.png")
done
icotool --create --bit-depth=32 --output="$target" --raw="$work/256.png" "${images[@]}"
