"""Type-checks the package (its Python files and the extension's stub) with mypy --strict.

    check_types.py PACKAGE_PARENT CACHE_DIR

PACKAGE_PARENT: the folder that holds the package's folder sorvel/; CACHE_DIR: where
mypy may keep its cache. Prints "SKIPPED: ..." when mypy is not installed."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys


def main() -> int:
    parent, cache = sys.argv[1:]
    if importlib.util.find_spec("mypy") is None:
        print(f"SKIPPED: mypy is missing for {sys.executable} (Debian's python3-mypy)")
        return 0
    # The package from the sources alone: no installed copy on the path takes its place.
    environment = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    environment["MYPYPATH"] = parent
    command = [sys.executable, "-m", "mypy", "--strict", "--cache-dir", cache, "-p", "sorvel"]
    os.makedirs(cache, exist_ok=True)
    return subprocess.run(command, env=environment, cwd=cache).returncode


if __name__ == "__main__":
    sys.exit(main())
