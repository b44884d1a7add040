#!/usr/bin/env bash
# End-to-end test of sceneview held as a 3D viewer, on a real X server (run
# inside xvfb-run), every step judged by the window's picture: File > Open
# (Ctrl+O) through the real file dialog with a typed path imports a model and
# shows exactly what `scenetool render` draws of the imported scene; a left
# drag turns the model and keeps it in view; Home brings back the first picture
# exactly; three wheel notches forward make the model larger; a right drag
# moves it the way of the cursor; a drag survives a resize; Exit ends with 0.
# usage: sceneview_mouse_xvfb.sh SCENEVIEW SCENEGEN SCENETOOL IMAGE_MATCH WORKDIR
set -euo pipefail
sceneview=$1
scenegen=$2
scenetool=$3
match=$4
work=$5
rm -rf "$work"
mkdir -p "$work/scene" "$work/cache"
work=$(cd "$work" && pwd -P)
"$scenegen" demo "$work/scene" >/dev/null
export XDG_CACHE_HOME=$work/cache

# shellcheck source=sceneview_window.sh
source "$(dirname "$0")/sceneview_window.sh"

# A real model nobody here wrote (Debian's assimp-testmodels), else a cube.
model=/usr/share/assimp/models/PLY/Wuson.ply
if [ ! -f "$model" ]; then
    model=$work/cube.obj
    {
        for i in 0 1 2 3 4 5 6 7; do echo "v $((i & 1)) $(((i >> 1) & 1)) $(((i >> 2) & 1))"; done
        printf 'f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n'
    } >"$model"
fi
echo "model $model"

cd "$work/scene"
start_sceneview "$sceneview"
find_window

# The picture settles once two Copies in a row agree; it goes into $1.
settled_copy() {
    copy_to "$1"
    for _ in $(seq 1 20); do
        sleep 0.3
        copy_to "$1.again"
        if "$match" same "$1" "$1.again" >/dev/null; then
            return 0
        fi
        mv "$1.again" "$1"
    done
    fail "the picture never settled ($1)"
}

# "LEFT TOP RIGHT BOTTOM COUNT" of the model's pixels (not the black background).
extent() {
    "$match" extent "$1" 000000 || fail "nothing but background in $1"
}

# Where the client area is on the screen, and its middle.
client_origin() {
    wait_for_picture "$1" >/dev/null
    "$match" contains "$work/screen-$shot.png" "$1" | sed -n 's/^found at \([0-9]*\),\([0-9]*\)$/\1 \2/p'
}

drag() { # drag BUTTON DX DY: from the middle of the client area
    local x=$((ox + cw / 2)) y=$((oy + ch / 2))
    xdotool mousemove "$x" "$y" mousedown "$1"
    for step in 1 2 3 4; do
        xdotool mousemove $((x + $2 * step / 4)) $((y + $3 * step / 4))
        sleep 0.05
    done
    xdotool mouseup "$1"
}

render() { # render OUT SIZE
    "$scenetool" render "$entry/trans.dat" -o "$1" --size "$2" 2>/dev/null || fail "scenetool render failed for $1"
}

# 1. File > Open with Ctrl+O: the path typed into the dialog, then Return.
sleep 1
key ctrl+o
sleep 1
xdotool type --delay 10 "$model"
xdotool key Return
for i in $(seq 1 120); do
    entry=$(find "$work/cache/sceneview/models" -mindepth 1 -maxdepth 1 -type d ! -name '.*' 2>/dev/null | head -n1 || true)
    [ -n "$entry" ] && [ -f "$entry/trans.dat" ] && break
    # The dialog may have emptied its field as it read its folder, or the completion list it
    # offers may have taken the Return: while nothing is being imported yet, the path is typed
    # over and Return pressed again (keys the viewer ignores should the dialog be gone).
    if [ $((i % 8)) -eq 0 ] && [ ! -d "$work/cache/sceneview/models" ]; then
        xdotool key ctrl+a
        xdotool type --delay 10 "$model"
        xdotool key Return
    fi
    sleep 0.25
