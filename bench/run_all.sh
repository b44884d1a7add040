#!/bin/bash
# Runs every row of the performance table in one sitting and prints our figure beside its peer's
# (`make bench`). The machine may be shared: each row runs ours and the peer's one after the
# other, whole processes alternate A B A B, and the table quotes medians with the load average.
#
#   bench/run_all.sh [BUILD_DIR]          (default build/default)
#   RUNS=n       whole-process runs per command (default 5)
#   LLVMPIPE_DIR where the llvmpipe anchor is built (default /tmp/llvmpipe-anchor)
#   KEEP=1       keep the generated files (in $BENCH_DIR, default a new folder under /tmp)
#
# Rows:
#   frames at 1920 x 1080 (bench_retained_render, engine default workers) beside Mesa's llvmpipe
#     (../shared/anchors/llvmpipe, LP_NUM_THREADS=2, tuned malloc): 1M-triangle Gouraud sphere,
#     100k textured sphere (llvmpipe nearest), full-screen grid of 100k triangles, Gouraud and
#     textured; skipped, saying why, when the anchor or OSMesa is missing;
#   the large scene (make_big_scene: 10 million triangles in 1000 coloured meshes) through
#     `scenetool render` at 1920 x 1080, whole process: wall time and peak memory, beside the
#     file's size and `cat` of the file;
#   the same scene's resize rebuild in the window, and its keys: key to picture at rest (the
#     full scene) and while the view moves (the coarse copy), and the last move to the full
#     picture (bench_viewer_window);
#   the scene reader into the tables beside plain read() of the same file (bench_scene_read);
#   tegulo-batch --block 8 on a 6000 x 4000 24-bit BMP, whole process, beside cp and
#     ImageMagick's convert.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
bin=$build/bin
runs=${RUNS:-5}
lp=${LLVMPIPE_DIR:-/tmp/llvmpipe-anchor}
anchor=$root/../shared/anchors/llvmpipe
work=${BENCH_DIR:-$(mktemp -d /tmp/sv-bench-XXXXXX)}
mkdir -p "$work"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

for b in bench_retained_render bench_scene_read bench_viewer_window make_big_scene scenetool \
         tegulo-batch; do
    [ -x "$bin/$b" ] || { echo "bench/run_all.sh: $bin/$b is missing (build first)" >&2; exit 1; }
done

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s |' "$@")"); }
note() { echo "  $*" >&2; }

# Whole processes: `timed LABEL CMD...` appends "seconds peakKiB" to $work/LABEL.t.
timed() {
    local label=$1
    shift
    if /usr/bin/time -f '%e %M' -o "$work/$label.one" "$@" >/dev/null 2>"$work/$label.err"; then
        cat "$work/$label.one" >>"$work/$label.t"
    else # the row shows no figure; the table still comes
        echo "bench/run_all.sh: $label failed:" >&2
        cat "$work/$label.err" >&2
    fi
}
wall() { [ -f "$work/$1.t" ] && awk '{print $1}' "$work/$1.t" | median || echo "failed"; }
peakMB() { awk '{print $2 * 1024 / 1e6}' "$work/$1.t" | median | awk '{printf "%.0f", $1}'; }

echo "bench/run_all.sh: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(loadavg)" >&2
start_load=$(loadavg)

# --- Frames beside llvmpipe ---------------------------------------------------------------
have_lp=0
if [ -x "$lp/lpbench" ]; then
    have_lp=1
elif [ ! -d "$anchor" ]; then
    note "llvmpipe rows: no anchor at $anchor (a clone without ../shared); peers skipped"
elif ! [ -e /usr/include/GL/osmesa.h ]; then
    note "llvmpipe rows: OSMesa is missing (apt-get install libosmesa6-dev); peers skipped"
else
    mkdir -p "$lp" && cp -r "$anchor/." "$lp/" && "$lp/build.sh" >&2 && have_lp=1
fi
tuned='glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824'
lpframe() { # median ms of 30 frames
    # shellcheck disable=SC2086
    GLIBC_TUNABLES=$tuned LP_NUM_THREADS=2 "$lp/lpbench" -w 1920 -h 1080 -F 30 $1 |
        grep -o 'median_ms=[0-9.]*' | cut -d= -f2
}
ourframe() { # median real ms (cpu ms) of 5 repetitions
    "$bin/bench_retained_render" --benchmark_filter="^BM_$1/0/" --benchmark_min_time=0.3 \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null | grep "_median" |
        awk -F, '{printf "%.1f %.1f", $3, $4}'
}
for frame in "sphere_gouraud|-s sphere -n 1000000|1M-triangle Gouraud sphere, frame" \
            "sphere_textured|-s sphere -n 100000 -T|100k textured sphere, frame (llvmpipe nearest)" \
            "grid_gouraud|-s grid -n 100000|full-screen grid of 100k triangles, Gouraud, frame" \
            "grid_textured|-s grid -n 100000 -T|the grid textured, frame (llvmpipe nearest)"; do
    IFS='|' read -r ours lpargs what <<<"$frame"
    note "frames: $what"
    peer=-
    [ $have_lp = 1 ] && peer=$(lpframe "$lpargs")
    read -r real cpu <<<"$(ourframe "$ours")"
    if [ $have_lp = 1 ]; then
        row "$what" "$real ms (cpu $cpu)" "llvmpipe $peer ms" "$(ratio "$real" "$peer")" "<= 0.33"
    else
        row "$what" "$real ms (cpu $cpu)" "skipped (no anchor)" "-" "<= 0.33"
    fi
done

