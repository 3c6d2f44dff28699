"""The slots' main paths through the package: typed values, texts, bytes, the cursor,
versions, the modified flag, names, transfers, and what a closed store does."""

from __future__ import annotations

import struct

import pytest

import sorvel

# (write, read, value, image): each typed call and the bytes it leaves in the stream.
VALUES = [
    ("write_u8", "read_u8", 0, b"\x00"),
    ("write_u8", "read_u8", 255, b"\xff"),
    ("write_u16", "read_u16", 0xBEEF, b"\xef\xbe"),
    ("write_u32", "read_u32", 0xFFFFFFFF, b"\xff\xff\xff\xff"),
    ("write_u32", "read_u32", 3, b"\x03\x00\x00\x00"),
    ("write_i32", "read_i32", -1, b"\xff\xff\xff\xff"),
    ("write_i32", "read_i32", -(2**31), b"\x00\x00\x00\x80"),
    ("write_u64", "read_u64", 2**64 - 1, b"\xff" * 8),
    ("write_u64", "read_u64", 0x0102030405060708, bytes(range(8, 0, -1))),
    ("write_text", "read_text", "héllo", "héllo".encode() + b"\x00"),
    ("write_text", "read_text", "", b"\x00"),
    ("write_string", "read_string", "string", b"string\x00"),
    ("write_counted", "read_counted", "abc", b"\x03\x00\x00\x00abc"),
    ("write_counted", "read_counted", "", b"\x00\x00\x00\x00"),
]


def test_typed_values_are_their_little_endian_image_and_read_back(store: sorvel.Store) -> None:
    stream = store.create("values")
    for write, _, value, _ in VALUES:
        getattr(stream, write)(value)
    image = b"".join(image for *_, image in VALUES)
    assert stream.tell() == len(image)
    assert bytes(stream)[: len(image)] == image
    # Growth clears the buffer's unwritten rest.
    assert bytes(stream)[len(image) :] == bytes(len(stream) - len(image))
    stream.seek(0)
    assert [getattr(stream, read)() for _, read, _, _ in VALUES] == [v for _, _, v, _ in VALUES]


@pytest.mark.parametrize(
    "write, value, error",
    [
        ("write_u8", 256, OverflowError),
        ("write_u8", -1, OverflowError),
        ("write_u16", 65536, OverflowError),
        ("write_u32", 2**32, OverflowError),
        ("write_i32", 2**31, OverflowError),
        ("write_i32", -(2**31) - 1, OverflowError),
        ("write_u64", 2**64, OverflowError),
        ("write_u32", "3", TypeError),
        ("write_u32", 3.0, TypeError),
        ("write_text", "a\x00b", ValueError),
        ("write_counted", b"\x00", ValueError),
        ("write_string", 7, TypeError),
    ],
)
def test_a_value_that_does_not_fit_raises_and_writes_nothing(
    store: sorvel.Store, write: str, value: object, error: type
) -> None:
    stream = store.create("s")
    stream.write_u8(1)
    store.to_bytes()
    with pytest.raises(error):
        getattr(stream, write)(value)
    assert stream.tell() == 1
    assert not store.modified
    assert bytes(stream) == b"\x01" + bytes(63)


def test_reads_past_the_end_give_zeros_and_stop_at_the_end(store: sorvel.Store) -> None:
    stream = store.create("s")  # a fresh stream: 64 cleared bytes
    stream.seek(60)
    stream.write(b"\x01\x02\x03")
    stream.seek(60)
    assert stream.read_u64() == 0x030201  # 4 bytes there, the rest zeros
    assert stream.tell() == 64
    assert stream.read(10) == bytes(10)
    assert (stream.read_text(), stream.read_counted(), stream.read_u32()) == ("", "", 0)
    assert stream.tell() == 64
    stream.seek(61)
    assert stream.read_text(encoding=None) == b"\x02\x03" and stream.tell() == 64
    # A text with no 0 byte before the end ends there. A write from the very end by at
    # least the capacity grows the buffer to exactly its end.
    full = store.create("full")
    full.seek(64)
    full.write(b"x" * 64)
    assert len(full) == 128
    full.seek(120)
    assert full.read_text() == "x" * 8 and full.tell() == 128
    # A counted text claiming more than there is gives what there is.
    stream.seek(0)
    stream.write_u32(1000)
    stream.write(b"xyz")
    stream.seek(0)
    assert stream.read_counted(encoding=None) == b"xyz" + bytes(53) + b"\x01\x02\x03\x00"
    assert stream.tell() == 64


