#!/usr/bin/env bash
# Builds the native launcher, sets up an example application folder in build/example and starts the
# application through the launcher with this script's arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build

cmake --preset native >/dev/null
cmake --build --preset native --target launcher -j"$(nproc)" >/dev/null

jdk=${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")}
app=build/example
rm -rf "$app"
mkdir -p "$app/classes"
"$jdk/bin/javac" -d "$app/classes" $(find example/src -name '*.java')
cp build/native/bin/launcher "$app/demo"
# Vm= names the JDK's lib directory, which holds server/libjvm.so; backslashes in the value are
# written twice, and the last doubled one ends the directory.
cat > "$app/demo.ini" <<INI
; Example configuration of the launcher
Vm=$jdk/lib\\\\
Class-Path=classes
Arguments=-Xmx64m "-Dexample.greeting=hello from demo.ini"
Main-Class=com.example.demo.Demo
INI

echo "\$ $app/demo $*"
# What the application prints names this checkout and the JDK by full path; README.md shows them as
# <checkout> and <jdk>, and so does this, so that the output reads the same on every machine.
checkout=$PWD
"$app/demo" "$@" | while IFS= read -r line || [[ -n $line ]]; do
  line=${line//"$jdk"/<jdk>}
  printf '%s\n' "${line//"$checkout"/<checkout>}"
done
