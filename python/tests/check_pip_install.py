"""Checks that pip installs the package into a virtual environment, offline, built against
an installed SDK (a staged install), and that the environment's python imports that copy,
finds the SDK's module and keeps a store through a file.

    check_pip_install.py PREFIX SOURCE WORK

PREFIX: the installed SDK; SOURCE: the package's folder (python/ of the sources), copied
into WORK first, so that the build writes only there; WORK: a scratch folder, made anew.
Prints "SKIPPED: ..." when PREFIX was not made or a tool that pip's way needs is missing."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys

SCRIPT = """
import os, sys, sorvel
venv, sdk_module, path = sys.argv[1:]
assert os.path.realpath(sorvel.__file__).startswith(os.path.realpath(venv) + os.sep), sorvel.__file__
folder = os.path.dirname(sorvel.__file__)
assert {"_sorvel.pyi", "py.typed", "_sdk.py"} <= set(os.listdir(folder)), os.listdir(folder)
assert os.path.samefile(sorvel.find_module(), sdk_module), (sorvel.find_module(), sdk_module)
assert sorvel.find_module("/given.so") == "/given.so"
os.environ["SORVEL_MODULE"] = "/from/the/variable.so"
assert sorvel.find_module() == "/from/the/variable.so"
del os.environ["SORVEL_MODULE"]
data = bytes(range(256)) * 5
with sorvel.Store() as store:
    stream = store.create("pip")
    stream.write_u32(0xDEADBEEF)
    stream.write_counted("from a virtual environment")
    stream.write(data)
    store.save(path)
with sorvel.load(path) as store:
    stream = store["pip"]
    back = (stream.read_u32(), stream.read_counted(), stream.read(len(data)))
    assert back == (0xDEADBEEF, "from a virtual environment", data), back
    assert list(store) == ["pip"], list(store)
assert sorvel.default_module().live_stores == 0
print("round trip in", sorvel.__file__)
"""


def missing_tool(prefix: str) -> str:
    """What pip's way lacks here, or "" when nothing."""
    if not os.path.isdir(prefix):
        return f"{prefix} was not made"
    if shutil.which("pkg-config") is None:
        return "pkg-config is missing (Debian's pkgconf)"
    for module, package in (("ensurepip", "python3-venv"), ("setuptools", "python3-setuptools"), ("wheel", "python3-wheel")):
        if importlib.util.find_spec(module) is None:
            return f"{module} is missing for {sys.executable} (Debian's {package})"
    return ""


def run(command: list[str], environment: dict[str, str], cwd: str) -> bool:
    result = subprocess.run(command, env=environment, cwd=cwd, capture_output=True, text=True)
    print("$", " ".join("SCRIPT" if part == SCRIPT else part for part in command), result.stdout, result.stderr, sep="\n")
    return result.returncode == 0


def main() -> int:
    prefix, source, work = (os.path.abspath(argument) for argument in sys.argv[1:])
    lacking = missing_tool(prefix)
    if lacking:
        print(f"SKIPPED: {lacking}")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    package = os.path.join(work, "python")
    os.makedirs(package)
    for name in ("pyproject.toml", "setup.py"):
        shutil.copy(os.path.join(source, name), package)
    for name in ("sorvel", "ext"):
        shutil.copytree(os.path.join(source, name), os.path.join(package, name), ignore=shutil.ignore_patterns("__pycache__"))
    scratch = os.path.join(work, "tmp")
    os.makedirs(scratch)

    # Nothing of the caller's Python, pip or sorvel settings: the environment's own copy
    # must be the one imported, and pip may use no index and no configuration.
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("PYTHON", "PIP_", "SORVEL_"))}
    environment.update(
        PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"),
        PIP_CONFIG_FILE=os.devnull,
        PIP_NO_INDEX="1",
        PIP_NO_CACHE_DIR="1",
        PIP_DISABLE_PIP_VERSION_CHECK="1",
        PIP_ROOT_USER_ACTION="ignore",
        PYTHONDONTWRITEBYTECODE="1",
        TMPDIR=scratch,
    )
    venv = os.path.join(work, "venv")
    python = os.path.join(venv, "bin", "python")
    sdk_module = os.path.join(prefix, "lib", "sorvel", "sorvel.so")
    ok = (
        run([sys.executable, "-m", "venv", "--system-site-packages", venv], environment, work)
        and run([os.path.join(venv, "bin", "pip"), "install", "--no-build-isolation", "--no-index", "./python"], environment, work)
        and run([python, "-c", SCRIPT, venv, sdk_module, os.path.join(work, "pip.sv")], environment, scratch)
    )
    if not ok:
        return 1
    print("pip installs the package into a virtual environment, and it works there")
    return 0


if __name__ == "__main__":
    sys.exit(main())