def test_a_read_too_large_for_memory_says_how_much_it_needed(store: sorvel.Store) -> None:
    stream = store.create("s")
    stream.seek(8)
    # More than any address space holds: the allocation fails on every machine.
    with pytest.raises(MemoryError, match=f"^read\\(\\): cannot hold {2**62} bytes in memory$"):
        stream.read(2**62)
    assert stream.tell() == 8 and stream.read(4) == bytes(4)


def test_each_stream_object_keeps_its_own_position(store: sorvel.Store) -> None:
    a = store.create("a")
    b = store.create("b")
    a.write_u32(1)
    b.write_u32(2)
    a.write_u32(3)  # a is made current again at its position 4
    other_b = store["b"]  # a second object of b, at 0
    assert other_b.read_u32() == 2
    b.write_u32(4)
    assert (a.tell(), b.tell(), other_b.tell()) == (8, 8, 4)
    assert bytes(a)[:8] == struct.pack("<II", 1, 3)
    assert other_b.read_u32() == 4
    assert a == store["a"] and a != b and len({a, store["a"], b}) == 2


def test_streams_are_equal_by_store_and_name(module: sorvel.Module, store: sorvel.Store) -> None:
    a = store.create("a")
    with sorvel.Store(module) as other:
        elsewhere = other.create("a")
        assert a != elsewhere and not (a == elsewhere) and len({a, elsewhere}) == 2
    assert a != "a" and not (a == b"a")
    with pytest.raises(TypeError):
        a < store["a"]  # type: ignore[operator]
    assert type(a) is sorvel.Stream and repr(store.create("\xe9 b")) == "<sorvel.Stream '\xe9 b'>"


def test_bulk_bytes_and_the_cursor(store: sorvel.Store) -> None:
    stream = store.create("bulk")
    data = bytes(range(256)) * 8192  # 2 MiB: past the size from which the GIL is let go
    assert stream.write(data) == len(data)
    assert stream.write(memoryview(b"tail")) == 4
    size = len(stream)
    assert size >= len(data) + 4 and stream.size == size
    assert stream.seek(0) == 0
    assert stream.read(5) == data[:5]
    target = bytearray(7)
    assert stream.readinto(target) == 7 and bytes(target) == data[5:12]
    assert stream.seek(-4, 1) == 8
    assert stream.read() == (data + b"tail")[8:] + bytes(size - len(data) - 4)
    assert stream.tell() == size
    assert stream.seek(-4, 2) == size - 4
    assert stream.seek(size + 100) == size  # the cursor never passes the end
    whole = bytes(stream)
    assert whole[: len(data) + 4] == data + b"tail" and len(whole) == size
    with pytest.raises(ValueError):
        stream.seek(-1)
    with pytest.raises(ValueError):
        stream.seek(0, 3)


def test_versions_only_rise(store: sorvel.Store) -> None:
    stream = store.create("v")
    assert stream.version == 1
    stream.version = 7
    store.to_bytes()
    stream.version = 7  # its own value: allowed, and marks the store modified
    assert store.modified
    with pytest.raises(ValueError, match="only rise"):
        stream.version = 6
    with pytest.raises(OverflowError):
        stream.version = 2**31
    assert stream.version == 7
    other = store.create("w")
    other.write_u32(9)
    assert stream.version == 7 and other.version == 1
    assert other.tell() == 4  # asking a version moves no cursor


@pytest.mark.parametrize(
    "operation, modified",
    [
        (lambda s: s.create("new"), True),
        (lambda s: s.create("old"), False),
        (lambda s: s.select("old"), False),
        (lambda s: s.select("old").read_u64(), False),
        (lambda s: s.select("old").write_u8(0), True),
        (lambda s: s.select("old").write(b""), True),
        (lambda s: setattr(s.select("old"), "version", 1), True),
        (lambda s: s.remove("old"), True),
        (lambda s: s.clear(), True),
        (lambda s: (len(s), list(s), s.records(), bytes(s["old"])), False),
        (lambda s: "old" in s and "missing" not in s, False),
    ],
)
def test_what_marks_the_store_modified(store: sorvel.Store, operation, modified: bool) -> None:
    store.create("old").write_u32(5)
    store.to_bytes()
    assert not store.modified
    operation(store)
    assert store.modified is modified


