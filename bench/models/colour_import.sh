#!/bin/bash
# A coloured scan's import beside the same scan without colours, in one
# sitting: generated binary PLY height fields of N triangles (default 10
# million) written by bench_model_gen --colours / --plain, imported ROUNDS
# times each, alternately; prints wall seconds, user+system seconds and peak
# resident memory (the largest process) of each run and their medians, and
# what was written.
# Usage: bench/models/colour_import.sh [BUILD_DIR] [ROUNDS] [TRIANGLES]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
rounds=${2:-3}
triangles=${3:-10000000}
bin=$build/bin
work=${BENCH_MODELS_DIR:-/tmp/bench-models}
mkdir -p "$work"

for kind in plain colours; do
    model=$work/scan$triangles-$kind.ply
    [ -f "$model" ] || "$bin/bench_model_gen" "$triangles" "$model" "--$kind" >/dev/null
done

echo "sitting $(date -u +%FT%TZ) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in plain colours; do : >"$work/$kind.txt"; done
for ((r = 0; r < rounds; r++)); do
    for kind in plain colours; do
        scene=$work/scan-$kind
        rm -rf "$scene"
        /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
            "$bin/scenetool" import "$work/scan$triangles-$kind.ply" -o "$scene" --quiet
        read -r wall user sys kb <"$work/time.txt"
        echo "$wall $(awk "BEGIN {print $user + $sys}") $kb" >>"$work/$kind.txt"
    done
done
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for kind in plain colours; do
    wall=$(cut -d' ' -f1 "$work/$kind.txt" | median)
    cpu=$(cut -d' ' -f2 "$work/$kind.txt" | median)
    kb=$(cut -d' ' -f3 "$work/$kind.txt" | median)
    bytes=$(stat -c %s "$work/scan-$kind/trans.dat")
    echo "$kind: wall ${wall} s, cpu ${cpu} s, peak $((kb / 1024)) MB, scene $((bytes / 1048576)) MB" \
        "(runs: $(cut -d' ' -f1 "$work/$kind.txt" | tr '\n' ' '))"
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
