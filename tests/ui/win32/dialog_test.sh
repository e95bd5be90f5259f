#!/usr/bin/env bash
# The dialog's own tests (DialogTest.cpp) under wine on a private X server.
# Usage: dialog_test.sh TEST_EXE   (WINEPREFIX set, the prefix made)
set -uo pipefail

exe=$1
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
work=$(mktemp -d)
trap 'wine_off_display; rm -rf "$work"' EXIT

wine_on_display "$work" || exit 1
wine "$exe"
