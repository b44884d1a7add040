# shellcheck shell=bash
# Steps the packaging tests share, sourced by them: failing with a message,
# installing the build into a scratch prefix, a small model file, and ending a
# program's window by File > Exit.

# Ends the test with a message on stderr.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Empties WORK and installs the build BUILD into WORK/prefix; sets $prefix
# (a global, for the script that sources this).
# usage: install_into BUILD WORK
install_into() {
    rm -rf "$2"
    mkdir -p "$2"
    prefix=$2/prefix
    cmake --install "$1" --prefix "$prefix" >"$2/install.log" || {
        cat "$2/install.log" >&2
        fail "cmake --install failed"
    }
}

# Writes a cube of 8 corners and 6 square faces as an ASCII PLY model.
# usage: write_cube_ply FILE
write_cube_ply() {
    cat >"$1" <<'PLY'
ply
format ascii 1.0
element vertex 8
property float x
property float y
property float z
element face 6
property list uchar int vertex_indices
end_header
-1 -1 -1
1 -1 -1
1 1 -1
-1 1 -1
-1 -1 1
1 -1 1
1 1 1
-1 1 1
4 0 3 2 1
4 4 5 6 7
4 0 1 5 4
4 2 3 7 6
4 1 2 6 5
4 0 4 7 3
PLY
}

# Opens the File menu of WINDOW with Alt+F and takes Exit with x, until the
# process PID ends; a menu that opened too slowly under load to take the x is
# closed with Escape and tried again (three tries). Returns when the process
# has ended or the tries are spent; the caller checks which.
# usage: exit_by_file_menu WINDOW PID
exit_by_file_menu() {
    local attempt
    for attempt in 1 2 3; do
        xdotool windowfocus --sync "$1" 2>/dev/null || return 0
        xdotool key --clearmodifiers alt+f
        sleep "$attempt"
        xdotool key x
        for _ in $(seq 1 30); do
            kill -0 "$2" 2>/dev/null || return 0
            sleep 0.1
        done
        xdotool key Escape
    done
}
