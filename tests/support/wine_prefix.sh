#!/usr/bin/env bash
# The fixture of the Windows tests: makes their wine prefix once and starts
# its services (start), or stops them (stop).
# Usage: wine_prefix.sh start|stop PREFIX
set -euo pipefail

export WINEPREFIX=$2
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
case $1 in
start)
    wine_make_prefix
    wine_start
    ;;
stop) wine_stop ;;
esac