def test_names_are_str_or_bytes(store: sorvel.Store) -> None:
    store.create("ünï")
    store.create(b"\xff\xferaw")
    store.create(bytearray(b"plain"))
    assert sorted(store.raw_names()) == sorted(["ünï".encode(), b"\xff\xferaw", b"plain"])
    for name in store:  # a name that is not UTF-8 comes as surrogates and selects its stream
        assert store[name].raw_name in store.raw_names()
    assert "\udcff\udcferaw" in store and b"plain" in store and "ünï".encode() in store
    assert store.select(b"\xc3\xbcn\xc3\xaf").name == "ünï"
    assert 3 not in store
    with pytest.raises(ValueError, match="0 byte"):
        store.create("a\x00b")
    with pytest.raises(TypeError):
        store.create(3)  # type: ignore[arg-type]
    with pytest.raises(KeyError):
        store["missing"]
    with pytest.raises(KeyError):
        store.remove("missing")
    assert store.get("missing") is None


def test_listing_changes_nothing_a_host_can_observe(store: sorvel.Store) -> None:
    a = store.create("a")
    a.write(b"12345")
    b = store.create("b")
    b.write_u32(7)
    a.write_u8(0x36)  # a current again, its cursor at 6, the store modified
    order = store.raw_names()
    for listing in (len, list, sorvel.Store.records, lambda s: s["b"].size, lambda s: bytes(b)):
        listing(store)
        assert store.modified
        assert store.raw_names() == order
    # The cursor of the current stream is where it was: the next write continues there.
    a.write_u8(0x37)
    assert bytes(a)[:7] == b"1234567" and a.tell() == 7
    # Listing a store that is not modified leaves it so.
    store.to_bytes()
    assert len(store) == 2 and not store.modified
    # And one with no current stream: some stream is selected to set the flag again,
    # then none is current, and the directory keeps its shape.
    for i in range(20):
        store.create(f"n{i}")
    store.remove("n19")  # the current stream goes: none is current
    order = store.raw_names()
    assert store.modified and store.raw_names() == order and len(store) == 21
    a.seek(0)
    assert a.read(7) == b"1234567"
    # An empty modified store stays empty and modified.
    store.clear()
    assert (len(store), store.modified, len(store)) == (0, True, 0)


def test_listing_tells_large_streams_and_long_names(store: sorvel.Store) -> None:
    # A listing leaves out the bytes of large streams and keeps every name, also one
    # longer than those streams' bytes are.
    long_name = "n" * 70_000
    store.create("big").write(b"\x02" * 200_000)
    store.create(long_name).write(b"xyz")
    store.create("after").write(b"\x01" * 100_000)
    sizes = {record.name: record.size for record in store.records()}
    # A new stream holds 64 bytes; a write that does not fit in twice that adds its size.
    assert sizes == {"big": 200_064, long_name: 64, "after": 100_064}
    assert bytes(store["after"]) == b"\x01" * 100_000 + bytes(64)
    assert bytes(store[long_name])[:4] == b"xyz\x00"
    big = store["big"]
    big.seek(0, 2)
    big.write(b"\x03")  # grows the buffer to twice its size
    assert bytes(store.select("big")) == b"\x02" * 200_000 + bytes(64) + b"\x03" + bytes(200_063)


def test_a_removed_stream_is_gone_for_its_objects(store: sorvel.Store) -> None:
    stream = store.create("s")
    stream.write(b"0123456789")
    store.create("t")
    store.remove("s")
    for use in (lambda: stream.read_u8(), lambda: stream.version, lambda: len(stream), lambda: stream.write_u8(1)):
        with pytest.raises(KeyError):
            use()
    # A stream made again under the name is the one the object names, at its position
    # as far as the new buffer reaches.
    store.create("s").write(b"ab")
    assert stream.tell() == 10 and stream.read(2) == bytes(2)
    stream.seek(0)
    assert stream.read(2) == b"ab"


def test_transfers_follow_the_version_rule(module: sorvel.Module) -> None:
    with sorvel.Store(module) as source, sorvel.Store(module) as target:
        for name, version, data in [("old", 1, b"source-old"), ("new", 5, b"source-new"), ("only", 2, b"x")]:
            stream = source.create(name)
            stream.version = version
            stream.write(data)
        for name, version, data in [("old", 3, b"target-old"), ("new", 4, b"target-new"), ("mine", 1, b"m")]:
            stream = target.create(name)
            stream.version = version
            stream.write(data)
        target.merge_from(source)
        carried = {r.name: (r.version, bytes(target[r.name])[:10]) for r in target.records()}
        assert carried == {
            "old": (3, b"target-old"),  # the receiver's version is higher: kept
            "new": (5, b"source-new"),
            "only": (2, b"x" + bytes(9)),
            "mine": (1, b"m" + bytes(9)),
        }
        assert target.modified
        with sorvel.Store(module) as copy:
            source.copy_to(copy)
            assert {r.name: r.version for r in copy.records()} == {"old": 1, "new": 5, "only": 2}
            assert bytes(copy["new"]) == bytes(source["new"])
            copy.assign(target)
            assert sorted(copy) == sorted(target) and bytes(copy["mine"]) == bytes(target["mine"])
            before = copy.to_bytes()
            copy.assign(copy)  # onto itself: nothing happens
            copy.merge_from(copy)  # with itself: the same bytes
            assert copy.to_bytes() == before


