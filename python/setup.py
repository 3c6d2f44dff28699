"""The extension sorvel._sorvel for pip, built against an installed SDK.

pkg-config's sorvel.pc gives the SDK's headers and its two libraries (the class-library
layer and the host library, which the extension links), their folder, which becomes the
extension's run path, and the module's path, which the package records as
sorvel/_sdk.py so that it loads the module of the SDK it was built against (see
sorvel/_location.py). The metadata is in pyproject.toml."""

from __future__ import annotations

import os
import shlex
import subprocess
from typing import List

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))

# What CMake compiles for the extension (python/CMakeLists.txt lists every C file of
# ext/), but the C++ file of compile-time checks.
SOURCES = sorted(os.path.join("ext", name) for name in os.listdir(os.path.join(HERE, "ext")) if name.endswith(".c"))


def pkg_config(*options: str) -> List[str]:
    """What pkg-config tells of sorvel for *options*, split as a shell would."""
    program = os.environ.get("PKG_CONFIG", "pkg-config")
    try:
        result = subprocess.run([program, *options, "sorvel"], capture_output=True, text=True)
    except FileNotFoundError:
        raise SystemExit(f"building sorvel needs {program} (Debian's pkgconf)") from None
    if result.returncode != 0:
        raise SystemExit(
            "building sorvel needs the sorvel SDK: pkg-config cannot find sorvel.pc; set "
            f"PKG_CONFIG_PATH to PREFIX/lib/pkgconfig of the installed SDK ({result.stderr.strip()})"
        )
    return shlex.split(result.stdout)


def sdk_path(variable: str) -> str:
    """An SDK path that pkg-config gives, absolute (sorvel.pc finds its prefix from
    where it lies, which may be a relative PKG_CONFIG_PATH)."""
    return os.path.abspath(" ".join(pkg_config(f"--variable={variable}")))


class BuildExtension(build_ext):
    def build_extensions(self) -> None:
        # The sources include each other as "python/ext/...", from the project's root:
        # a folder of the build whose python/ is this one serves as that root.
        root = os.path.abspath(os.path.join(self.build_temp, "sorvel-sources"))
        os.makedirs(root, exist_ok=True)
        link = os.path.join(root, "python")
        if not os.path.islink(link) or os.readlink(link) != HERE:
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(HERE, link)
        for extension in self.extensions:
            extension.include_dirs += [root] + [os.path.abspath(flag[2:]) for flag in pkg_config("--cflags-only-I")]
            extension.extra_compile_args += pkg_config("--cflags-only-other")
            extension.library_dirs += [os.path.abspath(flag[2:]) for flag in pkg_config("--libs-only-L")]
            extension.libraries += [flag[2:] for flag in pkg_config("--libs-only-l")] + ["dl"]
            extension.extra_link_args += pkg_config("--libs-only-other")
            extension.runtime_library_dirs += [sdk_path("libdir")]
        super().build_extensions()


class BuildPackage(build_py):
    def run(self) -> None:
        super().run()
        if not self.dry_run:
            with open(os.path.join(self.build_lib, "sorvel", "_sdk.py"), "w", encoding="utf-8") as out:
                out.write(
                    '"""Recorded when pip built the package: the module of the SDK it was built against."""\n\n'
                    f"MODULE = {sdk_path('module')!r}\n"
                )


setup(
    ext_modules=[
        Extension(
            "sorvel._sorvel",
            sources=SOURCES,
            define_macros=[("_GNU_SOURCE", None)],  # mmap's MAP_NORESERVE and the other POSIX calls
            extra_compile_args=["-std=c11"],
        )
    ],
    cmdclass={"build_ext": BuildExtension, "build_py": BuildPackage},
)
