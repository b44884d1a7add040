#!/usr/bin/env bash
# Both programs under a headless Wayland compositor (weston, pixman renderer,
# --debug for its screenshot and scene-graph protocols), with Qt's Wayland
# platform: sceneview starts without a word on stderr, its window is mapped
# maximised (the whole output below weston's panel) and shows exactly the
# picture `scenetool render` draws at its client size; Tegulo's window shows
# every caption. Headless weston has no seat (no keyboard, pointer or
# clipboard), and Debian's weston carries no test protocol and no virtual
# keyboard for wtype, so keys, the mouse and wheel, dropped files, menus, Copy,
# File > Open and the OK button are driven in process through the window
# layer's event path: the window-layer, viewer window and Tegulo form tests run
# on this compositor, all but the clipboard and activation cases, which need a
# seat.
# Skips itself when weston or Qt's Wayland platform is missing or weston
# cannot start.
# usage: wayland_weston_test.sh BIN_DIR WORKDIR
set -euo pipefail
bin=$1
work=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# What a failed step's log says: its failures, errors and sanitizer reports,
# else its last lines.
why() {
    local lines
    lines=$(grep -iE 'failure|failed|error|sanitizer|leak|^ *#[0-9]+ ' "$1" | head -n 40 || true)
    [ -n "$lines" ] || lines=$(tail -n 20 "$1")
    [ -n "$lines" ] || lines="(no output)"
    printf '%s\n' "$lines"
}
# Runs one in-process test program on the compositor; fails naming it, its
# exit status and what its log says.
run_suite() {
    local what=$1 log=$2
    shift 2
    local status=0
    timeout 240 "${no_egl[@]}" "$@" </dev/null >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "$what fail on Wayland (exit $status, log $log):
$(why "$log")"
}
skip() {
    echo "skipped: $*"
    exit 0
}

for tool in weston weston-screenshooter weston-debug; do
    command -v "$tool" >/dev/null || skip "$tool not found (Debian package weston)"
done
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so" >/dev/null ||
    skip "Qt's Wayland platform not found (Debian package qt6-wayland)"

bin=$(cd "$bin" && pwd -P)
rm -rf "$work"
mkdir -p "$work/runtime" "$work/scene" "$work/shots"
work=$(cd "$work" && pwd -P)
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
export WAYLAND_DISPLAY=sv-test
export QT_QPA_PLATFORM=wayland
unset DISPLAY
# In the sanitizer build, the processes that end normally (the in-process
# tests and caption_check) are checked for leaks at exit. Qt's EGL buffer
# integration loads Mesa's driver while a window is created and unloads it
# again before exit, so LeakSanitizer cannot name the frames of what the
# driver keeps and reports them as ours. The programs draw with Qt's raster
# engine and need no EGL: the sanitizer run asks Qt for no buffer integration
# (Qt says on stderr that it has none, which these processes may print).
no_egl=()
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
    no_egl=(env QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none)
fi

