#!/bin/bash
# Model opening beside f3d in one sitting, as whole processes (wall seconds
# and peak resident memory from /usr/bin/time), on generated binary PLY and
# GLB models of 1 and 10 million triangles:
#   first picture:  scenetool import, then scenetool render at 1920x1080
#                   vs  xvfb-run f3d --output=x.png --resolution=1920,1080 MODEL
#   second opening: scenetool render of the already imported scene (what
#                   sceneview-open does for an unchanged model) vs the same f3d
#   import share:   bench_model_read (ReadFile alone vs the whole import)
# Usage: bench/models/compare_f3d.sh [BUILD_DIR] [ROUNDS] [TRIANGLE COUNTS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000000 10000000)
bin=$build/bin
work=${BENCH_MODELS_DIR:-/tmp/bench-models}
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen

# Runs a command; prints "SECONDS KB" (wall time, largest process's peak).
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
        { cat "$work/stderr.txt" >&2; return 1; }
    cat "$work/time.txt"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "sitting $(date -u +%FT%TZ) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${counts[@]}"; do
    for ext in ply glb; do
        model=$work/m$n.$ext
        [ -f "$model" ] || "$bin/bench_model_gen" "$n" "$model" >/dev/null
        scene=$work/s$n-$ext
        : >"$work/first.txt"
        : >"$work/second.txt"
        : >"$work/f3d.txt"
        for _ in $(seq "$rounds"); do
            rm -rf "$scene"
            measure sh -c "'$bin/scenetool' import '$model' -o '$scene' --quiet &&
                           cd '$scene' && '$bin/scenetool' render -o '$work/ours.png' --size 1920x1080" \
                >>"$work/first.txt"
            measure sh -c "cd '$scene' && '$bin/scenetool' render -o '$work/ours.png' --size 1920x1080" \
                >>"$work/second.txt"
            measure xvfb-run -a -s "-screen 0 1920x1080x24" \
                f3d --output="$work/f3d.png" --resolution=1920,1080 "$model" >>"$work/f3d.txt"
        done
        for what in first second f3d; do
            t=$(cut -d' ' -f1 "$work/$what.txt" | median)
            m=$(cut -d' ' -f2 "$work/$what.txt" | median)
            printf '%-4s %9s triangles  %-7s median %6.2f s  peak %5d MB\n' "$ext" "$n" "$what" "$t" \
                $((m / 1024))
        done
        "$bin/bench_model_read" "$model" "$rounds"
    done
done
echo "end load $(cut -d' ' -f1-3 /proc/loadavg)"
