#!/usr/bin/env bash
# Opening a model file the way a file manager does: the installed type
# database knows the model types and the desktop database offers sceneview for
# them; the desktop entry's command (sceneview-open %f) imports the model into
# the per-user cache and shows it in a sceneview window; an unchanged model is
# opened again from the cache; a changed one is imported anew; the cache keeps
# under its cap by removing the oldest entries; a model that cannot be
# imported ends with exit 1 and the importer's message. Run inside xvfb-run.
# usage: model_open_test.sh BUILD_DIR WORKDIR
set -euo pipefail
build=$1
work=$2
export QT_QPA_PLATFORM=xcb

. "$(dirname "$0")/test_steps.sh"

install_into "$build" "$work"
bin=$prefix/bin

# 1. Types and desktop database.
XDG_DATA_DIRS=$prefix/share:/usr/share update-mime-database "$prefix/share/mime"
for glob in stl ply off dae zae fbx; do
    grep -Eq "^[0-9]+:[^:]+:\*\.$glob(:|$)" "$prefix/share/mime/globs2" ||
        fail "the installed type database does not know *.$glob"
done
update-desktop-database "$prefix/share/applications"
for type in model/gltf-binary model/gltf+json model/obj model/stl application/vnd.ply image/x-3ds \
    model/3mf application/vnd.zae; do
    grep -q "^$type=.*sceneview.desktop" "$prefix/share/applications/mimeinfo.cache" ||
        fail "the desktop database does not open $type with sceneview"
done
echo "ok: model types registered and offered to sceneview"

# 2. Models: a PLY cube written here, and a copy of it under another name.
models=$work/models
mkdir -p "$models"
write_cube_ply "$models/cube.ply"
cp "$models/cube.ply" "$models/other cube.ply"
printf 'solid x\nnot really\n' >"$models/broken.stl"

export XDG_CACHE_HOME=$work/cache
cache=$XDG_CACHE_HOME/sceneview/models
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/sceneview.desktop")
[ "$exec_line" = "sceneview-open %f" ] || fail "unexpected Exec line: $exec_line"

pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT

# Runs the desktop entry's command on $1 (from the installed bin folder, as
# the desktop's PATH would find it) and checks the window shows a scene in a
# cache entry; prints the entry.
open_with_entry() {
    local command=${exec_line/\%f/}
    (cd "$work" && PATH=$bin:$PATH exec $command "$1") &
    pid=$!
    local window
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '입체 보기' | head -n1)
    [ -n "$window" ] || fail "no sceneview window for $1"
    local folder
    folder=$(readlink -f /proc/"$pid"/cwd)
    case $folder in
    "$(readlink -f "$cache")"/*) ;;
    *) fail "sceneview runs in $folder, not in the cache" ;;
    esac
    local n=0
    for _ in $(seq 1 40); do
        import -window "$window" "$work/shot.png"
        n=$(convert "$work/shot.png" -format '%k' info:)
        [ "$n" -gt 20 ] && break
        sleep 0.25
    done
    [ "$n" -gt 20 ] || fail "the window shows no model ($n colours)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    echo "$folder"
}

first=$(open_with_entry "$models/cube.ply")
[ -f "$first/trans.dat" ] || fail "no scene in the cache entry"
"$bin/scenetool" check "$first/trans.dat" || fail "the cached scene is malformed"
echo "ok: a double-clicked model opens in sceneview ($first)"

# 3. Reused while unchanged: the same entry, not written again.
before=$(stat -c '%Y.%i' "$first/trans.dat")
sleep 1
again=$(open_with_entry "$models/cube.ply")
[ "$again" = "$first" ] || fail "an unchanged model got a new entry ($again)"
[ "$(stat -c '%Y.%i' "$first/trans.dat")" = "$before" ] || fail "the cached scene was imported again"
echo "ok: an unchanged model opens from the cache"

# 4. A changed model (new modification time) is imported anew.
touch -d '2001-02-03 04:05:06' "$models/cube.ply"
changed=$(open_with_entry "$models/cube.ply")
[ "$changed" != "$first" ] || fail "a changed model kept its old entry"
echo "ok: a changed model is imported again"

# 5. Above the cap the oldest entries go, never the one being opened.
[ "$(ls "$cache" | wc -l)" -eq 2 ] || fail "expected two cache entries"
latest=$(SCENEVIEW_CACHE_MB=0 open_with_entry "$models/other cube.ply")
[ "$(ls "$cache")" = "$(basename "$latest")" ] || fail "the cache was not trimmed: $(ls "$cache")"
echo "ok: the cache keeps under its cap"

# 6. A model that cannot be imported: exit 1, the importer's line, no entry.
set +e
out=$(PATH=$bin:$PATH sceneview-open "$models/broken.stl" 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || fail "broken model: exit $status ($out)"
case $out in
*"scenetool: $models/broken.stl: "*) ;;
*) fail "broken model: '$out'" ;;
esac
[ "$(ls "$cache")" = "$(basename "$latest")" ] || fail "a failed import left a cache entry"
echo "ok: a model that cannot be imported is reported"
