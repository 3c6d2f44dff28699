#!/usr/bin/python3
"""Benchmarks of the Python package against plain-Python baselines, and of the bindings
it could have been built on.

    PYTHONPATH=build/release/lib/python3/dist-packages /usr/bin/python3 python/bench/bench_sorvel.py [--quick]

Each row times an operation of the package and its baseline in alternate rounds, 5
repetitions (1 with --quick), with the process's CPU clock for per-value calls and the
wall clock for bulk and file work; the table gives the medians per operation and the
median of the repetitions' ratios (below 1: the package is faster), beside the target.

Per-value calls are measured against ``struct.pack_into`` into a ``bytearray`` (reads:
``struct.unpack_from``), the loop overhead included on both sides; the targets: at most
twice that. The bindings rows call the slot WriteDWordA through the module's table from
ctypes and from cffi (ABI mode) directly, with no cursor tracking around the call:
the least that a package on either could cost per value.

Bulk rows use 64 MiB: ``write(bytes)`` against extending a ``bytearray``, ``read(n)``
against slicing one into bytes, ``bytes(stream)`` against ``bytes(bytearray)``, and
``save``/``load`` against the same steps with plain file calls (a temporary file, write,
fsync, rename, fsync of the folder; open and read), in SORVEL_BENCH_TMPFS (default
/dev/shm). Targets: within 1.5 times.

Scale rows: the loop that updates every stream of a store (``st = s[k];
st.write_u32(7); st.seek(0); st.read()``) at 16 times as many streams against itself
at 1,000 (target: at most 20 times the time, that is, linear), and beside a dict of
``bytearray``; ``len(store)`` of 1,000,000 streams after the first call, against
``len()`` of a dict of as many (target: at most 1 ms, the time itself).
"""

from __future__ import annotations

import ctypes
import os
import statistics
import struct
import sys
import tempfile
import time
from typing import Callable, List, Optional, Tuple

import sorvel

MIB = 1 << 20
OVID_REGISTRY, OVID_SORVELFAC = 102, 345


# ---- Bindings other than the package's own ----


class CtypesHost:
    """The module loaded and called from ctypes: an application object and a registry
    made of ctypes callbacks, LoadApp, the factory, and a store's table of slots."""

    def __init__(self, path: str) -> None:
        self.library = ctypes.CDLL(path, mode=os.RTLD_LOCAL | os.RTLD_NOW)
        vp = ctypes.c_void_p
        query = ctypes.CFUNCTYPE(vp, vp, ctypes.c_int32)
        addref = ctypes.CFUNCTYPE(ctypes.c_int32, vp)
        register = ctypes.CFUNCTYPE(ctypes.c_int32, vp, ctypes.c_int32, vp)
        self.registered: dict = {}
        self.registry_table = (vp * 3)()
        self.registry = (vp * 1)()
        self.app_table = (vp * 2)()
        self.app = (vp * 1)()
        self.callbacks = [
            query(lambda this, n: ctypes.addressof(self.registry) if n == OVID_REGISTRY else None),
            addref(lambda this: 1),
            register(lambda this, n, obj: self.registered.__setitem__(n, obj) or 1),
            query(lambda this, n: ctypes.addressof(self.registry) if n == OVID_REGISTRY else None),
        ]
        for i, callback in enumerate(self.callbacks[:3]):
            self.registry_table[i] = ctypes.cast(callback, vp)
        self.registry[0] = ctypes.addressof(self.registry_table)
        self.app_table[0] = ctypes.cast(self.callbacks[3], vp)
        self.app_table[1] = ctypes.cast(self.callbacks[1], vp)
        self.app[0] = ctypes.addressof(self.app_table)
        load_app = ctypes.CFUNCTYPE(ctypes.c_int32, vp)(("LoadApp", self.library))
        assert load_app(ctypes.addressof(self.app)) == 1
        factory = self.registered[OVID_SORVELFAC]
        factory_table = ctypes.cast(ctypes.cast(factory, ctypes.POINTER(vp))[0], ctypes.POINTER(vp))
        create = ctypes.CFUNCTYPE(vp, vp)(factory_table[2])
        self.destroy = ctypes.CFUNCTYPE(ctypes.c_int32, vp, vp)(factory_table[3])
        self.factory = factory
        self.store = create(factory)
        table = ctypes.cast(ctypes.cast(self.store, ctypes.POINTER(vp))[0], ctypes.POINTER(vp))
        select = ctypes.CFUNCTYPE(ctypes.c_int32, vp, ctypes.c_char_p)(table[3])
        select(self.store, b"s")
        self.write_dword = ctypes.CFUNCTYPE(vp, vp, ctypes.c_uint32)(table[25])
        self.read_dword = ctypes.CFUNCTYPE(vp, vp, ctypes.POINTER(ctypes.c_uint32))(table[14])
        self.rewind = lambda: select(self.store, b"s")

    def close(self) -> None:
        self.destroy(self.factory, self.store)