done
[ -f "${entry:-}/trans.dat" ] || fail "Open did not import the model into the cache"
for _ in $(seq 1 40); do
    [ "$(readlink -f "/proc/$pid/cwd")" = "$(readlink -f "$entry")" ] && break
    sleep 0.25
done
[ "$(readlink -f "/proc/$pid/cwd")" = "$(readlink -f "$entry")" ] || fail "sceneview's folder is not the model's cache entry"
settled_copy "$work/opened.png"
size=$(identify -format '%wx%h' "$work/opened.png")
cw=${size%x*}
ch=${size#*x}
render "$work/ref-opened.png" "$size"
"$match" same "$work/opened.png" "$work/ref-opened.png" || fail "the opened model is not what scenetool renders"
read -r ox oy < <(client_origin "$work/ref-opened.png")
read -r _ _ _ _ count0 < <(extent "$work/opened.png")
echo "client area $size at $ox,$oy; the model covers $count0 pixels"

# 2. A left drag turns the model and keeps it in view; Home brings the first picture back.
drag 1 120 40
settled_copy "$work/turned.png"
"$match" differ "$work/opened.png" "$work/turned.png" 0.01 >/dev/null || fail "the drag did not turn the model"
read -r l t r b count < <(extent "$work/turned.png")
echo "turned: box $l,$t-$r,$b, $count pixels"
[ "$count" -gt $((count0 / 3)) ] || fail "the turned model left the view ($count of $count0 pixels)"
key Home
wait_for_picture "$work/ref-opened.png"
settled_copy "$work/home-1.png"
"$match" same "$work/home-1.png" "$work/ref-opened.png" || fail "Home did not bring back the first picture"

# 3. Three notches of the wheel forward make the model larger.
xdotool mousemove $((ox + cw / 2)) $((oy + ch / 2))
for _ in 1 2 3; do
    xdotool click 4
    sleep 0.1
done
settled_copy "$work/zoomed.png"
read -r _ _ _ _ count < <(extent "$work/zoomed.png")
echo "zoomed: $count pixels"
[ "$count" -gt $((count0 * 13 / 10)) ] || fail "three notches forward did not enlarge the model ($count0 -> $count)"
key Home
wait_for_picture "$work/ref-opened.png"

# 4. A right drag moves the model with the cursor.
read -r l0 t0 r0 b0 _ < <(extent "$work/ref-opened.png")
drag 3 80 40
settled_copy "$work/panned.png"
read -r l t r b _ < <(extent "$work/panned.png")
echo "panned: box $l0,$t0-$r0,$b0 -> $l,$t-$r,$b"
cx0=$(((l0 + r0) / 2)) cy0=$(((t0 + b0) / 2)) cx=$(((l + r) / 2)) cy=$(((t + b) / 2))
[ $((cx - cx0)) -ge 60 ] && [ $((cx - cx0)) -le 100 ] && [ $((cy - cy0)) -ge 30 ] && [ $((cy - cy0)) -le 50 ] ||
    fail "the right drag of (80, 40) moved the model by ($((cx - cx0)), $((cy - cy0)))"
key Home
wait_for_picture "$work/ref-opened.png"

# 5. A drag survives a resize; Home then gives the file's picture at the new size.
drag 1 -150 -30
settled_copy "$work/before-resize.png"
xdotool windowsize --sync "$window" 700 500 || xdotool windowsize "$window" 700 500
sleep 1
settled_copy "$work/resized.png"
resized=$(identify -format '%wx%h' "$work/resized.png")
[ "$resized" != "$size" ] || fail "the client area kept its size"
render "$work/ref-resized.png" "$resized"
"$match" differ "$work/resized.png" "$work/ref-resized.png" 0.01 >/dev/null ||
    fail "the resize lost the dragged view"
key Home
wait_for_picture "$work/ref-resized.png"
echo "ok: a drag survives a resize, and Home gives the file's view at $resized"

# 6. Exit from the File menu (Open now sits above it) ends the program with 0.
exit_from_file_menu "$window"
expect_ended_with_zero "$pid" Exit
