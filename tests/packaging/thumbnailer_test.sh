#!/usr/bin/env bash
# The installed thumbnailer run as a file manager runs it: its Exec line with
# %i %o %s substituted. A scene gives a PNG of the requested width (3/4 as
# high) that is the picture `scenetool render` draws at that size; a scene
# that cannot be shown gives exit 1 and leaves the output as it was, and the
# time limit ends a run that takes too long. Nothing is left beside the output.
# usage: thumbnailer_test.sh BUILD_DIR IMAGE_MATCH WORKDIR
set -euo pipefail
build=$1
match=$2
work=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
}
entry=$prefix/share/thumbnailers/sceneview.thumbnailer
[ -f "$entry" ] || fail "no thumbnailer installed"
export PATH=$prefix/bin:/usr/bin:/bin

# The entry: its program is installed, and it is for the type of trans.dat.
tryexec=$(sed -n 's/^TryExec=//p' "$entry")
[ -x "$prefix/bin/$tryexec" ] || fail "TryExec names '$tryexec', which is not installed"
grep -qx 'MimeType=application/x-sceneview-scene;' "$entry" || fail "not for application/x-sceneview-scene"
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