# --- The large scene, whole process -------------------------------------------------------
note "large scene: writing it"
"$bin/make_big_scene" "$work/big"
scene=$work/big/trans.dat
scene_mb=$(($(stat -c %s "$scene") / 1000000))
for r in $(seq "$runs"); do
    note "large scene: render run $r of $runs"
    timed render "$bin/scenetool" render "$scene" --size 1920x1080 -o "$work/big.png"
    timed cat cat "$scene"
done
row "scene of 10M triangles in 1000 meshes ($scene_mb MB), scenetool render 1920x1080, whole process" \
    "$(wall render) s, peak $(peakMB render) MB" "cat of the file $(wall cat) s; file $scene_mb MB" \
    "peak - file: $(($(peakMB render) - scene_mb)) MB" "<= 0.6 s, peak <= file + 100 MB"

note "large scene: resize rebuild in the window"
rebuild_csv=$(SV_BENCH_SCENE_DIR=$work/big QT_QPA_PLATFORM=offscreen "$bin/bench_viewer_window" \
                  --benchmark_filter='^BM_ResizeRebuild' --benchmark_min_time=0.1 \
                  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
                  --benchmark_format=csv 2>/dev/null || true)
rebuildms() { grep "$1/real_time_median" <<<"$rebuild_csv" | awk -F, '{printf "%.0f", $3}'; }
row "the same scene, one resize rebuild in the window" \
    "$(rebuildms BM_ResizeRebuild) ms (with the paint after it: $(rebuildms BM_ResizeRebuildAndPaint) ms)" \
    "-" "-" "<= 400 ms"

note "large scene: keys in the window, the view at rest and moving"
# One benchmark a run: the CSV report wants the same counters in every row.
keys_csv=
for b in KeyToPresent KeyToPresentMoving FullPictureAfterLastMove; do
    keys_csv+=$(SV_BENCH_SCENE_DIR=$work/big QT_QPA_PLATFORM=offscreen "$bin/bench_viewer_window" \
                    --benchmark_filter="^BM_$b/" --benchmark_min_time=1 --benchmark_repetitions=3 \
                    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null ||
                    true)
    keys_csv+=$'\n'
done
keyms() { grep "^\"$1/real_time_median" <<<"$keys_csv" | awk -F, '{printf "%.0f", $3}'; }
# The moving row's counters: columns named in the header line of its run.
counter() {
    awk -F, -v name="\"$1\"" '/^name,/ {c = 0; for (i = 1; i <= NF; i++) if ($i == name) c = i}
        /BM_KeyToPresentMoving\/real_time_median/ && c {print $c}' <<<"$keys_csv"
}
share=$(counter differing_share | awk '{if ($1 != "") printf "%.1f %%", $1 * 100}')
build_s=$(counter coarse_build_ms | awk '{if ($1 != "") printf "%.1f s", $1 / 1000}')
row "the same scene, key to picture in the window while the view moves (its coarse copy, built in $build_s after the first picture; $share of the model's pixels differ)" \
    "$(keyms BM_KeyToPresentMoving) ms" "the full scene: $(keyms BM_KeyToPresent) ms" \
    "$(ratio "$(keyms BM_KeyToPresentMoving)" "$(keyms BM_KeyToPresent)")" "<= 50 ms, <= 5 % of the pixels"
row "the same scene, last move to the full picture in the window" \
    "$(keyms BM_FullPictureAfterLastMove) ms" "rest time 200 ms + the full frame" "-" "-"

# --- Scene reader --------------------------------------------------------------------------
note "scene reader"
reader_csv=$("$bin/bench_scene_read" --benchmark_min_time=0.5 --benchmark_repetitions=3 \
                 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
gbs() { grep "$1/real_time_median" <<<"$reader_csv" | awk -F, '{printf "%.2f", $6 / 1e9}'; }
ours=$(gbs BM_ReadSceneIntoTables)
plain=$(gbs BM_PlainReadOfTheSameFile)
row "scene reader into the tables" "$ours GB/s" "plain read() $plain GB/s" "$(ratio "$ours" "$plain")" \
    ">= 0.70"

# --- tegulo-batch ----------------------------------------------------------------------------
note "tegulo-batch: writing a 6000 x 4000 24-bit BMP"
le32() { # a 32-bit little-endian number as 4 bytes
    # shellcheck disable=SC2059
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
                  $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}
bmp=$work/big.bmp
pixels=$((6000 * 3 * 4000))
{
    printf 'BM'; le32 $((54 + pixels)); le32 0; le32 54
    le32 40; le32 6000; le32 4000; printf '\x01\x00\x18\x00'; le32 0; le32 $pixels
    le32 2835; le32 2835; le32 0; le32 0
    head -c "$pixels" /dev/urandom
} >"$bmp"
for r in $(seq "$runs"); do
    note "tegulo-batch: run $r of $runs"
    timed tegulo "$bin/tegulo-batch" --block 8 "$bmp" "$work/out.bmp"
    timed cp cp "$bmp" "$work/copy.bmp"
    if [ -x /usr/bin/convert ]; then timed convert /usr/bin/convert "$bmp" "$work/conv.bmp"; fi
done
peer="cp $(wall cp) s"
[ -f "$work/convert.t" ] && peer="$peer; convert $(wall convert) s, peak $(peakMB convert) MB"
row "tegulo-batch --block 8, 6000 x 4000 24-bit BMP (72 MB), whole process" \
    "$(wall tegulo) s, peak $(peakMB tegulo) MB" "$peer" "$(ratio "$(wall tegulo)" "$(wall cp)") x cp" \
    "<= 2 x cp, peak <= 102 MB"

echo
echo "Sitting of $(date -u '+%Y-%m-%d %H:%M UTC'), load average $start_load at the start," \
     "$(loadavg) at the end; whole processes: median of $runs"
echo
echo "| work | ours | peer | ratio | goal |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
