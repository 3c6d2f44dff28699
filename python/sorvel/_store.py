"""Stores and streams: the Pythonic shape of the module's slots.

A ``Store`` is one store of the module's factory; a ``Stream`` names one of its streams
and keeps a position of its own. Everything goes through the slots of ``sorvel_c.h``
and the archives of ``archive_c.h``. What the slots do not give is kept or read: every
stream's size and the count of streams are kept as the package's own calls change them
(by the growth rule of ``sorvel_c.h``), and read from the store's image, saved into
memory with the layer's record reader, only after a load or a transfer; names, versions
and the order of the records are read from the image when they are asked for.

Files are the host library's (``storefile_c.h``), as they are the program's: each load
holds the file's shared lock and each save its exclusive lock for their one step, and
``open()`` holds one from the load to the save, so that the program and the package
never lose each other's updates.
"""

from __future__ import annotations

import os
import threading
from typing import Iterator, List, NamedTuple, Optional, Union

from . import _sorvel
from ._errors import Error
from ._location import PathLike, find_module

Name = Union[str, bytes, bytearray, memoryview]
Text = Union[str, bytes, bytearray, memoryview]
FilePath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview]

#: The largest stream a store can save: the image records sizes as signed 32-bit numbers.
MAX_STREAM_SIZE: int = _sorvel.MAX_STREAM_SIZE

#: How long a load, a save or ``open()`` waits for a file's lock unless told, in seconds:
#: the program's own wait.
DEFAULT_WAIT: int = _sorvel.DEFAULT_WAIT

# The flags of open(), as dbm and shelve take them, and the host library's modes.
_OPEN_MODES = {
    "r": _sorvel.READ,
    "r+": _sorvel.CHANGE,
    "w": _sorvel.CHANGE,
    "c": _sorvel.CREATE,
    "n": _sorvel.CREATE,
}


def _text_of(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def _fspath(path: object, what: str = "a path is str, bytes or os.PathLike") -> Union[str, bytes]:
    """*path* as ``os.fspath`` gives it, with plain words for what is no path."""
    if isinstance(path, (str, bytes)):
        return path
    if not isinstance(path, os.PathLike):
        raise TypeError(f"{what}, not {type(path).__name__}")
    text: Union[str, bytes] = os.fspath(path)
    return text


def _same_file(path: Union[str, bytes], other: Union[str, bytes]) -> bool:
    try:
        return os.path.samefile(path, other)
    except OSError:
        # A file not made yet ("c" or "n" of a missing file) is known by its name alone.
        return os.path.abspath(os.fsencode(path)) == os.path.abspath(os.fsencode(other))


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


#: A stream of a store, with a position of its own: the extension's type itself, which the
#: stores hand out; its documentation, equality and hash are its own.
Stream = _sorvel.Stream


class Store(_sorvel.Store):
    """A store of named, versioned streams, made by the module's factory.

    ``Store()`` is a new, empty store of the default module (``Store(module)`` of
    another). It is given back to the factory by ``close()``, at the end of a ``with``
    block, or when it is garbage collected; afterwards every call on it or on its
    streams raises ``ValueError``. A store that ``open()`` gave holds its file's lock
    until then too.
    """

    # The store file that open() holds for this store, its flag, and whether the file
    # lacks the store's content although the store is not modified ("n").
    __slots__ = ("_file", "_flag", "_unsaved")
    _file: Optional[_sorvel.StoreFile]
    _flag: str
    _unsaved: bool

    def __new__(cls, module: Optional[Module] = None) -> "Store":
        self = super().__new__(cls, module if module is not None else default_module())
        self._file = None
        self._flag = ""
        self._unsaved = False
        return self

    modified: bool
    closed: bool
    module: Optional[Module]

    # ---- Context manager ----

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, exc_type: object, *exc_info: object) -> None:
        # A store of open() is saved when the block ends cleanly and the file lacks
        # something of it; after an exception the file stays as it was.
        try:
            if exc_type is None and self._save_due():
                self._save_opened()
        finally:
            self.close()

    def close(self) -> None:
        """Gives the store back to its factory and, for a store that ``open()`` gave,
        the file's lock, without saving. Closing twice does nothing."""
        super().close()
        file, self._file = self._file, None
        if file is not None:
            file.close()

    def __repr__(self) -> str:
        if self.closed:
            return "<sorvel.Store (closed)>"
        if self._file is not None:
            return f"<sorvel.Store of {self._file.path!r} ({self._flag!r})>"
        return f"<sorvel.Store at {id(self):#x}>"

    # ---- Streams by name ----

    def create(self, name: Name) -> Stream:
        """The stream *name*, created when missing, now current at position 0. A name
        with a 0 byte is refused (``ValueError``): the store would make and save the
        stream under the text before it."""
        return super().create(name)

    def select(self, name: Name) -> Stream:
        """The stream *name*, now current at position 0; ``KeyError`` when missing. A
        name with a 0 byte (an image may hold one) selects as the text before it, as the
        store compares names, and so do ``in``, ``get`` and ``remove``."""
        return super().select(name)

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
        return self._count()

    def streams(self) -> Iterator[Stream]:
        """Each stream, selected in turn, in the directory's order."""
        for name in self.raw_names():
            yield self.select(name)

    # ---- Images ----

    def save(
        self, path: Optional[FilePath] = None, *, wait: int = DEFAULT_WAIT, split_links: bool = False
    ) -> None:
        """Saves the image into the file at *path*, atomically, as the program saves:
        under the file's exclusive lock (waiting up to *wait* seconds for it), into a
        temporary file beside it, flushed to disk and renamed over it, with the file's
        owner and permissions. Clears ``modified``. A file with several names (hard
        links) is refused unless *split_links*.

        A store that ``open()`` gave is saved to its file, keeping the lock, when
        *path* is left out or names that file."""
        if path is None:
            self._save_opened()
            return
        path = _fspath(path)
        if self._file is not None and _same_file(path, self._file.path):
            self._save_opened()
            return
        if self.closed:
            raise ValueError("the store was given back to its factory (closed)")
        mode = _sorvel.CREATE | (_sorvel.SPLIT_LINKS if split_links else 0)
        file = _sorvel.StoreFile(path, mode, wait)
        try:
            file.save(self)
        finally:
            file.close()

    def load(self, source: Source, *, wait: int = DEFAULT_WAIT) -> None:
        """Merges the image in *source* (a path, or the image's bytes) into the store:
        each record replaces the stream of its name; other streams stay. A file is read
        under its shared lock, waiting up to *wait* seconds for it. No stream is current
        afterwards and ``modified`` is cleared. On a fault the records read before it
        stay."""
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._load_bytes(source)
            return
        path = _fspath(source, "a source is a path (str or os.PathLike) or an image's bytes")
        if self._file is not None and self._file.exists and _same_file(path, self._file.path):
            self._file.load(self)
            return
        file = _sorvel.StoreFile(path, _sorvel.READ, wait)
        try:
            file.load(self)
        finally:
            file.close()

    # ---- The file of open() ----

    def _save_due(self) -> bool:
        file = self._file
        return (
            file is not None
            and self._flag != "r"
            and not self.closed
            and (self.modified or self._unsaved or not file.exists)
        )

    def _save_opened(self) -> None:
        if self._file is None:
            raise TypeError("save() needs a path: this store was not opened from a file")
        if self._flag == "r":
            raise Error(f"{self._file.path!r} was opened to read ('r'): nothing was saved")
        self._file.save(self)
        self._unsaved = False

    def to_bytes(self) -> bytes:
        """The store's image. Clears ``modified``."""
        return super().to_bytes()


