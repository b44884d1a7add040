#!/usr/bin/env bash
# End-to-end test of sceneview on a real X server (run inside xvfb-run): the
# window appears with its title and shows the demo scene exactly as
# `scenetool render` draws it at the same size and pose; Up changes the picture
# and Down brings it back; a resize keeps the view; Copy puts the client area
# on the clipboard; Exit ends the program with exit code 0.
# usage: sceneview_xvfb.sh SCENEVIEW SCENEGEN SCENETOOL IMAGE_MATCH WORKDIR
set -euo pipefail
sceneview=$1
scenegen=$2
scenetool=$3
match=$4
work=$5
rm -rf "$work"
mkdir -p "$work/scene"
"$scenegen" demo "$work/scene" >/dev/null
title='입체 보기 ver 1.0(모라온)-Up,Down,Left,Right,PgUp,PgDn 키보드 사용'

# shellcheck source=sceneview_window.sh
source "$(dirname "$0")/sceneview_window.sh"

cd "$work/scene"
start_sceneview "$sceneview"
find_window
name=$(xdotool getwindowname "$window")
[ "$name" = "$title" ] || fail "window title is '$name'"

render() { # render OUT SIZE [KEYS]
    "$scenetool" render "$work/scene/trans.dat" -o "$1" --size "$2" ${3:+--keys "$3"} 2>/dev/null ||
        fail "scenetool render failed for $1"
}

# 1. The scene as it opens, at the client size: Copy gives it, the screen shows it.
sleep 1
copy_to "$work/copy-0.png"
size=$(identify -format '%wx%h' "$work/copy-0.png")
echo "client area $size"
render "$work/ref-0.png" "$size"
"$match" colours "$work/ref-0.png" 1000 >/dev/null || fail "the reference picture is nearly empty"
"$match" same "$work/copy-0.png" "$work/ref-0.png" || fail "Copy differs from scenetool render"
wait_for_picture "$work/ref-0.png"

# 2. Up moves forward: a new picture, the one render draws after Up.
render "$work/ref-up.png" "$size" Up
"$match" differ "$work/ref-0.png" "$work/ref-up.png" 0.1 >/dev/null || fail "Up hardly changes the picture"
key Up
wait_for_picture "$work/ref-up.png"

# 3. Down brings the first view back.
render "$work/ref-updown.png" "$size" Up,Down
"$match" same "$work/ref-updown.png" "$work/ref-0.png" 0.001 || fail "Up then Down does not come back"
key Down
wait_for_picture "$work/ref-updown.png"

# 4. Turn, then resize: the view is kept at the new size.
key Right
render "$work/ref-right.png" "$size" Up,Down,Right
wait_for_picture "$work/ref-right.png"
xdotool windowsize --sync "$window" 700 500 || xdotool windowsize "$window" 700 500
sleep 1
copy_to "$work/copy-resized.png"
resized=$(identify -format '%wx%h' "$work/copy-resized.png")
echo "client area after resize $resized"
[ "$resized" != "$size" ] || fail "the client area kept its size"
render "$work/ref-resized.png" "$resized" Up,Down,Right
"$match" same "$work/copy-resized.png" "$work/ref-resized.png" || fail "the resize lost the view"
wait_for_picture "$work/ref-resized.png"

# 5. Exit from the File menu ends the program with 0.
exit_from_file_menu "$window"
expect_ended_with_zero "$pid" Exit
