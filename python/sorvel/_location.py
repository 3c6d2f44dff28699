"""Where the sorvel module is: as the program finds it.

An explicit path wins; then the environment variable ``SORVEL_MODULE``; then the
installed layout beside this package: the package lies in
``lib/python3/dist-packages/sorvel/`` and the module in ``lib/sorvel/sorvel.so`` of the
same prefix (the build tree has the same layout).
"""

from __future__ import annotations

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


def find_module(path: Optional[PathLike] = None) -> str:
    """The path of the module to load: *path* when given and not empty, else
    ``$SORVEL_MODULE`` when set and not empty, else the installed layout's."""
    if path is not None:
        text = os.fspath(path)
        if text:
            return text
    variable = os.environ.get(MODULE_VARIABLE, "")
    if variable:
        return variable
    return module_beside_package()
