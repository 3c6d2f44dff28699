"""sorvel: stores of named, versioned binary streams, from Python.

The package is a host of the sorvel module like the program and the C hosts: it loads
``sorvel.so``, gives ``LoadApp`` an application object and a registry of its own, takes
the store factory, and reaches stores only through the module's slots and the
class-library layer's archives. Quick start::

    import sorvel

    with sorvel.Store() as store:
        config = store.create("config")
        config.write_u32(3)
        config.write_text("on")
        store.save("data.sv")

    with sorvel.load("data.sv") as store:
        config = store["config"]
        print(config.read_u32(), config.read_text(), config.version, len(config))

    with sorvel.open("data.sv", "c") as store:   # locked from the load to the save
        store.create("runs").write_u32(1)

doc/python.md describes the whole interface.
"""

from ._errors import Error, FormatError, LockedError, NotAStoreFileError, RefusedError, TruncatedError
from ._location import MODULE_VARIABLE, find_module
from ._store import (
    DEFAULT_WAIT,
    MAX_STREAM_SIZE,
    Module,
    Record,
    Store,
    Stream,
    default_module,
    load,
    open,
)

__version__ = "1.0.0"

__all__ = [
    "DEFAULT_WAIT",
    "Error",
    "FormatError",
    "LockedError",
    "MAX_STREAM_SIZE",
    "MODULE_VARIABLE",
    "Module",
    "NotAStoreFileError",
    "Record",
    "RefusedError",
    "Store",
    "Stream",
    "TruncatedError",
    "default_module",
    "find_module",
    "load",
    "open",
]
