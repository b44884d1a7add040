#!/usr/bin/env bash
# The programs started where they cannot show a window, and the command-line
# words they answer: without a display each prints one line naming the
# variables to set and exits 1 (not Qt's abort); --help prints a short usage;
# the build tree's sceneview-open finds the sceneview beside it; scenetool
# prints nothing about the session's runtime folder when it is not set.
# usage: start_without_display_test.sh BIN_DIR WORKDIR
set -euo pipefail
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs "$@" with the display variables of $env (KEY=VALUE words; "-" for none);
# sets status, out and err.
run() {
    local env=$1
    shift
    local -a assign=()
    [ "$env" = - ] || read -r -a assign <<<"$env"
    set +e
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${assign[@]}" "$@" \
        >"$work/out" 2>"$work/err" </dev/null
    status=$?
    set -e
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# program | display variables | expected start of the one line on stderr
cases=(
    "sceneview|-|sceneview: no display found: set WAYLAND_DISPLAY (Wayland) or DISPLAY (X11)"
    "Tegulo|-|Tegulo: no display found: set WAYLAND_DISPLAY (Wayland) or DISPLAY (X11)"
    "sceneview|DISPLAY=:917|sceneview: cannot open a window on DISPLAY=:917 (could not connect to display :917)"
    "Tegulo|DISPLAY=:917|Tegulo: cannot open a window on DISPLAY=:917 (could not connect to display :917)"
    "sceneview|DISPLAY=:917 QT_QPA_PLATFORM=xcb|sceneview: cannot open a window on DISPLAY=:917"
)
for c in "${cases[@]}"; do
    IFS='|' read -r program env want <<<"$c"
    run "$env" "$bin/$program"
    [ "$status" -eq 1 ] || fail "$program with $env: exit $status, expected 1 ($err)"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$program with $env: not one line: $err"
    case $err in
    "$want"*"set WAYLAND_DISPLAY or DISPLAY"* | "$want"*"of a running desktop session") ;;
    *) fail "$program with $env: '$err', expected '$want…'" ;;
    esac
    [ -z "$out" ] || fail "$program with $env wrote to stdout: $out"
done
echo "ok: no display gives one line and exit 1 (${#cases[@]} cases)"

for program in sceneview Tegulo; do
    run - "$bin/$program" --help
    [ "$status" -eq 0 ] || fail "$program --help: exit $status ($err)"
    [ -z "$err" ] || fail "$program --help wrote to stderr: $err"
    case $out in
    "usage: $program"*"--help | --version"*) ;;
    *) fail "$program --help printed: $out" ;;
    esac
    [ "$(wc -l <<<"$out")" -le 12 ] || fail "$program --help is not short"
done
echo "ok: --help prints a short usage"

# The launcher in the build tree, with a PATH that holds no sceneview: the
# sceneview beside it starts (and, without a display, says so).
mkdir -p "$work/scene"
touch "$work/scene/trans.dat"
run - env PATH=/usr/bin:/bin "$bin/sceneview-open" "$work/scene/trans.dat"
case $err in
"sceneview: no display found"*) ;;
*) fail "the build tree's sceneview-open did not start the sceneview beside it: $err" ;;
esac
mkdir -p "$work/lone"
cp "$bin/sceneview-open" "$work/lone/"
run - env PATH=/usr/bin:/bin "$work/lone/sceneview-open" "$work/scene/trans.dat"
[ "$status" -eq 2 ] || fail "a launcher with no sceneview anywhere: exit $status"
case $err in
"sceneview-open: cannot find sceneview, neither beside this launcher in $work/lone nor on PATH") ;;
*) fail "a launcher with no sceneview anywhere says: $err" ;;
esac
echo "ok: sceneview-open starts the sceneview beside it, else says it finds none"

# No runtime folder (a service user, root in a container): nothing about it.
"$bin/scenegen" demo "$work/demo" >/dev/null
run - env -u XDG_RUNTIME_DIR "$bin/scenetool" render "$work/demo/trans.dat" -o "$work/demo.png" --size 64x48
[ "$status" -eq 0 ] || fail "scenetool render without XDG_RUNTIME_DIR: exit $status ($err)"
[ -z "$err" ] || fail "scenetool render without XDG_RUNTIME_DIR prints: $err"
echo "ok: scenetool is silent without XDG_RUNTIME_DIR"
