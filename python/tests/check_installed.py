"""Checks the package as installed under a prefix (a staged install, or the Debian
package unpacked): its files, its run path, and that Debian's python3 with nothing but
PYTHONPATH set imports it, finds the module beside it and saves a store that the
installed program reads.

    check_installed.py PREFIX READELF FILE...

FILE...: the names the package's folder must hold. Prints "SKIPPED: ..." when PREFIX
was not made (the step that makes it skipped)."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile

SCRIPT = """
import os, sys, sorvel
prefix = sys.argv[1]
expected = os.path.join(prefix, "lib", "sorvel", "sorvel.so")
assert os.path.samefile(sorvel.find_module(), expected), (sorvel.find_module(), expected)
with sorvel.Store() as store:
    stream = store.create("greeting")
    stream.write_counted("hello from Python")
    stream.write_u32(42)
    store.save(sys.argv[2])
assert sorvel.default_module().live_stores == 0
print("imported", sorvel.__file__)
"""


def main() -> int:
    prefix, readelf, *files = sys.argv[1:]
    package = os.path.join(prefix, "lib", "python3", "dist-packages", "sorvel")
    if not os.path.isdir(prefix):
        print(f"SKIPPED: {prefix} was not made")
        return 0
    found = sorted(os.listdir(package))
    if found != sorted(files):
        print(f"the package's files: {found}\nexpected: {sorted(files)}")
        return 1
    extension = next(name for name in files if name.endswith(".so"))
    dynamic = subprocess.run([readelf, "-d", os.path.join(package, extension)], capture_output=True, text=True, check=True).stdout
    paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "path: [" in line]
    if paths != ["$ORIGIN/../../.."]:
        print(f"the run path of {extension}: {paths}")
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        store = os.path.join(scratch, "python.sv")
        environment = {"PYTHONPATH": os.path.join(prefix, "lib", "python3", "dist-packages"), "PYTHONDONTWRITEBYTECODE": "1"}
        result = subprocess.run(["/usr/bin/python3", "-c", SCRIPT, prefix, store], env=environment, capture_output=True, text=True)
        print(result.stdout, result.stderr, sep="")
        if result.returncode != 0:
            return 1
        program = os.path.join(prefix, "bin", "sorvel")
        if os.path.exists(program):
            read = subprocess.run([program, "read", store, "greeting", "counted", "u32"], env={}, capture_output=True, text=True)
            if read.stdout != "hello from Python\n42\n":
                print(f"the installed program reads: {read.stdout!r} {read.stderr!r}")
                return 1
    print("the installed package works")
    return 0


if __name__ == "__main__":
    sys.exit(main())
