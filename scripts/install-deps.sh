#!/usr/bin/env bash
# Installs the Debian packages that the named groups need, skipping those already installed.
#   build    compilers, CMake, GoogleTest, a JDK and zlib (the packaging check reads jars): enough for
#            the native launcher and its tests (desktop-file-utils checks the Linux desktop entry)
#   windows  mingw-w64 for both Windows targets, Wine, qemu to run 32-bit Wine here, osslsigncode to
#            sign the exe, openssl for the throwaway certificates the signing checks make, and NSIS to
#            make the installer
#   extra    what the fuzzers, sanitizers, exe checks and benchmarks use, strace for the start-up cache
#            tests, and resources/make-icon.sh
#            (ImageMagick, icoutils to pack the icon, and librsvg2-bin to draw an SVG)
#   gui      a virtual X display, the JDK's desktop libraries and X tools, for the splash screen tests
#            and the window start benchmark
set -euo pipefail

declare -A groups=(
  [build]="cmake make g++ libgtest-dev openjdk-17-jdk-headless python3 zlib1g-dev desktop-file-utils"
  [windows]="g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64 wine wine64 wine32:i386 qemu-user locales python3-pefile osslsigncode openssl nsis"
  [extra]="clang libclang-rt-14-dev valgrind hyperfine imagemagick icoutils librsvg2-bin strace"
  [gui]="xvfb openjdk-17-jre fonts-dejavu-core x11-utils"
)

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]+set}" ]] || { echo "install-deps: unknown group $group" >&2; exit 2; }
  for package in ${groups[$group]}; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || wanted+=("$package")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if printf '%s\n' "${wanted[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "Installing: ${wanted[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${wanted[@]}"