def test_a_closed_store_and_its_streams_raise(module: sorvel.Module) -> None:
    live = module.live_stores
    with sorvel.Store(module) as store:
        stream = store.create("s")
        other = sorvel.Store(module)
        assert module.live_stores == live + 2
    assert store.closed and module.live_stores == live + 1
    for use in [
        lambda: store.create("s"),
        lambda: store["s"],
        lambda: len(store),
        lambda: store.modified,
        lambda: store.to_bytes(),
        lambda: store.merge_from(other),
        lambda: other.merge_from(store),
        lambda: stream.read_u32(),
        lambda: stream.write_u32(1),
        lambda: stream.version,
        lambda: bytes(stream),
        lambda: stream.tell(),
    ]:
        with pytest.raises(ValueError, match="given back"):
            use()
    store.close()  # twice: nothing
    del other
    assert module.live_stores == live


@pytest.mark.parametrize("foreign", [None, 1, "store", object()])
def test_foreign_objects_are_refused(store: sorvel.Store, foreign: object) -> None:
    for transfer in (store.merge_from, store.copy_to, store.assign):
        with pytest.raises(TypeError):
            transfer(foreign)  # type: ignore[arg-type]


def test_stream_objects_come_from_their_store() -> None:
    with pytest.raises(TypeError):
        sorvel.Stream()
    with pytest.raises(TypeError):
        sorvel.Store(module="not a module")  # type: ignore[arg-type]


def one_stream_image(name: bytes, data: bytes) -> bytes:
    """A store image of one stream, at version 1, holding exactly *data*."""
    return struct.pack("<iB", 1, len(name)) + name + struct.pack("<ii", 1, len(data)) + data


@pytest.mark.parametrize(
    "between",
    [
        lambda old: None,
        lambda old: old.tell(),
        lambda old: len(old),
        lambda old: old.read(0),
        lambda old: bytes(old),
        lambda old: pytest.raises(ValueError, old.seek, -10, 2),
    ],
)
def test_a_position_moves_only_by_its_own_calls(store: sorvel.Store, between) -> None:
    old = store.create("n")
    old.write(b"0123456789")
    store.load(one_stream_image(b"n", b"x"))  # n is now 1 byte long, under old
    between(old)
    assert old.tell() == 1  # it works at the end of the shorter stream
    store["n"].write(b"ABCDE")  # the stream grows to 6 bytes
    # old kept its position, 10, and works at the end before it.
    assert old.tell() == 6
    old.write_u16(0xFFFF)
    assert bytes(store["n"]) == b"ABCDE\x00\xff\xff" + bytes(len(store["n"]) - 8)
    assert old.tell() == 8


def test_a_seek_far_past_the_end_stops_there_at_once(store: sorvel.Store) -> None:
    fresh = store.create("fresh")
    assert fresh.seek(2**50) == 64 and fresh.tell() == 64
    assert fresh.seek(2**50, 1) == 64 and fresh.seek(2**60, 2) == 64
    store.load(one_stream_image(b"loaded", b"abc"))  # sizes known from the image again
    loaded = store["loaded"]
    assert loaded.seek(2**50) == 3 and loaded.read() == b""
    assert fresh.seek(2**50) == 64 and len(store) == 2


@pytest.mark.parametrize(
    "at, count, error",
    [
        # A new stream holds 64 bytes; a write that does not fit in twice that grows the
        # buffer by its own size, wherever it starts: 64 + count would pass 2^31 - 1.
        (0, 2**31 - 1, ValueError),
        (0, 2**31 - 64, ValueError),
        (10, 2**31 - 64, ValueError),
        # Past 2^31 - 1 at the end of the write itself.
        (0, 2**31, OverflowError),
        (64, 2**31 - 64, OverflowError),
    ],
)
def test_a_write_whose_growth_no_image_can_record_is_refused(
    store: sorvel.Store, at: int, count: int, error: type
) -> None:
    import mmap

    stream = store.create("s")
    stream.write(b"head")
    stream.seek(at)
    image = store.to_bytes()
    # Untouched pages: the write is refused before its bytes are read.
    with mmap.mmap(-1, count) as data, pytest.raises(error, match="2147483647"):
        stream.write(data)
    assert stream.tell() == at and len(stream) == 64 and len(store) == 1
    assert store.to_bytes() == image  # saveable, and as it was
