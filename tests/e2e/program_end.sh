# Sourced by the sceneview window tests: how a test ends the program and
# judges its end. Needs the sourcing script's fail().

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
