#!/bin/bash
# Contact sheets of Debian's assimp test models: every model of the formats
# scenetool imports is imported (`scenetool import`) and drawn (`scenetool
# render`), and drawn by f3d as well; each pair of thumbnails, ours on the
# left and f3d's on the right, labelled with the model's path, goes onto
# docs/contact-sheet/sheet-N.png, and models.tsv lists what the import said.
#
# Usage: docs/contact-sheet/make_contact_sheet.sh [BUILD_DIR]
#   BUILD_DIR            where bin/scenetool is (default build/default)
#   CONTACT_SHEET_WORK   the work folder kept between runs (default
#                        /tmp/contact-sheet-work); a run picks up where the
#                        last one stopped: f3d's pictures are kept, ours are
#                        made again when scenetool has changed
#   ASSIMP_TESTMODELS    the models' folder (default: found with dpkg -L)
#   SHEET_COLUMNS, SHEET_ROWS   pairs a sheet (default 4 x 10)
#   CONTACT_SHEET_ONLY   an extended regular expression: only the models whose
#                        path matches (a trial run; the sheets then hold those)
#   CONTACT_SHEET_OUT    where the sheets and models.tsv go (default
#                        docs/contact-sheet)
# Needs assimp-testmodels, f3d, xvfb, imagemagick and fonts-dejavu-core
# (scripts/install-deps installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${CONTACT_SHEET_OUT:-$root/docs/contact-sheet}

# f3d needs a display: the whole run goes under one Xvfb.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

build=$(cd "${1:-$root/build/default}" && pwd)
scenetool=$build/bin/scenetool
[ -x "$scenetool" ] || { echo "no $scenetool: build the scenetool target first" >&2; exit 2; }
models=${ASSIMP_TESTMODELS:-}
if [ -z "$models" ]; then
    models=$(dpkg -L assimp-testmodels 2>/dev/null | grep -m1 '/models$' || true)
fi
if [ -z "$models" ] || [ ! -d "$models" ]; then
    echo "assimp-testmodels is not installed" >&2
    exit 2
fi
work=${CONTACT_SHEET_WORK:-/tmp/contact-sheet-work}
columns=${SHEET_COLUMNS:-4}
rows=${SHEET_ROWS:-10}
font=DejaVu-Sans
size=320x240 # drawn at this size, shown at half
thumb=160x120
background=0x333333 # f3d's background, so the pairs compare at a glance
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen

# Our pictures are made again when scenetool changes; f3d's are kept.
stamp=$(stat -c '%s %Y' "$scenetool")

# A grey tile with a few words on it, for a picture that could not be made.
note_tile() { # FILE TEXT
    convert -size "$thumb" xc:'#333333' -font "$font" -pointsize 10 -fill '#ff8080' \
        -gravity center -annotate +0+0 "$2" "$1"
}

