#!/usr/bin/env bash
# The installed thumbnailer run as a file manager runs it: its Exec line with
# %i %o %s substituted. A scene gives a PNG of the requested width (3/4 as
# high) that is the picture `scenetool render` draws at that size; a scene
# that cannot be shown gives exit 1 and leaves the output as it was, and the
# time limit ends a run that takes too long. A model file gives the picture of
# its `scenetool import`ed scene; a model that cannot be imported gives exit 1.
# Nothing is left beside the output nor in the temporary folder.
# usage: thumbnailer_test.sh BUILD_DIR IMAGE_MATCH WORKDIR
set -euo pipefail
build=$1
match=$2
work=$3

. "$(dirname "$0")/test_steps.sh"

install_into "$build" "$work"
entry=$prefix/share/thumbnailers/sceneview.thumbnailer
[ -f "$entry" ] || fail "no thumbnailer installed"
export PATH=$prefix/bin:/usr/bin:/bin

# The entry: its program is installed, and it is for the type of trans.dat.
tryexec=$(sed -n 's/^TryExec=//p' "$entry")
[ -x "$prefix/bin/$tryexec" ] || fail "TryExec names '$tryexec', which is not installed"
# The same types as sceneview's desktop entry: trans.dat and every model type.
grep -q '^MimeType=application/x-sceneview-scene;' "$entry" || fail "not for application/x-sceneview-scene"
desktop_types=$(sed -n 's/^MimeType=//p' "$prefix/share/applications/sceneview.desktop")
[ "$(sed -n 's/^MimeType=//p' "$entry")" = "$desktop_types" ] ||
    fail "the thumbnailer's types differ from the desktop entry's ($desktop_types)"
grep -q 'type="application/x-sceneview-scene"' "$prefix/share/mime/packages/sceneview.xml" ||
    fail "the installed type database has no application/x-sceneview-scene"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
read -r -a exec_words <<<"$exec_line"
[ "${exec_words[0]}" = "$tryexec" ] || fail "Exec runs ${exec_words[0]}, TryExec names $tryexec"

# Runs the Exec line for input $1, output $2, size $3; sets status.
thumbnail() {
    local -a argv=()
    local w
    for w in "${exec_words[@]}"; do
        case $w in
        %i) argv+=("$1") ;;
        %o) argv+=("$2") ;;
        %s) argv+=("$3") ;;
        *) argv+=("$w") ;;
        esac
    done
    set +e
    timeout 60 "${argv[@]}" 2>"$work/err"
    status=$?
    set -e
    [ "$status" -ne 124 ] || fail "the thumbnailer hung on $1"
}

