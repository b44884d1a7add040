#!/usr/bin/env bash
# sceneview-open --folder, what sceneview's File > Open and dropped files run:
# it names the folder of a trans.dat, of a folder, or of a model's cache entry
# (importing the model there, then reusing it) and starts nothing; a file it
# cannot show ends with one line saying why (the importer's own for a model);
# an import ended from outside (sceneview's Cancel ends the launcher's process
# group) leaves neither an entry nor its staging folder behind.
# usage: launcher_folder_test.sh BIN_DIR WORKDIR
set -euo pipefail
bin=$(cd "$1" && pwd -P)
work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/scene" "$work/empty" "$work/models" "$work/cache"
work=$(cd "$work" && pwd -P)
. "$(dirname "$0")/test_steps.sh"

# The launcher with the real importer beside it, and a sceneview that only notes that it ran.
cp "$bin/sceneview-open" "$work/bin/"
ln -s "$bin/scenetool" "$work/bin/scenetool"
printf '#!/bin/sh\ntouch "%s/sceneview-ran"\n' "$work" >"$work/bin/sceneview"
chmod +x "$work/bin/sceneview"
launcher=$work/bin/sceneview-open
export XDG_CACHE_HOME=$work/cache
"$bin/scenegen" demo "$work/scene" >/dev/null
write_cube_ply "$work/models/cube.ply"
printf 'glTF\002\000\000\000garbage' >"$work/models/broken.glb"
printf 'not a scene\n' >"$work/models/notes.txt"

# 1. Scene files and folders: the folder, absolute, and nothing started.
for given in "$work/scene/trans.dat" "$work/scene" "$work/scene/../scene/trans.dat"; do
    out=$("$launcher" --folder "$given") || fail "--folder $given failed"
    [ "$out" = "$work/scene" ] || fail "--folder $given printed '$out'"
done
(cd "$work/scene" && out=$("$launcher" --folder trans.dat) && [ "$out" = "$work/scene" ]) ||
    fail "--folder with a relative name"
[ ! -e "$work/sceneview-ran" ] || fail "--folder started sceneview"
echo "ok: scene files and folders are named, nothing is started"

# 2. A model: imported into the cache once, then named from it.
entry=$("$launcher" --folder "$work/models/cube.ply") || fail "--folder of a model failed"
[ "$(dirname "$entry")" = "$work/cache/sceneview/models" ] || fail "the entry $entry is not in the cache"
[ -f "$entry/trans.dat" ] || fail "no scene in the entry $entry"
stamp=$(stat -c %Y "$entry/trans.dat")
touch -d '2 minutes ago' "$entry/trans.dat"
again=$("$launcher" --folder "$work/models/cube.ply")
[ "$again" = "$entry" ] || fail "the second open named $again, not $entry"
[ "$(stat -c %Y "$entry/trans.dat")" -lt "$stamp" ] || fail "the unchanged model was imported again"
[ ! -e "$work/sceneview-ran" ] || fail "--folder started sceneview"
echo "ok: a model is imported once into the cache and named from there"

# 3. What cannot be shown: one line on stderr, exit 1 for a failed import, 2 for a wrong file.
expect_line() { # expect_line CODE WANTED_LINE_PATTERN ARG...
    local code=$1 wanted=$2
    shift 2
    set +e
    "$launcher" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    set -e
    [ "$got" -eq "$code" ] || fail "$* ended with $got, not $code: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$* printed a folder: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$* said more than one line: $(cat "$work/err")"
    grep -q -- "$wanted" "$work/err" || fail "$* said '$(cat "$work/err")'"
}
set +e
importer=$("$bin/scenetool" import "$work/models/broken.glb" -o "$work/broken-out" --quiet 2>&1 >/dev/null)
set -e
[ -n "$importer" ] || fail "scenetool took the broken model"
expect_line 1 "^$importer\$" --folder "$work/models/broken.glb"
expect_line 2 "^sceneview-open: .*notes.txt" --folder "$work/models/notes.txt"
expect_line 2 "^sceneview-open: no such file" --folder "$work/models/none.glb"
expect_line 2 "^sceneview-open: no trans.dat in the folder" --folder "$work/empty"
set +e
"$launcher" --folder >/dev/null 2>&1
code=$?
set -e
[ "$code" -eq 2 ] || fail "--folder without a file ended with $code"
echo "ok: files that cannot be shown end with one line"

# 4. An import ended from outside, as Cancel does: the whole group ends, nothing is left.
# A model of six million triangles (made by the tests' model generator) keeps the importer
# busy for seconds; a model that merely announces more than it holds is refused at once.
"$bin/model_import_test_gen" 6000000 "$work/models/slow.ply" >/dev/null ||
    fail "the model generator failed"
setsid "$launcher" --folder "$work/models/slow.ply" >/dev/null 2>&1 &
group=$!
staging=
for _ in $(seq 1 200); do
    staging=$(find "$work/cache/sceneview/models" -maxdepth 1 -name '.*.import-*' | head -n1)
    [ -n "$staging" ] && break
    sleep 0.05
done
[ -n "$staging" ] || fail "the slow import never started"
kill -TERM -- "-$group"
for _ in $(seq 1 200); do
    kill -0 "$group" 2>/dev/null || break
    sleep 0.05
done
! kill -0 "$group" 2>/dev/null || fail "the launcher outlived the end of its group"
wait "$group" || true
for _ in $(seq 1 100); do
    [ -z "$(find "$work/cache/sceneview/models" -maxdepth 1 -name '.*.import-*')" ] && break
    sleep 0.05
done
left=$(find "$work/cache/sceneview/models" -mindepth 1 -maxdepth 1 ! -path "$entry")
[ -z "$left" ] || fail "the ended import left $left"
echo "ok: an import ended from outside leaves nothing behind"
