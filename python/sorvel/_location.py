"""Where the sorvel module is: as the program finds it.

An explicit path wins; then the environment variable ``SORVEL_MODULE``; then, for a
package that pip built against an installed SDK, the module of that SDK, whose path the
build recorded in ``sorvel/_sdk.py``; then the installed layout beside this package: the
package lies in ``lib/python3/dist-packages/sorvel/`` and the module in
``lib/sorvel/sorvel.so`` of the same prefix (the build tree has the same layout).
"""

from __future__ import annotations

import importlib
import os
from typing import Optional, Union

MODULE_VARIABLE = "SORVEL_MODULE"

# From the package's folder to the module, in the installed layout.
_MODULE_BESIDE_PACKAGE = os.path.join("..", "..", "..", "sorvel", "sorvel.so")

PathLike = Union[str, "os.PathLike[str]"]


def module_beside_package() -> str:
    """The module's path in the installed layout, relative to this package."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _MODULE_BESIDE_PACKAGE))


def module_of_sdk() -> Optional[str]:
    """The module of the SDK that pip built the package against, or None for a package
    that CMake built or installed (which records none)."""
    try:
        recorded = importlib.import_module(f"{__package__}._sdk")
    except ModuleNotFoundError:
        return None
    return str(recorded.MODULE)


def find_module(path: Optional[PathLike] = None) -> str:
    """The path of the module to load: *path* when given and not empty, else
    ``$SORVEL_MODULE`` when set and not empty, else the module of the SDK pip built the
    package against, else the installed layout's."""
    if path is not None:
        text = os.fspath(path)
        if text:
            return text
    variable = os.environ.get(MODULE_VARIABLE, "")
    if variable:
        return variable
    return module_of_sdk() or module_beside_package()
