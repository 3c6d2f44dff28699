"""The exceptions of the package.

``Error`` is the base of every fault that is not a file's; files raise ``OSError`` (and
its kin, ``FileNotFoundError`` and so on), as ``open()`` does. ``FormatError`` (also a
``ValueError``) says that an image holds a value that cannot be, ``TruncatedError`` (a
``FormatError``) that it ends inside a field or a record. Both carry the archive's words
(``str(e)``, for instance ``"the data ends inside the bytes of stream 'ab' (at byte
15)"``), the offset of the field at fault (``e.offset``, counted from the start of the
image, or None) and the class-library layer's result code (``e.code``).
"""

from ._sorvel import Error, FormatError, TruncatedError

__all__ = ["Error", "FormatError", "TruncatedError"]
