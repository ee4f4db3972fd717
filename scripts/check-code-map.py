#!/usr/bin/env python3
"""Checks that the includes between the folders of src/ follow the code map.

The code map is the table under "## Code map" in README.md: a row per folder
(`src/app/<folder>/`, `src/host/`) whose last column names, in backticks, the
folders it may include (`core/`, `admin/client/`, ...), or says "everything
above". A folder may always include its own files; nothing may include
`shell/` but the executable's folder that names it. Within `shell/`, only the
files the map's sentence "`shell/` reaches the screens only through ..." names
in backticks may include a screen folder (a row whose text starts "screens").

Every `#include "folder/..."` (or `<folder/...>`) in src/app and src/host whose
first part names a folder of src/app is checked against its row. A folder of
src/app without a row fails too, so that a new folder gets its line in the map.

The libraries name their sources one by one; a source file of src/app that
no CMakeLists.txt of src/app names (it would not be built, or a header would
escape the build's checks) fails as well.

Prints each offending include as `file:line: ...` and exits with 1 when there is
one; prints a one-line summary and exits with 0 otherwise.
    scripts/check-code-map.py [repository root]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
APP = ROOT / "src" / "app"
HOST = ROOT / "src" / "host"
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
ROW = re.compile(r"^\|\s*`src/(app/[^`/]+|host)/`\s*\|(.*)\|\s*$")
ALLOWED = re.compile(r"`([^`]+/)`")
FACTORIES = re.compile(r"reaches the screens only through[^)]*\)")
FILE_NAME = re.compile(r"`([^`/]+\.(?:h|cpp))`")


def read_map(readme):
    """Returns ({folder: set of allowed include prefixes, or None for
    everything}, the screen folders, the shell files that may include them)."""
    rules = {}
    screens = set()
    text = []
    in_map = False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_map = line.strip() == "## Code map"
            continue
        if not in_map:
            continue
        m = ROW.match(line)
        if not m:
            text.append(line)
            continue
        folder = m.group(1).removeprefix("app/") if m.group(1) != "host" else "src/host"
        columns = m.group(2).split("|")
        may_include = columns[-1]
        if columns[0].strip().startswith("screens"):
            screens.add(folder)
        if "everything above" in may_include:
            rules[folder] = None
        else:
            rules[folder] = {p for p in ALLOWED.findall(may_include)}
    factories = FACTORIES.search(" ".join(text))
    return rules, screens, set(FILE_NAME.findall(factories.group(0))) if factories else set()


def main():
    rules, screens, factories = read_map(ROOT / "README.md")
    problems = []
    if not rules:
        print(f"{ROOT / 'README.md'}: no code map table found under '## Code map'", file=sys.stderr)
        return 1
    app_folders = sorted(p.name for p in APP.iterdir() if p.is_dir())
    for folder in app_folders:
        if folder not in rules:
            problems.append(f"src/app/{folder}/: folder missing from the README's code map")
    for folder in rules:
        if folder != "src/host" and folder not in app_folders:
            problems.append(f"README.md: the code map names src/app/{folder}/, which does not exist")

    def allowed(own, target):
        top = target.split("/", 1)[0]
        if top not in app_folders:
            return True          # not one of ours (a system or third-party header)
        if top == own:
            return True
        may = rules.get(own, set())
        if may is None:          # "everything above": every folder but the frame itself
            return top != "shell"
        return any(target.startswith(prefix) for prefix in may)

    listed = set()
    for cmake in [APP / "CMakeLists.txt"] + sorted(APP.glob("*/CMakeLists.txt")):
        base = cmake.parent
        for word in re.findall(r"[\w./${}-]+\.(?:cpp|h)\b", cmake.read_text(encoding="utf-8")):
            listed.add((base / word).resolve())
    for path in sorted(APP.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES and path.resolve() not in listed:
            problems.append(f"{path.relative_to(ROOT)}: named by no CMakeLists.txt of src/app (add it to its library's sources)")

    checked = 0
    sources = [p for p in sorted(APP.rglob("*")) + sorted(HOST.rglob("*"))
               if p.is_file() and p.suffix in SOURCE_SUFFIXES]
    for path in sources:
        rel = path.relative_to(ROOT)
        if path.is_relative_to(HOST):
            own = "src/host"
        elif path.parent == APP:
            own = None           # files of src/app itself belong to the App library
        else:
            own = path.relative_to(APP).parts[0]
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue
            target = m.group(1)
            if target.split("/", 1)[0] not in app_folders:
                continue
            checked += 1
            if own is None:
                problems.append(f"{rel}:{number}: includes \"{target}\": files directly in src/app may not include the folders")
            elif (own == "shell" and target.split("/", 1)[0] in screens and path.name not in factories):
                problems.append(f"{rel}:{number}: shell/ includes the screen \"{target}\" outside its view factories "
                                f"({', '.join(sorted(factories)) or 'none named'})")
            elif not allowed(own, target):
                may = rules.get(own, set())
                said = "everything but shell/" if may is None else ", ".join(sorted(may)) or "no other folder"
                problems.append(f"{rel}:{number}: {own}/ includes \"{target}\"; the code map lets it include {said}")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"code map: {len(problems)} problem(s) ({checked} includes between folders checked against README.md's code map)",
              file=sys.stderr)
        return 1
    print(f"code map: {checked} includes between folders follow README.md's arrows; every source file is in a library's list")
    return 0


if __name__ == "__main__":
    sys.exit(main())
