"""Prints the build outputs that a selection of CTest tests needs, one a line.

    test-targets.py BUILD_DIR [CTEST_SELECTION...]

BUILD_DIR is a configured Ninja build tree; CTEST_SELECTION are ctest's own
selection options (-L, -LE, -R, ...). The tests come from
`ctest --show-only=json-v1`, so tests added later are seen without a list
kept by hand.

What is printed: every program and shared library the tree builds (its link
outputs, not object files or archives), less the test programs that only
tests outside the selection run (the first word of their commands), plus
whatever a selected test names in its command or ENVIRONMENT (a program, a
library passed as an argument, a class path). Programs that no test runs
as its command (the service, the fake peers, helper children) are always
kept, since tests also start them by paths compiled in. Ninja builds what
these need besides (static libraries, generated headers), so an archive or
a fixture is built only when a kept program links it.
"""
import json
import os
import re
import subprocess
import sys

# Link steps of CMake's Ninja generator whose outputs are kept: programs,
# shared libraries and modules, and the soname links beside them.
KEPT_RULES = re.compile(r"_(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)_LINKER__|^CMAKE_SYMLINK_")


def ctest_tests(build, selection, commands):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *selection],
                         check=True, capture_output=True, text=True).stdout
    tests = json.loads(out).get("tests", [])
    for test in tests:
        # ctest leaves out the command of a program not built yet: it is
        # taken from the test files CMake wrote.
        test["command"] = commands.get(test["name"], test.get("command", []))
    return tests


def test_commands(build):
    """Each test's command as the CTestTestfile.cmake files of the tree hold it."""
    commands = {}
    add_test = re.compile(r'^add_test\(\[(=*)\[(.*?)\]\1\]\s+(.*)\)\s*$')
    quoted = re.compile(r'"((?:[^"\\]|\\.)*)"')
    for folder, _, files in os.walk(build):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(folder, "CTestTestfile.cmake"), encoding="utf-8") as f:
            for line in f:
                m = add_test.match(line)
                if m:
                    commands[m.group(2)] = [re.sub(r"\\(.)", r"\1", w) for w in quoted.findall(m.group(3))]
    return commands


def named_outputs(test, roots, outputs):
    """The build outputs that a test's command or environment names."""
    words = list(test.get("command", []))
    for prop in test.get("properties", []):
        if prop.get("name") == "ENVIRONMENT":
            words.extend(prop.get("value", []))
    named = set()
    for word in words:
        for piece in re.split(r"[=:;,\s]+", word):
            for root in roots:
                if piece.startswith(root + os.sep):
                    rel = os.path.relpath(os.path.normpath(piece), root)
                    if rel in outputs:
                        named.add(rel)
    return named


def main():
    build = os.path.abspath(sys.argv[1])
    # The tree as CMake saw it and as the file system names it.
    roots = {build, os.path.realpath(build)}
    selection = sys.argv[2:]
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                             check=True, capture_output=True, text=True).stdout
    rules = {}
    for line in listing.splitlines():
        path, sep, rule = line.rpartition(": ")
        if sep:
            rules[path] = rule
    outputs = set(rules)

    commands = test_commands(build)
    selected = ctest_tests(build, selection, commands)
    chosen = {t["name"] for t in selected}
    needed = set()
    for test in selected:
        needed |= named_outputs(test, roots, outputs)
    # The programs that tests outside the selection run (their commands'
    # first words); what else they name (the service, the client library)
    # stays.
    others = set()
    for test in ctest_tests(build, [], commands):
        if test["name"] not in chosen and test.get("command"):
            others |= named_outputs({"command": test["command"][:1]}, roots, outputs)

    kept = {path for path, rule in rules.items() if KEPT_RULES.search(rule)}
    for path in sorted((kept - (others - needed)) | needed):
        print(path)


if __name__ == "__main__":
    main()
