#!/usr/bin/env bash
# Runs one fuzz target for a while from its checked-in seeds.
#   run_briefly.sh <fuzzer> <seed corpus dir> <seconds> [libFuzzer options...]
# New inputs go to a temporary directory, so the checked-in corpus stays as it is; a failing input is
# kept in the working directory. A dictionary beside the seeds (<seed corpus dir>.dict) is used when
# there is one.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=(-max_total_time="$seconds" -artifact_prefix="$PWD/" -print_final_stats=1)
[[ -f $seeds.dict ]] && options+=(-dict="$seeds.dict")
if ! "$fuzzer" "${options[@]}" "$@" "$work" "$seeds"; then
    echo "failing input kept in $PWD; replay it with: $fuzzer <file>"
    exit 1
fi