CFFI_DECLARATIONS = """
typedef struct { void* lpVtbl; } OVUnknownC;
typedef void* (*QueryFn)(void*, int32_t);
typedef int32_t (*AddRefFn)(void*);
typedef int32_t (*RegisterFn)(void*, int32_t, void*);
typedef struct { QueryFn QueryInterface; AddRefFn AddRef; } AppTable;
typedef struct { QueryFn QueryInterface; AddRefFn AddRef; RegisterFn Register; } RegistryTable;
typedef struct { void* slots[4]; } FactoryTable;
typedef struct { void* slots[34]; } StoreTable;
int32_t LoadApp(void*);
"""


class CffiHost:
    """The same host from cffi's ABI mode."""

    def __init__(self, path: str) -> None:
        import cffi

        self.ffi = ffi = cffi.FFI()
        ffi.cdef(CFFI_DECLARATIONS)
        self.library = ffi.dlopen(path)
        self.registered: dict = {}

        @ffi.callback("void*(void*, int32_t)")
        def query(this, n):  # type: ignore[no-untyped-def]
            return self.registry if n == OVID_REGISTRY else ffi.NULL

        @ffi.callback("int32_t(void*)")
        def addref(this):  # type: ignore[no-untyped-def]
            return 1

        @ffi.callback("int32_t(void*, int32_t, void*)")
        def register(this, n, obj):  # type: ignore[no-untyped-def]
            self.registered[n] = obj
            return 1

        self.callbacks = (query, addref, register)
        self.registry_table = ffi.new("RegistryTable*", (query, addref, register))
        self.registry = ffi.new("OVUnknownC*", (self.registry_table,))
        self.app_table = ffi.new("AppTable*", (query, addref))
        self.app = ffi.new("OVUnknownC*", (self.app_table,))
        assert self.library.LoadApp(self.app) == 1
        factory = self.registered[OVID_SORVELFAC]
        factory_table = ffi.cast("FactoryTable*", ffi.cast("OVUnknownC*", factory).lpVtbl)
        self.destroy = ffi.cast("int32_t(*)(void*, void*)", factory_table.slots[3])
        self.factory = factory
        self.store = ffi.cast("void*(*)(void*)", factory_table.slots[2])(factory)
        table = ffi.cast("StoreTable*", ffi.cast("OVUnknownC*", self.store).lpVtbl)
        select = ffi.cast("int32_t(*)(void*, char*)", table.slots[3])
        select(self.store, b"s")
        self.write_dword = ffi.cast("void*(*)(void*, uint32_t)", table.slots[25])
        self.read_dword = ffi.cast("void*(*)(void*, uint32_t*)", table.slots[14])
        self.rewind = lambda: select(self.store, b"s")

    def close(self) -> None:
        self.destroy(self.factory, self.store)


# ---- Timing ----


def timed(function: Callable[[], object], clock: Callable[[], float]) -> float:
    start = clock()
    function()
    return clock() - start


