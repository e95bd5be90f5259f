#!/usr/bin/env bash
# The dialog's own tests (DialogTest.cpp) under wine on a private X server.
# Usage: dialog_test.sh TEST_EXE   (WINEPREFIX set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

exe=$1
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
wine_test_begin_on_display

wine "$exe"
