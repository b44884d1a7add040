#!/usr/bin/env bash
# Debian's package checker on the package that the package test built: no
# error, and no warning but those listed with their reasons in ALLOWED.
# usage: deb_lintian_test.sh DEB_DIR ALLOWED
set -euo pipefail
debdir=$1
allowed=$2

. "$(dirname "$0")/test_steps.sh"

debs=("$debdir"/*.deb)
[ -f "${debs[0]}" ] || fail "no package in $debdir"
mapfile -t tags < <(grep -v '^[[:space:]]*\(#\|$\)' "$allowed")

# Lintian exits non-zero on errors; the tags are judged below either way.
report=$(lintian --display-level '>=warning' "${debs[0]}" 2>&1 | grep -v 'running with root privileges' || true)
echo "$report"
bad=0
while IFS= read -r line; do
    case $line in
    E:* | W:*) ;;
    *) continue ;;
    esac
    tag=$(echo "$line" | awk '{print $3}')
    ok=0
    for t in "${tags[@]}"; do
        [ "$t" = "$tag" ] && ok=1
    done
    if [ "$ok" -eq 0 ]; then
        echo "not allowed: $line" >&2
        bad=1
    fi
done <<<"$report"
[ "$bad" -eq 0 ] || fail "lintian finds faults in $(basename "${debs[0]}")"
echo "ok: lintian accepts $(basename "${debs[0]}") ($(grep -c '^[EW]:' <<<"$report" || true) allowed warnings)"
