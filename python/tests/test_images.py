"""Store images from Python: the frozen images of tests/data made again byte for byte by
the same calls the C++ tests make, every frozen image loaded and saved back, the faults
of damaged images with their words and offsets, and files shared with the program."""

from __future__ import annotations

import json
import os
import pathlib
import stat
import struct
import subprocess
import sys
from typing import Callable, Dict, Optional

import pytest

import sorvel


def pattern(n: int, seed: int = 1) -> bytes:
    return bytes((i * 37 + seed) & 0xFF for i in range(n))


def letters(n: int) -> str:
    return "".join(chr(ord("a") + i % 26) for i in range(n))


def scrambled_names() -> list:
    return [(k, "s" + str(10000 + k)[1:]) for k in ((i * 7919 + 13) % 3000 for i in range(3000))]


def many_streams(s: sorvel.Store) -> None:
    for k, name in scrambled_names():
        s.create(name).write_u32(k)


def many_removed(s: sorvel.Store) -> None:
    many_streams(s)
    for i in range(1000):
        s.remove("s" + str(10000 + (i * 3 * 1013 + 1) % 3000)[1:])


def name_forms(s: sorvel.Store) -> None:
    for n in (255, 0, 65534, 1, 70000, 254, 65533):
        s.create(letters(n)).write_u32(n)


def buffers(s: sorvel.Store) -> None:
    s.create("exact-64").write(pattern(64, 3))
    s.create("grown-65").write(pattern(65, 5))
    s.create("grown-128").write(pattern(128, 7))
    big = s.create("grown-big")
    for i in range(12500):
        big.write_u64((i * 0x0101010101010101) & (2**64 - 1))  # as C++ wraps it
    s.create("fresh")


def replaced(s: sorvel.Store) -> None:
    for name in "abcdefg":
        s.create(name).write_string(name)
    s.select("c").version = 2**31 - 1
    s.remove("d")
    d = s.create("d")
    d.write_i32(-4)
    d.version = 5
    s.remove("a")


# The recipes of tests/archive/GoldenImageTest.cpp, as calls from Python.
RECIPES: Dict[str, Callable[[sorvel.Store], None]] = {
    "empty": lambda s: None,
    "fresh-ab": lambda s: s.create("ab"),
    "written-10": lambda s: s.create("s").write(pattern(10)),
    "name-0": lambda s: s.create(""),
    "name-254": lambda s: s.create(letters(254)),
    "name-255": lambda s: s.create(letters(255)),
    "name-65534": lambda s: s.create(letters(65534)),
    "many-streams": many_streams,
    "many-removed": many_removed,
    "name-forms": name_forms,
    "buffers": buffers,
    "replaced": replaced,
}


@pytest.mark.parametrize("name", sorted(RECIPES))
def test_recipes_make_the_frozen_images(store: sorvel.Store, data_dir: pathlib.Path, name: str) -> None:
    RECIPES[name](store)
    assert store.to_bytes() == (data_dir / f"{name}.sv").read_bytes()


def test_the_byte_example_of_the_format(store: sorvel.Store) -> None:
    store.create("ab")
    expected = struct.pack("<i", 1) + b"\x02ab" + struct.pack("<ii", 1, 64) + bytes(64)
    assert store.to_bytes() == expected and len(expected) == 79
    store.clear()
    assert store.to_bytes() == b"\x00\x00\x00\x00"


def test_every_frozen_image_loads_and_saves_back(module: sorvel.Module, data_dir: pathlib.Path) -> None:
    images = sorted(p for p in data_dir.glob("*.sv") if not p.name.endswith(".resaved.sv"))
    assert images and len(images) == len(list(data_dir.glob("*.shape")))
    for path in images:
        with sorvel.Store(module) as store:
            if path.stem == "merge-qr":  # loaded into a store that holds P and Q
                store.create("P").write(b"p")
                store.create("Q").write(b"old")
            store.load(path)
            assert not store.modified
            resaved = path.with_name(path.stem + ".resaved.sv")
            expected = (resaved if resaved.exists() else path).read_bytes()
            # The listing reads the records of the image the store saves.
            records = store.records()
            assert store.to_bytes() == expected, path.name
            assert [r.offset for r in records][:1] == ([4] if records else [])
            assert sum(len(r.raw_name) + r.size for r in records) <= len(expected)