# Nothing but the expected files in the output folder.
only_files() {
    local folder=$1
    shift
    local got
    got=$(cd "$folder" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
    local want=""
    [ $# -eq 0 ] || want=$(printf './%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "$folder holds '$got', expected '$want'"
}

# 1. Scenes give their picture, at the size asked for, under any output name.
mkdir -p "$work/scenes/with space" "$work/out"
scenegen demo "$work/scenes/with space" >/dev/null
for size in 128 256; do
    rm -f "$work"/out/*
    for scene in "$prefix/share/sceneview/demo/trans.dat" "$work/scenes/with space/trans.dat"; do
        out=$work/out/thumb-$size
        rm -f "$out"
        thumbnail "$scene" "$out" "$size"
        [ "$status" -eq 0 ] || fail "thumbnail of $scene at $size: exit $status: $(cat "$work/err")"
        file -b "$out" | grep -q "^PNG image data, $size x $((size * 3 / 4))," ||
            fail "thumbnail at $size is $(file -b "$out")"
        scenetool render "$scene" -o "$work/render.png" --size "${size}x$((size * 3 / 4))"
        "$match" same "$out" "$work/render.png" || fail "the thumbnail at $size is not the scene's picture"
    done
    only_files "$work/out" "thumb-$size"
done
"$match" colours "$work/out/thumb-256" 50 || fail "the thumbnail shows no scene"
echo "ok: thumbnails are the scene's picture at 128 and 256"

# 2. Scenes that cannot be shown: exit 1, the output as it was, nothing left.
mkdir -p "$work/bad" "$work/out2"
head -c 100 /dev/zero >"$work/bad/trans.dat"
mkdir -p "$work/notexture"
scenegen demo "$work/notexture" >/dev/null
rm "$work/notexture/floor.bmp"
for scene in "$work/bad/trans.dat" "$work/notexture/trans.dat" "$work/missing/trans.dat" "$work/bad"; do
    printf 'old' >"$work/out2/thumb"
    thumbnail "$scene" "$work/out2/thumb" 128
    [ "$status" -eq 1 ] || fail "thumbnail of $scene: exit $status, expected 1"
    [ "$(cat "$work/out2/thumb")" = old ] || fail "a failed thumbnail of $scene changed the output"
    grep -q "^scenetool thumbnail: " "$work/err" || fail "no message for $scene: $(cat "$work/err")"
    only_files "$work/out2" thumb
done
echo "ok: a scene that cannot be shown gives exit 1 and no thumbnail"

# 3. The time limit covers the whole run (here far shorter than any run).
rm -f "$work/out2/thumb"
set +e
timeout 60 scenetool thumbnail --time-limit 0.001 "$prefix/share/sceneview/demo/trans.dat" "$work/out2/thumb" 128 2>"$work/err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "a run past its time limit: exit $status, expected 1"
grep -qx "scenetool thumbnail: time limit reached, no thumbnail" "$work/err" || fail "time limit message: $(cat "$work/err")"
only_files "$work/out2"
echo "ok: the time limit ends the run with exit 1 and no file"

# 4. Models give the picture of the scene `scenetool import` makes of them, at
#    the size asked for: told by extension (any case) or by signature.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
# Nothing of a thumbnail in the temporary folder (Qt's fallback runtime
# folder, when XDG_RUNTIME_DIR is unset, is Qt's own).
no_temporary_left() {
    local left
    left=$(cd "$TMPDIR" && find . -mindepth 1 -maxdepth 1 ! -name 'runtime-*' | tr '\n' ' ')
    [ -z "$left" ] || fail "$TMPDIR holds '$left' after a thumbnail of $1"
}
models=$work/models
mkdir -p "$models/with space"
write_cube_ply "$models/cube.ply"
cp "$models/cube.ply" "$models/with space/CUBE.PLY"
cp "$models/cube.ply" "$models/cube-without-extension"
cat >"$models/wedge.obj" <<'OBJ'
v 0 0 0
v 2 0 0
v 0 1 0
v 0 0 3
f 1 3 2
f 1 2 4
f 1 4 3
f 2 3 4
OBJ
model_cases=("$models/cube.ply 128" "$models/with space/CUBE.PLY 200" "$models/cube-without-extension 64"
    "$models/wedge.obj 256")
box=/usr/share/assimp/models/OBJ/box.obj
if [ -f "$box" ]; then
    model_cases+=("$box 128")
else
    echo "note: assimp-testmodels not installed, $box not drawn"
fi
mkdir -p "$work/imported"
models_before=$(ls -laR "$models")
n=0
for case in "${model_cases[@]}"; do
    model=${case% *}
    size=${case##* }
    n=$((n + 1))
    rm -f "$work"/out/*
    out=$work/out/model-thumb
    thumbnail "$model" "$out" "$size"
    [ "$status" -eq 0 ] || fail "thumbnail of $model at $size: exit $status: $(cat "$work/err")"
    file -b "$out" | grep -q "^PNG image data, $size x $((size * 3 / 4))," ||
        fail "thumbnail of $model at $size is $(file -b "$out")"
    scenetool import "$model" -o "$work/imported/$n" --quiet
    scenetool render "$work/imported/$n/trans.dat" -o "$work/render.png" --size "${size}x$((size * 3 / 4))"
    "$match" same "$out" "$work/render.png" || fail "the thumbnail of $model is not its imported scene's picture"
    "$match" colours "$out" 2 || fail "the thumbnail of $model shows no model"
    only_files "$work/out" model-thumb
    no_temporary_left "$model"
done
[ "$(ls -laR "$models")" = "$models_before" ] || fail "a thumbnail changed the models' folders"
echo "ok: model thumbnails are their imported scene's picture"

# 5. Models that cannot be imported, and a run past its time limit on a model:
#    exit 1, the output as it was, no temporary folder left.
printf 'solid x\nnot really\n' >"$models/broken.stl"
: >"$models/empty.obj"
printf 'glTF\002\000\000\000\377\377\377\377' >"$models/truncated.glb"
printf 'ply\nformat ascii 1.0\nelement vertex 99999999999\nend_header\n' >"$models/forged.ply"
for model in "$models/broken.stl" "$models/empty.obj" "$models/truncated.glb" "$models/forged.ply" \
    "$models/missing.obj"; do
    printf 'old' >"$work/out2/thumb"
    thumbnail "$model" "$work/out2/thumb" 128
    [ "$status" -eq 1 ] || fail "thumbnail of $model: exit $status, expected 1"
    [ "$(cat "$work/out2/thumb")" = old ] || fail "a failed thumbnail of $model changed the output"
    grep -q "^scenetool thumbnail: " "$work/err" || fail "no message for $model: $(cat "$work/err")"
    only_files "$work/out2" thumb
    no_temporary_left "$model"
done
# The shortest limit ends every run; the others end some runs in the import
# and some while the imported scene is drawn, or let them finish: either way
# the output is whole or as it was, and nothing is left.
for limit in 0.001 0.02 0.03 0.04 0.05 0.06 0.08 0.1; do
    rm -f "$work/out2/thumb"
    set +e
    timeout 60 scenetool thumbnail --time-limit "$limit" "$models/wedge.obj" "$work/out2/thumb" 128 2>"$work/err"
    status=$?
    set -e
    [ "$status" -eq 1 ] || [ "$limit" != 0.001 ] || fail "a model past its time limit: exit $status, expected 1"
    if [ "$status" -eq 1 ]; then
        grep -qx "scenetool thumbnail: time limit reached, no thumbnail" "$work/err" ||
            fail "time limit message for a model: $(cat "$work/err")"
        only_files "$work/out2"
    else
        [ "$status" -eq 0 ] || fail "a model at time limit $limit: exit $status: $(cat "$work/err")"
        file -b "$work/out2/thumb" | grep -q "^PNG image data, 128 x 96," ||
            fail "a model's thumbnail at time limit $limit is $(file -b "$work/out2/thumb")"
        only_files "$work/out2" thumb
    fi
    no_temporary_left "$models/wedge.obj at time limit $limit"
done
echo "ok: a model that cannot be imported or runs out of time gives exit 1, nothing left"
