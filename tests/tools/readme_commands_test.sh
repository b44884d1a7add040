#!/usr/bin/env bash
# Every command the README shows for the programs and tools runs as shown: the
# lines of its code blocks that start with one of our commands (or with "$ "
# and one), in a scratch folder holding the files they name, with the output
# the README shows beneath a command found in the command's output line for
# line ("..." lines stand for more). Build and install commands (make, cmake,
# apt) are what CI itself runs, and are not run here. sceneview is a stand-in
# that reports the folder it starts in, since these commands run without a
# display; its window is tested end to end elsewhere.
# usage: readme_commands_test.sh README BIN_DIR EXAMPLES_DIR WORKDIR
set -euo pipefail
readme=$1
bin=$2
examples=$3
work=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

bin=$(cd "$bin" && pwd -P)
examples=$(cd "$examples" && pwd -P)
rm -rf "$work"
mkdir -p "$work/stubs" "$work/here/broken" "$work/here/textures" "$work/home/scenes" "$work/tmp"
work=$(cd "$work" && pwd -P)

# sceneview stands in for itself; the launcher is the real one, beside it.
printf '#!/bin/sh\necho "sceneview in $(pwd -P)"\n' >"$work/stubs/sceneview"
chmod +x "$work/stubs/sceneview"
cp "$bin/sceneview-open" "$work/stubs/"

# The files the commands name: a scene with its textures, a broken one (a
# coloured mesh whose vertex count is -1), pictures for tegulo-batch (one of
# them too short to be a BMP), a scene and a model in the home folder.
here=$work/here
"$bin/scenegen" demo "$here" >/dev/null
head -c 144 /dev/zero >"$here/broken/trans.dat"
printf '\377\000\000\000\377\377\377\377' >>"$here/broken/trans.dat"
cp "$examples/landscape.bmp" "$here/photo.bmp"
cp "$examples/landscape.bmp" "$here/textures/wall.bmp"
printf 'BM123' >"$here/textures/notes.bmp"
"$bin/scenegen" demo "$work/home/scenes/harbour" >/dev/null
mkdir -p "$work/home/models"
"$bin/scenetool" export "$here/trans.dat" -o "$work/home/models/duck.glb" >/dev/null
# Models for the import examples: the demo exported, and a PLY cut short.
"$bin/scenetool" export "$here/trans.dat" -o "$here/engine.glb" >/dev/null
"$bin/scenetool" export "$here/trans.dat" -o "$here/part.stl" >/dev/null
"$bin/scenetool" export "$here/trans.dat" -o "$work/tmp/whole.ply" >/dev/null
head -c 600 "$work/tmp/whole.ply" >"$here/broken-model.ply"

export HOME=$work/home
export PATH=$work/stubs:$bin:/usr/bin:/bin

# Commands with the output shown beneath them, from the README's code blocks.
ours='^(cd .*&& )?(scenetool|scenegen|tegulo-batch|sceneview|sceneview-open|Tegulo)( |$)'
commands=()
shown=()
inblock=0
while IFS= read -r line; do
    if [[ $line == '```'* ]]; then
        inblock=$((1 - inblock))
        continue
    fi
    [ "$inblock" -eq 1 ] || continue
    text=${line#\$ }
    if [[ $text =~ $ours ]]; then
        text=$(sed -E 's/[[:space:]]+# .*$//' <<<"$text")
        commands+=("${text//\/tmp\//$work/tmp/}")
        shown+=("")
    elif [ ${#commands[@]} -gt 0 ] && [[ $line != '$ '* ]] && [ -n "${shown[-1]+set}" ] &&
        [[ ! $line =~ ^(make|cmake|ctest|sudo|scripts/) ]]; then
        shown[-1]+="${line//\/tmp\//$work/tmp/}"$'\n'
    fi
done <"$readme"
[ ${#commands[@]} -ge 10 ] || fail "found only ${#commands[@]} commands in $readme"

for i in "${!commands[@]}"; do
    cmd=${commands[$i]}
    expected=${shown[$i]}
    # A command shown with an error message, or on a broken file, ends with status 1.
    want=0
    grep -Eq '(^tegulo-batch: |: offset [0-9]+: )' <<<"$expected" && want=1
    [[ $cmd == *broken* ]] && want=1
    set +e
    got=$(cd "$here" && bash -c "$cmd" 2>&1)
    status=$?
    set -e
    [ "$status" -eq "$want" ] || fail "'$cmd' exits $status, not $want: $got"
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        [[ $line == *...* ]] && continue
        grep -qxF -- "$line" <<<"$got" || fail "'$cmd' does not print the README's line '$line'; it prints:
$got"
    done <<<"$expected"
    # The launcher and the plain start run in the scene's folder.
    case $cmd in
    *sceneview-open\ ~/demo*) grep -qx "sceneview in $HOME/demo" <<<"$got" || fail "'$cmd': $got" ;;
    *scenes/harbour*) grep -qx "sceneview in $HOME/scenes/harbour" <<<"$got" || fail "'$cmd': $got" ;;
    esac
    echo "ok: $cmd"
done
[ -f "$here/view.png" ] && [ -f "$here/photo-tiled.bmp" ] || fail "the README's output files were not written"
echo "ok: ${#commands[@]} README commands run as shown"