def test_a_loaded_name_with_a_0_byte_is_listed_whole(module: sorvel.Module, data_dir: pathlib.Path) -> None:
    with sorvel.load(data_dir / "name-nul.sv", module) as store:
        assert sorted(store.raw_names()) == sorted([b"a\x00b", b"\x00z", b"m"])
        # The directory compares names as texts that end at the first 0 byte.
        assert bytes(store.select("a"))[:4] == pattern(4)
        assert store.select("").size == 2


def record(name: bytes, version: int, size: int, data: bytes) -> bytes:
    return bytes([len(name)]) + name + struct.pack("<ii", version, size) + data


# (image, exception, words, offset): the faults of doc/store-format.md.
FAULTS = [
    (b"", sorvel.TruncatedError, "the data ends inside the stream count (at byte 0)", 0),
    (b"\x01\x00", sorvel.TruncatedError, "the data ends inside the stream count (at byte 0)", 0),
    (
        struct.pack("<i", 2) + record(b"ab", 1, 0, b"") + b"\x05ab",
        sorvel.TruncatedError,
        "the data ends inside the name of stream record 2 (at byte 15)",
        15,
    ),
    (
        struct.pack("<i", 1) + b"\x02ab\x01\x00",
        sorvel.TruncatedError,
        "the data ends inside the version of stream 'ab' (at byte 7)",
        7,
    ),
    (
        struct.pack("<i", 1) + record(b"ab", 1, 8, b"abc"),
        sorvel.TruncatedError,
        "the data ends inside the bytes of stream 'ab' (at byte 15)",
        15,
    ),
    (
        struct.pack("<i", 1) + record(b"ab", 1, -5, b""),
        sorvel.FormatError,
        "negative size -5 of stream 'ab' (at byte 11)",
        11,
    ),
    (
        struct.pack("<i", 1) + b"\xff\xfe\xff",
        sorvel.FormatError,
        "undefined string length marker 0xFF 0xFFFE (at byte 4)",
        4,
    ),
]


@pytest.mark.parametrize("image, error, words, offset", FAULTS)
def test_damaged_images_raise_with_words_and_offset(
    module: sorvel.Module, image: bytes, error: type, words: str, offset: int
) -> None:
    live = module.live_stores
    with pytest.raises(error) as raised:
        sorvel.load(image, module)
    assert type(raised.value) is error and isinstance(raised.value, ValueError)
    assert str(raised.value) == words
    assert raised.value.offset == offset
    assert module.live_stores == live  # the store that load made was given back


def latin1(text: str) -> bytes:
    return text.encode("latin-1")


# (image, exception, words, offset, raw name): faults inside records whose names are not
# plain ASCII, as the program prints them: Latin-1 names from an 8-bit host, and names
# with bytes that the program's rule escapes (controls, C1 and bidirectional controls,
# the backslash and the quote) or shows as they are (UTF-8).
NAMED_FAULTS = [
    pytest.param(struct.pack("<i", 1) + b"\x01\xe9\x01\x00", sorvel.TruncatedError,
                 r"the data ends inside the version of stream '\xe9' (at byte 6)", 6, b"\xe9", id="version"),
    pytest.param(struct.pack("<i", 1) + b"\x04lat\xe9" + struct.pack("<i", 1) + b"\x05", sorvel.TruncatedError,
                 r"the data ends inside the size of stream 'lat\xe9' (at byte 13)", 13, latin1("laté"), id="size"),
    pytest.param(struct.pack("<i", 1) + record(latin1("laté"), 1, 5, b"ab"), sorvel.TruncatedError,
                 r"the data ends inside the bytes of stream 'lat\xe9' (at byte 17)", 17, latin1("laté"), id="bytes"),
    pytest.param(struct.pack("<i", 1) + record(latin1("laté"), 1, -5, b""), sorvel.FormatError,
                 r"negative size -5 of stream 'lat\xe9' (at byte 13)", 13, latin1("laté"), id="negative-size"),
    pytest.param(struct.pack("<i", 2) + record(latin1("Ä"), 1, 0, b"") + b"\x09ab", sorvel.TruncatedError,
                 "the data ends inside the name of stream record 2 (at byte 14)", 14, None, id="name"),
    pytest.param(struct.pack("<i", 1) + record("ünï".encode(), 1, 3, b""), sorvel.TruncatedError,
                 "the data ends inside the bytes of stream 'ünï' (at byte 18)", 18, "ünï".encode(), id="utf-8"),
    pytest.param(struct.pack("<i", 1) + record("a\u202eb\u2066\u200f".encode(), 1, 1, b""), sorvel.TruncatedError,
                 r"the data ends inside the bytes of stream 'a\xe2\x80\xaeb\xe2\x81\xa6\xe2\x80\x8f' (at byte 24)",
                 24, "a\u202eb\u2066\u200f".encode(), id="bidirectional"),
    pytest.param(struct.pack("<i", 1) + record(b"\xc2\x85\\'\n\x7f", 1, 1, b""), sorvel.TruncatedError,
                 r"the data ends inside the bytes of stream '\xc2\x85\x5c\x27\x0a\x7f' (at byte 19)",
                 19, b"\xc2\x85\\'\n\x7f", id="controls"),
    # A long name is shown by its first 64 bytes, a cut UTF-8 character escaped.
    pytest.param(struct.pack("<i", 1) + record(b"\xe9" * 63 + "é".encode() + b"z", 1, 1, b""), sorvel.TruncatedError,
                 r"the data ends inside the bytes of stream '" + r"\xe9" * 63 + r"\xc3...' (at byte 79)",
                 79, b"\xe9" * 63 + b"\xc3", id="long"),
]