# One model: $work/pairs/KEY.png (its two thumbnails and its label) and
# $work/pairs/KEY.tsv (its line of models.tsv).
do_model() { # RELATIVE_PATH
    local rel=$1 key dir status reason warnings
    key=$(printf '%s' "$rel" | tr -c 'A-Za-z0-9._-' '_')
    dir=$work/models/$key
    mkdir -p "$dir" "$work/pairs"
    if [ ! -f "$dir/f3d.png" ]; then
        # (In a subshell that waits for it, so that f3d crashing on a model is
        # reported into the log, not on the terminal.)
        if (timeout 120 f3d --output="$dir/f3d-full.png" --resolution=320,240 \
            "$models/$rel" </dev/null >"$dir/f3d.log" 2>&1; exit $?) 2>>"$dir/f3d.log" &&
            [ -s "$dir/f3d-full.png" ]; then
            convert "$dir/f3d-full.png" -resize "$thumb" "$dir/f3d-new.png"
        else
            echo "f3d: exit status $?" >>"$dir/f3d.log"
            note_tile "$dir/f3d-new.png" "f3d: no picture"
        fi
        rm -f "$dir/f3d-full.png"
        # Put in place whole, so that a run stopped here makes it again.
        mv "$dir/f3d-new.png" "$dir/f3d.png"
    fi
    if [ ! -f "$dir/ours.png" ] || [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$dir/scene" "$dir/ours.png"
        status=ok
        if ! timeout 300 "$scenetool" import "$models/$rel" -o "$dir/scene" --quiet \
            </dev/null >/dev/null 2>"$dir/import.log"; then
            status=refused
            note_tile "$dir/ours.png" "import refused"
        elif ! (cd "$dir/scene" && timeout 300 "$scenetool" render -o "$dir/ours-full.png" \
            --size "$size" --background "$background" </dev/null >/dev/null 2>"$dir/render.log"); then
            status=not-drawn
            note_tile "$dir/ours.png" "render failed"
        else
            convert "$dir/ours-full.png" -resize "$thumb" "$dir/ours.png"
        fi
        rm -rf "$dir/scene" "$dir/ours-full.png"
        reason=$(grep -v "texture '" "$dir/import.log" | tail -n1 | sed "s|^scenetool: $models/$rel: ||" || true)
        [ "$status" = ok ] && reason=
        warnings=$(grep "texture '" "$dir/import.log" | sed "s|^scenetool: $models/$rel: ||" |
            paste -sd '|' | sed 's/|/ | /g' || true)
        printf '%s\t%s\t%s\t%s\n' "$rel" "$status" "$reason" "$warnings" >"$dir/line.tsv"
        echo "$stamp" >"$dir/stamp"
        rm -f "$work/pairs/$key.png"
    fi
    if [ ! -f "$work/pairs/$key.png" ]; then
        montage "$dir/ours.png" "$dir/f3d.png" -tile 2x1 -geometry +3+0 -background '#000000' \
            "$dir/both.png"
        # A long path goes on two lines, broken after a slash; ImageMagick
        # reads % in a label as an escape.
        local label=$rel head
        if [ ${#rel} -gt 50 ]; then
            head=${rel:0:50}
            head=${head%/*}
            [ "$head" != "${rel:0:50}" ] && label="$head/"$'\n'"${rel:${#head}+1}"
        fi
        montage -label "${label//%/%%}" "$dir/both.png" -font "$font" -pointsize 10 -fill white \
            -background '#202020' -geometry +2+2 "$work/pairs/$key.png"
    fi
    cp "$dir/line.tsv" "$work/pairs/$key.tsv"
}

mapfile -t list < <(cd "$models" && find . -type f ! -path './invalid/*' |
    grep -iE '\.(gltf|glb|obj|ply|stl|dae|fbx|3ds|off)$' | sed 's|^\./||' |
    grep -E "${CONTACT_SHEET_ONLY:-.}" | LC_ALL=C sort)
echo "contact sheet: ${#list[@]} models from $models, work in $work"
rm -rf "$work/pairs"
n=0
for rel in "${list[@]}"; do
    n=$((n + 1))
    echo "$n/${#list[@]} $rel"
    do_model "$rel"
done

# The sheets, in the models' order (full colour: a palette shifts greys).
rm -f "$out"/sheet-*.png
per=$((columns * rows))
pairs=()
for rel in "${list[@]}"; do
    pairs+=("$work/pairs/$(printf '%s' "$rel" | tr -c 'A-Za-z0-9._-' '_').png")
done
sheet=0
for ((i = 0; i < ${#pairs[@]}; i += per)); do
    sheet=$((sheet + 1))
    montage "${pairs[@]:i:per}" -tile "${columns}x" -geometry +3+3 -background '#101010' \
        -font "$font" -pointsize 14 -fill white \
        -title "each pair: scenetool import + render (left), f3d (right)   sheet $sheet" \
        "$out/sheet-$sheet.png"
done
{
    printf 'model\timport\treason refused\ttexture warnings\n'
    for rel in "${list[@]}"; do
        cat "$work/pairs/$(printf '%s' "$rel" | tr -c 'A-Za-z0-9._-' '_').tsv"
    done
} >"$out/models.tsv"
echo "contact sheet: $sheet sheets in $out ($(du -ch "$out"/sheet-*.png | tail -n1 | cut -f1)), models.tsv"
