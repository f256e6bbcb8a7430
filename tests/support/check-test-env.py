#!/usr/bin/env python3
"""Checks that ctest hands every test a time limit and every GoogleTest case
every entry of the common environment:

  check-test-env.py CTEST BUILD "A=1;B=2"

It reads `ctest --show-only=json-v1` once (a few thousand tests: reading the
document again for every field, as CMake's string(JSON) does, took minutes).
"""
import json
import subprocess
import sys


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    ctest, build, entries = argv[1], argv[2], [e for e in argv[3].split(";") if e]
    listed = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, stdout=subprocess.PIPE)
    if listed.returncode != 0:
        print(f"ctest --show-only=json-v1 failed ({listed.returncode})", file=sys.stderr)
        return 1
    tests = json.loads(listed.stdout).get("tests", [])
    if len(tests) < 2:
        print(f"ctest lists {len(tests)} tests: the test binaries are not built", file=sys.stderr)
        return 1

    faults = 0
    gtests = 0
    for test in tests:
        name = test.get("name", "?")
        props = {p.get("name"): p.get("value") for p in test.get("properties", [])}
        if not props.get("TIMEOUT"):
            print(f"{name}: no TIMEOUT", file=sys.stderr)
            faults += 1
        # The script tests (the package and demo tests) take their
        # environment from their command line.
        command = (test.get("command") or [""])[0]
        if command.endswith(".sh") or command.endswith("cmake"):
            continue
        gtests += 1
        env = props.get("ENVIRONMENT") or []
        for entry in entries:
            if entry not in env:
                print(f"{name}: ENVIRONMENT lacks {entry} (has: {';'.join(env)})", file=sys.stderr)
                faults += 1
    if faults:
        print(f"{faults} faults in the tests' properties", file=sys.stderr)
        return 1
    print(f"{gtests} GoogleTest cases carry all of: {';'.join(entries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