def load(source: Source, module: Optional[Module] = None, *, wait: int = DEFAULT_WAIT) -> Store:
    """A new store holding the image in *source*: a path, read under its shared lock
    (waiting up to *wait* seconds for it), or the image's bytes."""
    store = Store(module)
    try:
        store.load(source, wait=wait)
    except BaseException:
        store.close()
        raise
    return store


def open(
    path: FilePath,
    flag: str = "r",
    *,
    wait: int = DEFAULT_WAIT,
    module: Optional[Module] = None,
    split_links: bool = False,
) -> Store:
    """The store in the file at *path*, holding the file's lock until the store is
    closed, so that no other host (the program, another process) changes the file
    between this load and the save.

    *flag* is dbm's and shelve's: ``"r"`` an existing file under a shared lock, which
    others may read meanwhile but not change; ``"r+"`` (or ``"w"``) an existing file
    under the exclusive lock; ``"c"`` the same, or a new file when there is none;
    ``"n"`` a new, empty store whatever the file holds. The lock is waited for up to
    *wait* seconds; ``LockedError`` when it is not had by then.

    Use it in a ``with`` block: when the block ends without an exception, a store of
    ``"r+"``, ``"c"`` or ``"n"`` is saved to the file (through the held lock, which is
    never given up between the load and the save) if it was modified or the file does
    not hold it yet (no file, or ``"n"``); after an exception nothing is saved and the
    file stays as it was. ``store.save()`` saves to the file meanwhile, keeping the
    lock. ``close()`` gives the lock back without saving, so that a ``close()`` that an
    error reaches never writes half a change. A store of ``"r"`` is never saved to its
    file: ``save()`` to it raises ``sorvel.Error``.
    """
    try:
        mode = _OPEN_MODES[flag]
    except (KeyError, TypeError):
        raise ValueError(f"flag is 'r', 'r+', 'w', 'c' or 'n', not {flag!r}") from None
    if split_links and mode != _sorvel.READ:
        mode |= _sorvel.SPLIT_LINKS
    path = _fspath(path)
    store = Store(module)
    try:
        file = _sorvel.StoreFile(path, mode, wait)
        try:
            if flag != "n" and file.exists:
                file.load(store)
        except BaseException:
            file.close()
            raise
    except BaseException:
        store.close()
        raise
    store._file, store._flag, store._unsaved = file, flag, flag == "n"
    return store