class Row:
    """A row's target is a ratio to the baseline, or with *limit* the package's own time
    per operation in seconds."""

    def __init__(self, name: str, target: Optional[float], per: int, unit: str, limit: Optional[float] = None) -> None:
        self.name, self.target, self.per, self.unit, self.limit = name, target, per, unit, limit
        self.ours: List[float] = []
        self.base: List[float] = []

    def ratio(self) -> float:
        return statistics.median(o / b for o, b in zip(self.ours, self.base))

    def missed(self) -> bool:
        if self.limit is not None:
            return statistics.median(self.ours) / self.per > self.limit
        return self.target is not None and self.ratio() > self.target

    def line(self) -> str:
        scale = {"ns": 1e9, "us": 1e6}.get(self.unit, 1e3)
        ours = statistics.median(self.ours) / self.per * scale
        base = statistics.median(self.base) / self.per * scale
        ratio = self.ratio()
        verdict = "" if self.target is None and self.limit is None else ("MISSED" if self.missed() else "met")
        target = "" if self.target is None else f"<= {self.target:g}"
        if self.limit is not None:
            target = f"<= {self.limit * scale:g} {self.unit}"
        return f"{self.name:<44} {ours:>10.1f} {base:>10.1f} {self.unit:<3} {ratio:>6.2f}  {target:<6} {verdict}"


def compare(row: Row, ours: Callable[[], object], base: Callable[[], object], repetitions: int, clock: Callable[[], float]) -> Row:
    ours()  # warm both once
    base()
    for _ in range(repetitions):
        row.base.append(timed(base, clock))
        row.ours.append(timed(ours, clock))
    return row


def per_value_rows(count: int, repetitions: int, module_path: str) -> List[Row]:
    rows: List[Row] = []
    cpu = time.process_time
    buffer = bytearray(4 * count + 16)
    pack_into, unpack_from = struct.pack_into, struct.unpack_from
    numbers = range(count)

    def pack_baseline() -> None:
        for i in numbers:
            pack_into("<I", buffer, 4 * i, 7)

    def unpack_baseline() -> None:
        for i in numbers:
            unpack_from("<I", buffer, 4 * i)

    store = sorvel.Store()
    stream = store.create("s")

    def write_u32() -> None:
        stream.seek(0)
        write = stream.write_u32
        for _ in numbers:
            write(7)

    def read_u32() -> None:
        stream.seek(0)
        read = stream.read_u32
        for _ in numbers:
            read()

    write_u32()  # the buffer grows once, outside the timing
    rows.append(compare(Row("write_u32 (package)", 2.0, count, "ns"), write_u32, pack_baseline, repetitions, cpu))
    rows.append(compare(Row("read_u32 (package)", 2.0, count, "ns"), read_u32, unpack_baseline, repetitions, cpu))

    def write_u8() -> None:
        stream.seek(0)
        write = stream.write_u8
        for _ in numbers:
            write(7)

    def pack_u8() -> None:
        for i in numbers:
            pack_into("<B", buffer, i, 7)

    rows.append(compare(Row("write_u8 (package)", 2.0, count, "ns"), write_u8, pack_u8, repetitions, cpu))
    store.close()

    hosts: List[Tuple[str, object]] = [("ctypes", CtypesHost)]
    try:
        import cffi  # noqa: F401

        hosts.append(("cffi ABI", CffiHost))
    except ImportError:
        print("(cffi is not installed: python3-cffi; its rows are left out)")
    for label, make in hosts:
        host = make(module_path)  # type: ignore[operator]
        handle, write_dword, read_dword = host.store, host.write_dword, host.read_dword  # type: ignore[attr-defined]
        for _ in numbers:
            write_dword(handle, 7)
        if label == "ctypes":
            value = ctypes.c_uint32()
            out = ctypes.byref(value)
        else:
            out = host.ffi.new("uint32_t*")  # type: ignore[attr-defined]

        def ctypes_write() -> None:
            host.rewind()  # type: ignore[attr-defined]
            for _ in numbers:
                write_dword(handle, 7)

        def ctypes_read() -> None:
            host.rewind()  # type: ignore[attr-defined]
            for _ in numbers:
                read_dword(handle, out)

        rows.append(compare(Row(f"WriteDWordA from {label} (bare call)", None, count, "ns"), ctypes_write, pack_baseline, repetitions, cpu))
        rows.append(compare(Row(f"ReadDWordA from {label} (bare call)", None, count, "ns"), ctypes_read, unpack_baseline, repetitions, cpu))
        host.close()  # type: ignore[attr-defined]
    return rows