@pytest.mark.parametrize("image, error, words, offset, raw_name", NAMED_FAULTS)
def test_faults_name_the_stream_as_the_program_does(
    module: sorvel.Module, image: bytes, error: type, words: str, offset: int, raw_name: Optional[bytes]
) -> None:
    with pytest.raises(sorvel.Error) as raised:
        sorvel.load(image, module)
    fault = raised.value
    assert type(fault) is error
    assert (str(fault), fault.offset, fault.raw_name, fault.filename) == (words, offset, raw_name, None)
    assert fault.name == (None if raw_name is None else raw_name.decode("utf-8", "surrogateescape"))


@pytest.mark.parametrize("image, error, words, offset, raw_name", NAMED_FAULTS)
def test_a_files_fault_is_worded_as_the_program_words_it(
    program: str, tmp_path: pathlib.Path, image: bytes, error: type, words: str, offset: int, raw_name: Optional[bytes]
) -> None:
    # The path is escaped by the same rule as the names: Latin-1 and a bidirectional control.
    path = tmp_path / os.fsdecode(b"lat\xe9\xe2\x80\xae.sv")
    path.write_bytes(image)
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    checked = subprocess.run([program, "check", str(path)], capture_output=True, env=environment)
    assert checked.returncode != 0
    with pytest.raises(error) as raised:
        sorvel.load(path)
    shown = str(tmp_path).replace("\\", r"\x5c") + r"/lat\xe9\xe2\x80\xae.sv"
    assert str(raised.value) == f"{shown}: {words}" == checked.stdout.decode().rstrip("\n")
    assert (raised.value.offset, raised.value.raw_name, raised.value.filename) == (offset, raw_name, str(path))


def test_every_listed_name_selects_its_stream_again(module: sorvel.Module, data_dir: pathlib.Path) -> None:
    # Names with a 0 byte select as the text before it, as the directory compares names.
    image = (data_dir / "name-nul.sv").read_bytes()
    with sorvel.load(image, module) as store:
        data = {r.raw_name: image[r.data_offset : r.data_offset + r.size] for r in store.records()}
        assert b"a\x00b" in data and b"\x00z" in data
        for name, raw in zip(store.names(), store.raw_names()):
            for given in (name, raw, bytearray(raw), memoryview(raw)):
                assert given in store
                assert bytes(store[given]) == data[raw]
        assert [bytes(stream) for stream in store.streams()] == [data[raw] for raw in store.raw_names()]
        assert store["a\x00b"] == store["a"] == store[b"a\x00other"]
        assert store["a\x00b"].raw_name == b"a"  # the name the module compares
        assert "a\x00zz" in store and "b\x00a" not in store
        with pytest.raises(KeyError):
            store["b\x00a"]
        with pytest.raises(ValueError, match="0 byte"):
            store.create("a\x00b")  # made as "a", it would be saved as "a"
        assert bytes(store["a"]) == data[b"a\x00b"]  # the refusal changed nothing
        del store[b"a\x00b"]
        assert "a" not in store and sorted(store.raw_names()) == [b"\x00z", b"m"]
        store.remove("\x00z")
        assert store.raw_names() == [b"m"]


