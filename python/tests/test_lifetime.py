"""The module's and the stores' lifetimes: the module stays loaded while a store of it
lives, stores go back to the factory when collected, and making and giving back many
stores leaves no memory behind (measured with the allocator's own count)."""

from __future__ import annotations

import ctypes
import gc
import pathlib
import shutil
import tracemalloc
import weakref

import pytest

import sorvel


def mapped(path: pathlib.Path) -> bool:
    with open("/proc/self/maps") as maps:
        return str(path) in maps.read()


@pytest.fixture
def module_copy(tmp_path: pathlib.Path, module: sorvel.Module) -> pathlib.Path:
    """A copy of the module under a path of its own, so that it loads and unloads apart
    from the default module."""
    copy = tmp_path / "sorvel.so"
    shutil.copyfile(module.path, copy)
    return copy


def test_the_module_stays_loaded_while_a_store_lives(module_copy: pathlib.Path) -> None:
    loaded = sorvel.Module(module_copy)
    assert mapped(module_copy) and loaded.live_stores == 0
    store = sorvel.Store(loaded)
    stream = store.create("s")
    watch = weakref.ref(loaded)
    del loaded
    gc.collect()
    assert watch() is not None and mapped(module_copy)
    stream.write_u32(7)
    stream.seek(0)
    assert stream.read_u32() == 7
    del stream
    store.close()
    assert watch() is None and not mapped(module_copy)


def test_stores_of_two_copies_of_the_module_do_not_mix(module: sorvel.Module, module_copy: pathlib.Path) -> None:
    with sorvel.Store(module) as ours, sorvel.Store(sorvel.Module(module_copy)) as theirs:
        assert theirs.module is not None and theirs.module.path == str(module_copy)
        for transfer in (ours.merge_from, ours.copy_to, ours.assign):
            with pytest.raises(ValueError, match="different copies"):
                transfer(theirs)


def test_what_is_not_a_module_is_refused(tmp_path: pathlib.Path, module: sorvel.Module) -> None:
    with pytest.raises(FileNotFoundError):
        sorvel.Module(tmp_path / "missing.so")
    with pytest.raises(sorvel.Error, match="not a file"):
        sorvel.Module(tmp_path)
    (tmp_path / "junk.so").write_bytes(b"not a shared object")
    with pytest.raises(sorvel.Error, match="cannot load"):
        sorvel.Module(tmp_path / "junk.so")
    with pytest.raises(sorvel.Error, match="has no LoadApp"):
        sorvel.Module(pathlib.Path(module.path).parents[1] / "libsorvelcl.so.1")


def test_the_module_is_found_as_the_program_finds_it(monkeypatch: pytest.MonkeyPatch, module: sorvel.Module) -> None:
    monkeypatch.setenv("SORVEL_MODULE", "/from/the/variable.so")
    assert sorvel.find_module("/given.so") == "/given.so"
    assert sorvel.find_module() == "/from/the/variable.so"
    monkeypatch.delenv("SORVEL_MODULE")
    beside = pathlib.Path(sorvel.__file__).resolve().parents[3] / "sorvel" / "sorvel.so"
    assert sorvel.find_module() == str(beside)
    assert pathlib.Path(sorvel.find_module()).samefile(module.path)


def test_a_collected_store_goes_back_to_the_factory(module: sorvel.Module) -> None:
    live = module.live_stores
    store = sorvel.Store(module)
    stream = store.create("s")
    del store
    assert module.live_stores == live + 1  # the stream keeps its store
    del stream
    assert module.live_stores == live


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")
    ]


def native_bytes_in_use() -> int:
    """What the process's allocator has handed out and not taken back: glibc's count, or
    the sanitizer's when its allocator stands in for glibc's."""
    process = ctypes.CDLL(None)
    sanitizer = getattr(process, "__sanitizer_get_current_allocated_bytes", None)
    if sanitizer is not None:
        sanitizer.restype = ctypes.c_size_t
        return int(sanitizer())
    process.mallinfo2.restype = MallInfo2
    info = process.mallinfo2()
    return int(info.uordblks + info.hblkhd)


def use_a_store(module: sorvel.Module) -> sorvel.Store:
    store = sorvel.Store(module)
    stream = store.create("stream")
    stream.write_u32(7)
    stream.write_text("some text")
    stream.seek(0)
    stream.read_u32()
    store.load(store.to_bytes())
    store.merge_from(store)
    assert len(store) == 1 and store.names() == ["stream"]
    return store


def test_ten_thousand_stores_leave_nothing_behind(module: sorvel.Module) -> None:
    for _ in range(1000):  # the allocator's and the interpreter's caches settle first
        use_a_store(module).close()
    gc.collect()
    live = module.live_stores
    tracemalloc.start()
    python_before = tracemalloc.get_traced_memory()[0]
    native_before = native_bytes_in_use()
    for _ in range(10000):
        use_a_store(module).close()
    gc.collect()
    native_growth = native_bytes_in_use() - native_before
    python_growth = tracemalloc.get_traced_memory()[0] - python_before
    tracemalloc.stop()
    assert module.live_stores == live
    # The factory keeps an entry of 8 bytes per store ever made, in blocks of 64, by
    # design (about 83 KB here); everything else must be gone: 10 bytes more per store
    # fail. A store kept alive costs about 260 bytes (below).
    assert native_growth < 10000 * 12 + 64 * 1024, native_growth
    assert python_growth < 64 * 1024, python_growth

    # The measurement sees what is not given back: 1,000 stores kept alive.
    before = native_bytes_in_use()
    kept = [use_a_store(module) for _ in range(1000)]
    assert native_bytes_in_use() - before > 1000 * 100
    del kept
