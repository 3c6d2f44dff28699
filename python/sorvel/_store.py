"""Stores and streams: the Pythonic shape of the module's slots.

A ``Store`` is one store of the module's factory; a ``Stream`` names one of its streams
and keeps a position of its own. Everything goes through the slots of ``sorvel_c.h``
and the archives of ``archive_c.h``; what the slots do not give (the names, the sizes)
is read from the store's image, saved into memory for that, with the layer's record
reader. Nothing is remembered that the store could change: every listing reads the
image anew.
"""

from __future__ import annotations

import os
import threading
from typing import Iterator, List, NamedTuple, Optional, Union

from . import _sorvel
from ._atomic import replace_atomically
from ._location import PathLike, find_module

Name = Union[str, bytes, bytearray, memoryview]
Text = Union[str, bytes, bytearray, memoryview]
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]

#: The largest stream a store can save: the image records sizes as signed 32-bit numbers.
MAX_STREAM_SIZE: int = _sorvel.MAX_STREAM_SIZE


def _text_of(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


class Module(_sorvel.Module):
    """The sorvel module, loaded, with its store factory.

    ``Module(path)`` loads the module at *path*; without a path, from
    ``$SORVEL_MODULE``, else from the installed layout beside the package. The module
    stays loaded while this object or any store made through it lives.
    """

    __slots__ = ()

    def __init__(self, path: Optional[PathLike] = None) -> None:
        super().__init__(find_module(path))

    path: str
    live_stores: int
    stores_made: int


_default_lock = threading.Lock()
_default: Optional[Module] = None


def default_module() -> Module:
    """The module that stores use when given none, loaded once on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Module()
        return _default


class Record(NamedTuple):
    """One record of a store's image: a stream as it would be saved."""

    name: str  #: the name as str (bytes that are not UTF-8 as surrogates)
    raw_name: bytes  #: the name's bytes, as the image holds them
    version: int
    size: int  #: the whole buffer's bytes
    offset: int  #: where the record starts in the image
    data_offset: int  #: where its bytes start


class Stream(_sorvel.Stream):
    """A stream of a store, with a position of its own.

    Made by ``store.create(name)`` or ``store.select(name)``. Reads and writes work at
    the position and move it; they first make the stream the store's current one again
    when another stream was used since (selecting it and reading forward to the
    position). Values are the slots' own: ``u8``, ``u16``, ``u32``, ``i32`` and ``u64``
    in their little-endian image; texts and strings as their bytes and a 0 byte; counted
    texts as a u32 length and the bytes. Reads never fail: past the end of the buffer
    they give zeros, as the slots do.
    """

    __slots__ = ()

    name: str
    raw_name: bytes
    store: "Store"
    version: int
    size: int

    def __repr__(self) -> str:
        return f"<sorvel.Stream {self.name!r}>"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, _sorvel.Stream):
            return NotImplemented
        return self.store is other.store and self.raw_name == other.raw_name

    def __hash__(self) -> int:
        return hash((id(self.store), self.raw_name))


_sorvel._set_stream_type(Stream)


class Store(_sorvel.Store):
    """A store of named, versioned streams, made by the module's factory.

    ``Store()`` is a new, empty store of the default module (``Store(module)`` of
    another). It is given back to the factory by ``close()``, at the end of a ``with``
    block, or when it is garbage collected; afterwards every call on it or on its
    streams raises ``ValueError``.
    """

    __slots__ = ()

    def __new__(cls, module: Optional[Module] = None) -> "Store":
        return super().__new__(cls, module if module is not None else default_module())

    modified: bool
    closed: bool
    module: Optional[Module]

    # ---- Context manager ----

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return "<sorvel.Store (closed)>"
        return f"<sorvel.Store at {id(self):#x}>"

    # ---- Streams by name ----

    def create(self, name: Name) -> Stream:  # type: ignore[override]
        """The stream *name*, created when missing, now current at position 0."""
        return super().create(name)  # type: ignore[no-any-return]

    def select(self, name: Name) -> Stream:  # type: ignore[override]
        """The stream *name*, now current at position 0; ``KeyError`` when missing."""
        return super().select(name)  # type: ignore[no-any-return]

    def __getitem__(self, name: Name) -> Stream:
        return self.select(name)

    def __delitem__(self, name: Name) -> None:
        self.remove(name)

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, (str, bytes, bytearray, memoryview)):
            return False
        return bool(self._has(name))

    def get(self, name: Name) -> Optional[Stream]:
        """The stream *name* as ``select`` gives it, or None when there is none."""
        try:
            return self.select(name)
        except KeyError:
            return None

    # ---- Listing, from the image ----

    def records(self) -> List[Record]:
        """Every stream as the image records it, in the directory's order."""
        return [
            Record(_text_of(raw), raw, version, size, offset, data_offset)
            for raw, version, size, offset, data_offset in self._records()
        ]

    def raw_names(self) -> List[bytes]:
        """The names' bytes, in the directory's order."""
        return [record[0] for record in self._records()]

    def names(self) -> List[str]:
        """The names, in the directory's order (bytes that are not UTF-8 as surrogates,
        so that each name selects its stream)."""
        return [_text_of(record[0]) for record in self._records()]

    def __iter__(self) -> Iterator[str]:
        return iter(self.names())

    def __len__(self) -> int:
        return len(self._records())

    def streams(self) -> Iterator[Stream]:
        """Each stream, selected in turn, in the directory's order."""
        for name in self.raw_names():
            yield self.select(name)

    # ---- Images ----

    def save(self, path: PathLike) -> None:
        """Saves the image into the file at *path*, atomically: into a temporary file
        beside it, flushed to disk and renamed over it. Clears ``modified``."""
        replace_atomically(path, self._save_file)

    def load(self, source: Source) -> None:
        """Merges the image in *source* (a path, or bytes) into the store: each record
        replaces the stream of its name; other streams stay. No stream is current
        afterwards and ``modified`` is cleared. On a fault the records read before it
        stay."""
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._load_bytes(source)
        else:
            self._load_file(os.fspath(source))

    def to_bytes(self) -> bytes:  # type: ignore[override]
        """The store's image. Clears ``modified``."""
        return super().to_bytes()  # type: ignore[no-any-return]


def load(source: Source, module: Optional[Module] = None) -> Store:
    """A new store holding the image in *source*: a path, or the image's bytes."""
    store = Store(module)
    try:
        store.load(source)
    except BaseException:
        store.close()
        raise
    return store
