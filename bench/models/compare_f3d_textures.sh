#!/bin/bash
# Textured models opened beside f3d in one sitting, as whole processes (wall
# seconds and peak resident memory from /usr/bin/time, medians of ROUNDS):
#   ours: scenetool import (textures decoded, checked with the viewer's loader,
#         converted to PNG where the viewer does not read them), then
#         scenetool render at 800x600
#   f3d:  xvfb-run f3d --output=x.png --resolution=800,600 MODEL
# on Debian's textured test models (a TGA, a PNG, an embedded FBX texture) and
# a quad with a 4096 x 4096 texture as TGA and as PNG (made here). f3d 1.3
# draws the TGA quad white (it does not read that texture), so its time there
# holds no decoding.
# Usage: bench/models/compare_f3d_textures.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
rounds=${2:-3}
bin=$build/bin
work=${BENCH_MODELS_DIR:-/tmp/bench-models}/textures
models=${ASSIMP_TESTMODELS:-/usr/share/assimp/models}
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen

[ -f "$work/big.tga" ] || convert -size 4096x4096 -seed 1 plasma:fractal -depth 8 "$work/big.tga"
[ -f "$work/big.png" ] || convert "$work/big.tga" "$work/big.png"
for ext in tga png; do
    printf 'newmtl t\nKd 1 1 1\nmap_Kd big.%s\n' "$ext" >"$work/quad-$ext.mtl"
    printf 'mtllib quad-%s.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl t\nf 1/1 2/2 3/3 4/4\n' \
        "$ext" >"$work/quad-$ext.obj"
done

# Runs a command; appends "SECONDS KB" (wall time, peak resident set) to $1.
measure() {
    local into=$1
    shift
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
        { cat "$work/stderr.txt" >&2; return 1; }
    cat "$work/time.txt" >>"$into"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "sitting $(date -u +%FT%TZ) on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for model in "$models/Collada/duck.dae" "$models/glTF2/BoxTextured-glTF/BoxTextured.gltf" \
    "$models/FBX/embedded_ascii/box.FBX" "$work/quad-tga.obj" "$work/quad-png.obj"; do
    : >"$work/ours.txt"
    : >"$work/f3d.txt"
    for _ in $(seq "$rounds"); do
        rm -rf "$work/scene"
        measure "$work/ours.txt" sh -c "'$bin/scenetool' import '$model' -o '$work/scene' --quiet &&
            cd '$work/scene' && '$bin/scenetool' render -o '$work/ours.png' --size 800x600"
        measure "$work/f3d.txt" xvfb-run -a -s "-screen 0 1024x768x24" \
            f3d --output="$work/f3d.png" --resolution=800,600 "$model"
    done
    printf '%-42s ours %6.2f s %5d MB   f3d %6.2f s %5d MB\n' "${model#"$models"/}" \
        "$(cut -d' ' -f1 "$work/ours.txt" | median)" $(($(cut -d' ' -f2 "$work/ours.txt" | median) / 1024)) \
        "$(cut -d' ' -f1 "$work/f3d.txt" | median)" $(($(cut -d' ' -f2 "$work/f3d.txt" | median) / 1024))
done
echo "end load $(cut -d' ' -f1-3 /proc/loadavg)"
