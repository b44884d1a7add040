#!/usr/bin/env bash
# Installs the built programs into a user's prefix (default ~/.local) without a
# package, with the desktop integration the package gives: the trans.dat file
# type, the menu entries and the icons are registered in that prefix's
# databases, so a double-click on a trans.dat opens sceneview.
# usage: install-user.sh BUILD_DIR [PREFIX]
set -euo pipefail
build=$1
prefix=${2:-$HOME/.local}

cmake --install "$build" --prefix "$prefix"
share=$prefix/share
update-mime-database "$share/mime"
update-desktop-database "$share/applications"
if command -v gtk-update-icon-cache >/dev/null && [ -f "$share/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q -t "$share/icons/hicolor" || true
fi
case ":$PATH:" in
*":$prefix/bin:"*) ;;
*) echo "install-user: add $prefix/bin to PATH (the menu entries run the programs from there)" ;;
esac
echo "install-user: installed into $prefix"
