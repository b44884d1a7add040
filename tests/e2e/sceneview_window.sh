#!/usr/bin/env bash
# Sourced by the sceneview window tests (inside xvfb-run): how a test starts
# the program on the X server, finds and reads its window, takes its Copy,
# ends it and judges its end. The sourcing script sets `work` (its folder of
# screenshots) and, for wait_for_picture, `match` (the image_match program).

export QT_QPA_PLATFORM=xcb
# Under AddressSanitizer: libxkbcommon-x11 (the X keyboard map, read when Qt
# connects to the display) trips strict string checks inside strndup; that
# check is for our code, not the system's X libraries.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts sceneview ($1) in the current folder; its process id is in `pid`,
# and it is killed when the script ends before it does.
start_sceneview() {
    "$1" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
}

# The sceneview window once it is shown, into `window`.
find_window() {
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '입체 보기' | head -n1)
    [ -n "$window" ] || fail "the sceneview window did not appear"
}

# Waits until a screenshot shows the picture $1 (pixel for pixel) somewhere.
shot=0
wait_for_picture() {
    for _ in $(seq 1 60); do
        shot=$((shot + 1))
        import -window root "$work/screen-$shot.png"
        if "$match" contains "$work/screen-$shot.png" "$1" >/dev/null; then
            echo "screen-$shot shows $(basename "$1")"
            return 0
        fi
        sleep 0.25
    done
    fail "the screen never showed $(basename "$1") (last: screen-$shot.png)"
}

# Copy from the Image menu, then the clipboard's picture into $1.
copy_to() {
    xdotool windowfocus --sync "$window"
    xclip -selection clipboard -i /dev/null # empty it first
    xdotool key --clearmodifiers alt+i
    sleep 0.3
    xdotool key c
    for _ in $(seq 1 40); do
        if xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png; then
            xclip -selection clipboard -t image/png -o >"$1"
            return 0
        fi
        sleep 0.25
    done
    fail "Copy put no image on the clipboard"
}

# Chooses File > Exit in the window with the keyboard.
exit_from_file_menu() {
    local window=$1
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers alt+f
    sleep 0.3
    xdotool key x
}

# Waits up to 10 s for process $1 to end; fails saying "sceneview still
# running after $2" when it does not, else prints its exit code and returns
# success only for 0. Clears the EXIT trap first: the program is ended here.
expect_ended_with_zero() {
    local pid=$1 after=$2 code
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    trap - EXIT
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "sceneview still running after $after"
    fi
    set +e
    wait "$pid"
    code=$?
    set -e
    echo "sceneview exit code $code"
    [ "$code" -eq 0 ]
}

# Keys ($@, as xdotool names them) to the window.
key() {
    xdotool windowfocus --sync "$window"
    xdotool key "$@"
}
