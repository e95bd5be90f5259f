#!/usr/bin/env bash
# The layer check itself (cmake/check_layers.py) on a tree of its own: a
# source of core that reaches app's header, by a relative path and through
# an include path that shows too much, is refused with both lines; the same
# tree without them passes.
# Usage: check_layers_test.sh CHECK_LAYERS_PY CXX
set -uo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

check=$1
cxx=$2
tree=$work/tree
mkdir -p "$tree/src/core" "$tree/src/app" "$tree/build"
echo '#pragma once' >"$tree/src/app/Window.h"
echo '#pragma once' >"$tree/src/core/Text.h"
printf '%s\n' 'src/core=src/core' 'src/app=src/app,src/core' >"$tree/build/rules"
# compile_commands SOURCE...: each compiled with the tree's src/ on the path.
compile_commands() {
    local first=1 source
    echo '['
    for source in "$@"; do
        ((first)) || echo ','
        first=0
        printf '{"directory": "%s", "file": "%s", "command": "%s -I%s -c %s -o x.o"}' \
            "$tree/build" "$tree/$source" "$cxx" "$tree/src" "$tree/$source"
    done
    echo ']'
}

printf '#include "core/Text.h"\n' >"$tree/src/core/Text.cpp"
printf '#include "app/Window.h"\n#include "core/Text.h"\n' >"$tree/src/app/Window.cpp"
compile_commands src/core/Text.cpp src/app/Window.cpp >"$tree/build/compile_commands.json"
python3 "$check" "$tree/build" "$tree" "$tree/build/rules" >"$work/out" ||
    fail "a tree within its rules was refused: $(cat "$work/out")"

printf '#include "../app/Window.h"\n#include "app/Window.h"\n' >"$tree/src/core/Text.cpp"
python3 "$check" "$tree/build" "$tree" "$tree/build/rules" >"$work/out"
status=$?
[[ $status == 1 ]] || fail "an upward include passed: exit status $status"
for expected in 'src/core/Text.cpp:1: ../app/Window.h climbs out of its folder' \
    'src/core/Text.cpp:2: app/Window.h is of src/app, which src/core may not use' \
    'src/core/Text.cpp: src/app/Window.h is reached, of src/app, which src/core may not use'; do
    grep -qF "$expected" "$work/out" || fail "no line \"$expected\" in: $(cat "$work/out")"
done

conclude "the layer check refuses upward includes, relative or not"