# The programs started here, then weston.
apps=()
weston_pid=
stop_apps() {
    for p in "${apps[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    apps=()
}
cleanup() {
    stop_apps
    if [ -n "$weston_pid" ]; then
        pkill -P "$weston_pid" 2>/dev/null || true # its panel and keyboard clients
        kill "$weston_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
    --socket="$WAYLAND_DISPLAY" --idle-time=0 --debug </dev/null >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && kill -0 "$weston_pid" 2>/dev/null ||
    skip "weston could not start: $(tail -n 3 "$work/weston.log" | tr '\n' ' ')"

# The scene graph as weston's debug stream prints it.
scene_graph() { timeout 5 weston-debug scene-graph 2>/dev/null || true; }
# Lines "X1 Y1 X2 Y2 OX1 OY1 OX2 OY2" (position, opaque region) of the
# top-level whose title is $1, once it is mapped with a buffer.
toplevel_box() {
    scene_graph | awk -v title="$1" '
        /role xdg_toplevel/ { inside = index($0, "top-level window '\''" title "'\''") > 0; next }
        inside && /position:/ { gsub(/[(),>-]/, " "); p = $2 " " $3 " " $4 " " $5 }
        inside && /opaque:/ { gsub(/[(),>:-]/, " "); print p, $2, $3, $4, $5; inside = 0 }'
}
wait_for_window() {
    local box=""
    for _ in $(seq 1 100); do
        box=$(toplevel_box "$1" | head -n1)
        [ -n "$box" ] && break
        sleep 0.1
    done
    [ -n "$box" ] || fail "no window '$1' on the compositor: $(scene_graph)"
    echo "$box"
}
screenshot() {
    (cd "$work/shots" && rm -f ./*.png && timeout 20 weston-screenshooter >/dev/null 2>&1)
    local shot=("$work"/shots/*.png)
    [ -f "${shot[0]}" ] || fail "weston-screenshooter wrote no picture"
    mv "${shot[0]}" "$1"
}

# 1. sceneview: maximised, and its picture is scenetool's.
"$bin/scenegen" demo "$work/scene" >/dev/null
(cd "$work/scene" && exec "$bin/sceneview") </dev/null >/dev/null 2>"$work/sceneview.err" &
apps+=("$!")
box=$(wait_for_window '입체 보기 ver 1.0(모라온)-Up,Down,Left,Right,PgUp,PgDn 키보드 사용') || exit 1
read -r x1 y1 x2 y2 ox1 oy1 ox2 oy2 <<<"$box"
panel=$(scene_graph | awk '/panel for output/ { p = 1; next } p && /position:/ { gsub(/[(),>-]/, " "); print $5; p = 0 }')
echo "sceneview window ($x1,$y1)-($x2,$y2), content ($ox1,$oy1)-($ox2,$oy2), panel height ${panel:-0}"
[ "$x1" -eq 0 ] && [ "$x2" -eq 1024 ] && [ "$y1" -eq "${panel:-0}" ] && [ "$y2" -eq 768 ] ||
    fail "the window is not maximised: ($x1,$y1)-($x2,$y2) on a 1024x768 output"
# The client area is the content below the menu bar: the demo's first rows
# are the black background (away from the menu titles).
found=0
for _ in $(seq 1 40); do
    screenshot "$work/sceneview.png"
    top=$(convert "$work/sceneview.png" -crop "1x$((oy2 - oy1))+$(((ox1 + ox2) / 2))+$oy1" txt:- |
        awk -F'[,:]' '!seen && /#000000/ { print $2; seen = 1 }')
    if [ -n "$top" ]; then
        top=$((oy1 + top))
        size=$((ox2 - ox1))x$((oy2 - top))
        QT_QPA_PLATFORM=offscreen "$bin/scenetool" render "$work/scene/trans.dat" -o "$work/render.png" --size "$size"
        if "$bin/image_match" contains "$work/sceneview.png" "$work/render.png" >"$work/match.txt"; then
            found=1
            break
        fi
    fi
    sleep 0.25
done
[ "$found" -eq 1 ] || fail "the window does not show scenetool's picture (client ${size:-unknown}; see $work/sceneview.png)"
grep -qx "found at $ox1,$top" "$work/match.txt" || fail "the picture is not in the client area: $(cat "$work/match.txt")"
"$bin/image_match" colours "$work/render.png" 1000 >/dev/null || fail "the reference picture is nearly empty"
echo "ok: sceneview is maximised and shows scenetool's picture ($size)"
[ ! -s "$work/sceneview.err" ] || fail "sceneview printed: $(cat "$work/sceneview.err")"
echo "ok: sceneview started without a word on stderr"

# 2. Tegulo: every caption drawn in its place.
"$bin/Tegulo" </dev/null >/dev/null 2>"$work/tegulo.err" &
apps+=("$!")
box=$(wait_for_window '비트맵 변형') || exit 1
read -r _ _ _ _ tx ty _ _ <<<"$box"
ok=0
for _ in $(seq 1 20); do
    screenshot "$work/tegulo.png"
    status=0
    "${no_egl[@]}" "$bin/caption_check" "$work/tegulo.png" "$tx" "$ty" >"$work/captions.txt" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
        ok=1
        break
    fi
    sleep 0.25
done
[ "$ok" -eq 1 ] || fail "Tegulo's captions (caption_check exit $status): $(why "$work/captions.txt")"
echo "ok: Tegulo shows its captions"
stop_apps

# 3. Keys, menus, Copy's picture, the colour dialog, Tegulo's buttons and OK,
#    through the window layer in process, on this compositor.
# Left out: the clipboard and activation cases, which need a seat (the moving
# view's test ends with Copy's picture on the clipboard); and the count of paints in a quiet spell after creation, since a compositor may
# send a new window's first configure after that spell on a loaded machine.
left_out='*Clipboard*:*ActivationChangesSendActivate*:*PaintComesAfterInvalidate*:*AMovingViewDrawsTheCoarseCopy*'
run_suite "the window layer's tests" "$work/winapi.log" "$bin/winapi_tests" --gtest_brief=1 --gtest_filter="-$left_out"
run_suite "the viewer window's tests" "$work/viewer.log" "$bin/viewer_window_tests" --gtest_brief=1 --gtest_filter="-$left_out"
run_suite "Tegulo's form tests" "$work/form.log" "$bin/tiler_form_tests"
echo "ok: keys, mouse, drops, menus, dialogs and Tegulo's OK work on Wayland in process (clipboard and activation need a seat, which headless weston lacks)"
