"""The exceptions of the package.

``Error`` is the base of every fault that the built-in ``open()`` would not raise; files raise
``OSError`` (and its kin, ``FileNotFoundError``, ``IsADirectoryError`` and so on), as
``open()`` does, with the path as the user gave it as ``filename``. ``FormatError``
(also a ``ValueError``) says that an image holds a value that cannot be,
``TruncatedError`` (a ``FormatError``) that it ends inside a field or a record; every
fault of a load is one of the two, whatever bytes the names hold. Both carry the
archive's words as the program prints them (``str(e)``, for instance ``"the data ends
inside the bytes of stream 'lat\\xe9' (at byte 17)"``, after the file's path for a
file: names and paths escaped by the program's rule), the offset of the field at fault
(``e.offset``, counted from the start of the image, or None), the class-library layer's
result code (``e.code``), the stream's name as bytes and as str (``e.raw_name`` and
``e.name``, None before a name was read; a name of more than 64 bytes by its first 64,
as the words show it) and the path as the user gave it (``e.filename``, None for an
image's bytes).

What the store files of every host refuse has classes of its own, each also the
``OSError`` that fits where one does:

- ``NotAStoreFileError``: a device, a named pipe or a socket where a store file was
  named (``"/dev/null: not a store file: it is a device"``); it is left as it is, and a
  pipe is never waited on. ``e.filename`` is the path. (A folder raises
  ``IsADirectoryError``.)
- ``LockedError`` (a ``BlockingIOError``): another host held the file's lock for longer
  than the wait.
- ``RefusedError`` (a ``PermissionError``): a file that may not be written, one with
  several names (hard links) without ``split_links``, or a symbolic link that another
  user made in a sticky folder that everyone may write to (``/tmp``), which the system
  would not follow either.
"""

from ._sorvel import Error, FormatError, LockedError, NotAStoreFileError, RefusedError, TruncatedError

__all__ = ["Error", "FormatError", "LockedError", "NotAStoreFileError", "RefusedError", "TruncatedError"]
