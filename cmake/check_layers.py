#!/usr/bin/env python3
"""The layer rule of cmake/KelvaneLayers.cmake, checked on every include:

1. As written: every #include of every file under src/ and sim/ (headers
   too) may not climb out of its folder (".."), nor be absolute; one that
   names another part of the tree ("image/VerifyBin.h", "sim/X.h") must name
   one that the includer's folder may use.
2. As the compiler resolves them: every source of src/ and sim/ in the
   build's compile commands is preprocessed for its dependencies (-MM), and
   each file of the tree it reaches, by whatever path, must belong to a
   folder that its own may use. This catches an include path that shows too
   much.

Usage: check_layers.py BUILD_DIR SOURCE_DIR RULES_FILE
Prints every include that breaks the rule and exits 1 when there is any.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

# Arguments of a compile command that write files or name them.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')


def rules_from(path):
    rules = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            folder, _, uses = line.strip().partition("=")
            if folder:
                rules[folder] = set(filter(None, uses.split(",")))
    return rules


def owner(path, source_dir, generated):
    """The part of the tree a file belongs to (src/core, sim, tools), or None."""
    for prefix, folder in generated:
        if path.startswith(prefix):
            return folder
    relative = os.path.relpath(path, source_dir)
    if relative.startswith(".."):
        return None
    parts = relative.split(os.sep)
    if parts[0] == "src" and len(parts) > 2:
        return "src/" + parts[1]
    if parts[0] in ("sim", "tools") and len(parts) > 1:
        return parts[0]
    return None


def named_part(include, parts):
    """The part that an include names by its first folder ("image/X.h"), or None."""
    first = include.split("/")[0]
    return parts.get(first)


def check_written(source_dir, rules, generated, report):
    parts = {folder.split("/")[-1]: folder for folder in rules}
    for top in ("src", "sim"):
        for directory, _, files in os.walk(os.path.join(source_dir, top)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".rc", ".in")):
                    continue
                path = os.path.join(directory, name)
                folder = owner(path, source_dir, generated)
                if folder not in rules:
                    continue  # a part this build does not make (win32 natively)
                with open(path, encoding="utf-8", errors="replace") as file:
                    for number, line in enumerate(file, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        include = match.group(2)
                        where = "%s:%d" % (os.path.relpath(path, source_dir), number)
                        if include.startswith("/") or ".." in include.split("/"):
                            report(where, include, "climbs out of its folder or is absolute")
                            continue
                        if os.path.exists(os.path.join(directory, include)):
                            continue  # beside it, in its own part
                        used = named_part(include, parts)
                        if used is not None and used not in rules[folder]:
                            report(where, include, "is of %s, which %s may not use" % (used, folder))


def dependencies(entry):
    """The files the compiler reads for one source, as it resolves them."""
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
        elif argument in DROPPED_WITH_VALUE:
            skip = True
        elif argument not in DROPPED:
            command.append(argument)
    command += ["-MM", "-MG"]
    done = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    if done.returncode != 0:
        return None, done.stderr
    files = shlex.split(done.stdout.replace("\\\n", " ").partition(":")[2])
    return [os.path.realpath(os.path.join(entry["directory"], f)) for f in files], ""


def check_resolved(build_dir, source_dir, rules, generated, report):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as file:
        entries = json.load(file)
    checked = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        folder = owner(source, source_dir, generated)
        if folder in rules:
            checked.append((source, folder, entry))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = pool.map(lambda item: (item, dependencies(item[2])), checked)
        for (source, folder, _), (files, error) in results:
            where = os.path.relpath(source, source_dir)
            if files is None:
                report(where, "", "cannot be preprocessed: " + error)
                continue
            for path in files[1:]:
                used = owner(path, source_dir, generated)
                if used is not None and used not in rules[folder]:
                    report(where, os.path.relpath(path, source_dir),
                           "is reached, of %s, which %s may not use" % (used, folder))
    return len(checked)


def main(arguments):
    build_dir, source_dir, rules_file = (os.path.realpath(a) for a in arguments)
    rules = rules_from(rules_file)
    generated = [(os.path.join(build_dir, "layers", "generated", "core") + os.sep, "src/core")]
    broken = []

    def report(where, include, why):
        line = "%s: %s %s" % (where, include, why)
        if line not in broken:
            broken.append(line)

    check_written(source_dir, rules, generated, report)
    sources = check_resolved(build_dir, source_dir, rules, generated, report)
    for line in broken:
        print(line)
    if broken or sources == 0:
        print("check_layers: %d include(s) break the layer rule (cmake/KelvaneLayers.cmake); "
              "%d sources compiled" % (len(broken), sources))
        return 1
    print("check_layers: %d sources, every include within its part's rule" % sources)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
