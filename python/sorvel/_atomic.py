"""Saving a file the way the program does: a new file beside the old one, made durable
and then renamed over it, so that a failure at any point leaves the old file as it was
and nothing beside it."""

from __future__ import annotations

import os
import stat
import tempfile
from typing import Callable, Union

# Keeps the temporary name within the usual 255-byte limit for a name.
_MAX_BASE_IN_TEMP_NAME = 200


def _resolve(target: str) -> str:
    # A symbolic link stays: the file it points to is replaced. A dangling link is
    # replaced by the file itself.
    if os.path.islink(target) and os.path.exists(target):
        return os.path.realpath(target)
    return target


def replace_atomically(path: Union[str, "os.PathLike[str]"], write: Callable[[str], None]) -> None:
    """Calls ``write(temporary_path)`` to fill a temporary file in *path*'s folder, with
    *path*'s permissions (or a new file's under the umask), then fsyncs it, renames it
    over *path* and fsyncs the folder."""
    target = _resolve(os.fspath(path))
    folder = os.path.dirname(target) or "."
    base = os.path.basename(target)[:_MAX_BASE_IN_TEMP_NAME]
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    handle, temporary = tempfile.mkstemp(prefix="." + base + ".sorvel-", dir=folder)
    try:
        if st is not None:
            os.fchmod(handle, stat.S_IMODE(st.st_mode))
            if st.st_uid != os.geteuid() or st.st_gid != os.getegid():
                # Keeping the owner matters when root saves a user's file; for others
                # only the content counts.
                try:
                    os.fchown(handle, st.st_uid, st.st_gid)
                except OSError:
                    pass
        else:
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(handle, 0o666 & ~mask)
        write(temporary)
        os.fsync(handle)
        os.close(handle)
        handle = -1
        os.replace(temporary, target)
    except BaseException:
        if handle >= 0:
            os.close(handle)
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    folder_handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder_handle)
    finally:
        os.close(folder_handle)
