#!/usr/bin/env bash
# The dialog's own tests (DialogTest.cpp) under wine on a private X server,
# then kelvane-updater.exe given a stray message from another process.
# Usage: dialog_test.sh TEST_EXE DRIVER UPDATER   (WINEPREFIX set, the prefix made)
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"

exe=$1
driver=$2
updater=$3
# shellcheck source=tests/support/wine.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/wine.sh"
wine_test_begin_on_display

wine "$exe" || exit 1
# Only the program's own threads can have the dialog run something: the
# message that has it run its pending calls, sent from another process with
# made-up parameters, must change nothing.
wine "$driver" stray "$(wine_path "$updater")"
