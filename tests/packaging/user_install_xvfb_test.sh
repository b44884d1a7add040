#!/usr/bin/env bash
# A user's install without a package (packaging/install-user.sh, what
# `make install-user` runs) into a scratch home, then a double-click on a
# trans.dat as a file manager does it (gio open): sceneview starts from the
# user's install in the scene's folder, shows the scene, and ends by
# File > Exit with 0. Runs inside an X server (xvfb-run).
# usage: user_install_xvfb_test.sh SOURCE_DIR BUILD_DIR WORKDIR
set -euo pipefail
source_dir=$1
build=$2
work=$3
export QT_QPA_PLATFORM=xcb

. "$(dirname "$0")/test_steps.sh"

rm -rf "$work"
mkdir -p "$work/home"
work=$(cd "$work" && pwd -P)
export HOME=$work/home
# The user's own data comes first, as in a desktop session; the system's
# after it (where this machine may have its own sceneview).
export XDG_DATA_HOME=$HOME/.local/share
export XDG_DATA_DIRS=/usr/local/share:/usr/share
export PATH=$HOME/.local/bin:/usr/bin:/bin

bash "$source_dir/packaging/install-user.sh" "$build" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "install-user.sh failed"
}
[ "$(gio mime application/x-sceneview-scene 2>/dev/null | sed -n 's/^Default application for .*: //p')" = sceneview.desktop ] ||
    fail "sceneview is not the user's default for scenes: $(gio mime application/x-sceneview-scene 2>&1)"
scene="$work/scenes/a b"
mkdir -p "$scene"
scenegen demo "$scene" >/dev/null
[ "$(gio info -a standard::content-type "$scene/trans.dat" | sed -n 's/^ *standard::content-type: //p')" = application/x-sceneview-scene ] ||
    fail "the user's type database does not know trans.dat"
echo "ok: the user's install registers trans.dat and opens it with sceneview"

gio open "$scene/trans.dat" 2>"$work/gio.log" &
window=$(timeout 30 xdotool search --sync --onlyvisible --name '입체 보기' | head -n1)
[ -n "$window" ] || fail "no sceneview window after the double-click: $(cat "$work/gio.log")"
pid=$(xdotool getwindowpid "$window")
trap 'kill "$pid" 2>/dev/null || true' EXIT
[ "$(readlink -f /proc/"$pid"/exe)" = "$HOME/.local/bin/sceneview" ] ||
    fail "the double-click started $(readlink -f /proc/"$pid"/exe), not the user's sceneview"
[ "$(readlink -f /proc/"$pid"/cwd)" = "$(readlink -f "$scene")" ] ||
    fail "sceneview runs in $(readlink -f /proc/"$pid"/cwd), not in the scene's folder"
n=0
for _ in $(seq 1 40); do
    import -window "$window" "$work/shot.png"
    n=$(convert "$work/shot.png" -format '%k' info:)
    [ "$n" -gt 50 ] && break
    sleep 0.25
done
[ "$n" -gt 50 ] || fail "the window shows no scene ($n colours)"
echo "ok: a double-click on trans.dat shows the scene ($n colours) from the user's install"
exit_by_file_menu "$window" "$pid"
kill -0 "$pid" 2>/dev/null && fail "sceneview did not end by File > Exit"
trap - EXIT
echo "ok: ended by File > Exit"