def test_a_fault_keeps_the_records_before_it(store: sorvel.Store) -> None:
    image = struct.pack("<i", 3) + record(b"x", 4, 2, b"ok") + record(b"y", 1, 9, b"short")
    with pytest.raises(sorvel.TruncatedError):
        store.load(image)
    assert store.raw_names() == [b"x"] and store["x"].version == 4
    assert store.modified  # it matches neither its last save nor the image


def test_files_raise_oserror(store: sorvel.Store, tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError) as raised:
        sorvel.load(tmp_path / "missing.sv")
    assert raised.value.filename == str(tmp_path / "missing.sv")
    with pytest.raises(FileNotFoundError):
        store.save(tmp_path / "no-folder" / "x.sv")
    with pytest.raises(IsADirectoryError):
        sorvel.load(tmp_path)
    assert os.listdir(tmp_path) == []


def test_save_is_atomic_and_keeps_the_file(store: sorvel.Store, tmp_path: pathlib.Path) -> None:
    target = tmp_path / "data.sv"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "link.sv"
    link.symlink_to(target.name)
    store.create("s").write_u32(1)
    store.save(link)
    assert link.is_symlink() and target.read_bytes() == store.to_bytes()
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["data.sv", "link.sv"]
    assert not store.modified


def test_a_failed_save_leaves_the_old_file(tmp_path: pathlib.Path) -> None:
    # A file size limit makes the archive's write fail half-way, in a process of its own.
    target = tmp_path / "data.sv"
    target.write_bytes(b"old content")
    script = f"""
import resource, signal, sorvel
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
store = sorvel.Store()
store.create("big").write(bytes(300000))
try:
    store.save({str(target)!r})
except OSError as e:
    print(type(e).__name__, e.errno, store.modified)
    print(e)
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    kind, words = result.stdout.splitlines()
    assert kind.split() == ["OSError", "27", "True"]  # EFBIG
    # The path given, never the temporary file that the write failed in.
    assert words == f"[Errno 27] not saved: File too large; the file is unchanged: {str(target)!r}"
    assert target.read_bytes() == b"old content"
    assert os.listdir(tmp_path) == ["data.sv"]


def run(program: str, *args: str) -> str:
    # The program of a sanitizer build carries its own run time: none preloaded for it.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run([program, *args], capture_output=True, text=True, env=environment)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_the_program_reads_what_python_saves_and_back(
    module: sorvel.Module, program: str, tmp_path: pathlib.Path
) -> None:
    path = tmp_path / "shared.sv"
    with sorvel.Store(module) as store:
        greeting = store.create("greeting")
        greeting.write_counted("hello from Python")
        greeting.write_u32(42)
        greeting.write_i32(-7)
        greeting.write_text("bye")
        store.create("blob").write(pattern(1000))
        store.select("blob").version = 3
        store.save(path)
        records = store.records()
    assert run(program, "read", str(path), "greeting", "counted", "u32", "i32", "text") == (
        "hello from Python\n42\n-7\nbye\n"
    )
    listing = json.loads(run(program, "ls", "--json", str(path)))
    assert [(s["name"], s["version"], s["size"], s["offset"]) for s in listing["streams"]] == [
        (r.name, r.version, r.size, r.offset) for r in records
    ]
    run(program, "write", str(path), "greeting", "u16:513", "u64:18446744073709551615", "text:from C++")
    content = path.read_bytes()
    run(program, "put", str(path), "readme", str(path))
    with sorvel.load(path, module) as store:
        greeting = store["greeting"]
        assert (greeting.read_u16(), greeting.read_u64(), greeting.read_text()) == (513, 2**64 - 1, "from C++")
        assert len(greeting) == 2 + 8 + 9  # the program's write leaves exactly its values
        blob = bytes(store["blob"])  # the whole buffer: 1000 bytes written into 64 make 1064
        assert store["blob"].version == 3 and blob == pattern(1000) + bytes(64)
        assert bytes(store["readme"]) == content