def bulk_rows(size: int, repetitions: int, folder: str) -> List[Row]:
    rows: List[Row] = []
    wall = time.perf_counter
    data = bytes(range(256)) * (size // 256)
    chunk = 64 * 1024
    pieces = [data[i : i + chunk] for i in range(0, size, chunk)]

    def write_whole() -> None:
        with sorvel.Store() as store:
            store.create("s").write(data)

    def bytearray_whole() -> None:
        buffer = bytearray()
        buffer += data

    rows.append(compare(Row(f"write({size // MIB} MiB) into a new stream", 1.5, 1, "ms"), write_whole, bytearray_whole, repetitions, wall))

    def write_pieces() -> None:
        with sorvel.Store() as store:
            write = store.create("s").write
            for piece in pieces:
                write(piece)

    def bytearray_pieces() -> None:
        buffer = bytearray()
        for piece in pieces:
            buffer += piece

    rows.append(compare(Row(f"write(64 KiB) x {len(pieces)} into a new stream", 1.5, 1, "ms"), write_pieces, bytearray_pieces, repetitions, wall))

    store = sorvel.Store()
    stream = store.create("s")
    stream.write(data)
    source = bytearray(data)
    view = memoryview(source)

    def read_whole() -> None:
        stream.seek(0)
        stream.read(size)

    def slice_whole() -> None:
        bytes(view[0:size])

    rows.append(compare(Row(f"read({size // MIB} MiB)", 1.5, 1, "ms"), read_whole, slice_whole, repetitions, wall))

    def read_pieces() -> None:
        stream.seek(0)
        read = stream.read
        for _ in range(size // chunk):
            read(chunk)

    def slice_pieces() -> None:
        for i in range(0, size, chunk):
            bytes(view[i : i + chunk])

    rows.append(compare(Row(f"read(64 KiB) x {len(pieces)}", 1.5, 1, "ms"), read_pieces, slice_pieces, repetitions, wall))

    whole = bytearray(len(stream))  # the stream's whole buffer is a little larger than data

    def bytes_known() -> None:
        bytes(stream)

    def bytes_of_bytearray() -> None:
        bytes(whole)

    bytes(stream)
    rows.append(compare(Row("bytes(stream), its size known", 1.5, 1, "ms"), bytes_known, bytes_of_bytearray, repetitions, wall))

    def bytes_after_write() -> None:
        stream.seek(0)
        stream.write_u8(0)
        # A new stream object after a write: its size is the one the write left.
        bytes(store.select("s"))

    def bytes_of_bytearray_after_write() -> None:
        whole[0] = 0
        bytes(whole)

    rows.append(compare(Row("bytes(stream) right after a change", 1.5, 1, "ms"), bytes_after_write, bytes_of_bytearray_after_write, repetitions, wall))

    image = store.to_bytes()
    store_path = os.path.join(folder, "bench.sv")
    plain_path = os.path.join(folder, "plain.bin")

    def save() -> None:
        store.save(store_path)

    def plain_save() -> None:
        handle, temporary = tempfile.mkstemp(prefix=".plain.bin.", dir=folder)
        os.write(handle, image)
        os.fsync(handle)
        os.close(handle)
        os.replace(temporary, plain_path)
        folder_handle = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(folder_handle)
        os.close(folder_handle)

    rows.append(compare(Row(f"store.save ({size // MIB} MiB)", 1.5, 1, "ms"), save, plain_save, repetitions, wall))

    def load() -> None:
        sorvel.load(store_path).close()

    def plain_load() -> None:
        with open(plain_path, "rb") as f:
            f.read()

    rows.append(compare(Row(f"sorvel.load ({size // MIB} MiB)", 1.5, 1, "ms"), load, plain_load, repetitions, wall))

    def to_bytes() -> None:
        store.to_bytes()

    def copy_bytes() -> None:
        bytes(source)

    rows.append(compare(Row(f"store.to_bytes ({size // MIB} MiB)", None, 1, "ms"), to_bytes, copy_bytes, repetitions, wall))
    for path in (store_path, plain_path):
        os.unlink(path)
    store.close()
    return rows


def update_every_stream(count: int) -> Tuple[sorvel.Store, Callable[[], object], Callable[[], object]]:
    """A store of *count* streams, the loop over every one of them (write at the position,
    back to 0, read the rest), and the same loop over a dict of bytearrays."""
    names = [f"stream{i:07d}" for i in range(count)]
    pack = struct.Struct("<I").pack
    s = sorvel.Store()
    for k in names:
        s.create(k)
    d = {k: bytearray(64) for k in names}

    def ours() -> None:
        for k in names:
            st = s[k]
            st.write_u32(7)
            st.seek(0)
            st.read()

    def plain() -> None:
        for k in names:
            buffer = d[k]
            buffer[0:4] = pack(7)
            bytes(buffer)

    return s, ours, plain


def scale_rows(quick: bool, repetitions: int) -> List[Row]:
    rows: List[Row] = []
    wall = time.perf_counter
    small, large = 1_000, 16_000
    store_small, ours_small, _ = update_every_stream(small)
    store_large, ours_large, plain_large = update_every_stream(large)
    rows.append(compare(Row(f"update every stream, {large:,} against {small:,}", 20.0, 1, "ms"), ours_large, ours_small, repetitions, wall))
    rows.append(compare(Row(f"update every stream, {large:,} (dict)", None, 1, "ms"), ours_large, plain_large, repetitions, wall))
    store_small.close()
    store_large.close()

    count = 100_000 if quick else 1_000_000
    store = sorvel.Store()
    for i in range(count):
        store.create(f"s{i:07d}")
    plain = {f"s{i:07d}": None for i in range(count)}
    calls = 100

    def store_length() -> None:
        for _ in range(calls):
            len(store)

    def dict_length() -> None:
        for _ in range(calls):
            len(plain)

    rows.append(compare(Row(f"len(store) of {count:,} streams", None, calls, "us", limit=1e-3), store_length, dict_length, repetitions, wall))
    store.close()
    return rows


def main() -> int:
    quick = "--quick" in sys.argv[1:]
    repetitions = 1 if quick else 5
    count = 20_000 if quick else 1_000_000
    size = 4 * MIB if quick else 64 * MIB
    folder = os.environ.get("SORVEL_BENCH_TMPFS", "/dev/shm")
    module = sorvel.default_module()
    print(f"module {module.path}, package {os.path.dirname(sorvel.__file__)}")
    print(f"{count} values per round, {size // MIB} MiB bulk, {repetitions} repetitions, files in {folder}")
    print(f"{'':<44} {'package':>10} {'baseline':>10}     {'ratio':>6}  target")
    rows = per_value_rows(count, repetitions, module.path) + bulk_rows(size, repetitions, folder) + scale_rows(quick, repetitions)
    for row in rows:
        print(row.line())
    missed = [row.name for row in rows if row.missed()]
    print("targets missed: " + (", ".join(missed) if missed else "none"))
    return 1 if missed and "--strict" in sys.argv[1:] else 0


if __name__ == "__main__":
    sys.exit(main())
