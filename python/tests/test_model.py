"""Two stores driven side by side with a plain Python model of them: streams made,
selected and removed, typed writes and reads through several stream objects, versions,
saving and loading, merges, copies and assignments, streams replaced under live stream
objects, queries between the steps and calls that fail. Any difference in a value read,
a cursor, a version, a buffer, a name or the modified flag fails.

The model holds what the store's contract says: a fresh stream is 64 cleared bytes at
version 1; a write grows the buffer to twice its size when that leaves room after it,
else to exactly its end (a write that fills the free room exactly still grows); reads
stop at the end, giving zeros; a transfer carries a stream when the receiver's version
is not higher. A stream object's position is moved by its own reads, writes and seeks
alone; while its stream is shorter than that position (replaced under it), it works at
the stream's end. A query (tell, len, bytes, read(0), the version) and a call that
raises move nothing."""

from __future__ import annotations

import struct
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import hypothesis.strategies as st
from hypothesis import settings
from hypothesis.stateful import Bundle, RuleBasedStateMachine, invariant, precondition, rule

import sorvel

NAMES = ["a", "b", "ü", b"\xff"]
FORMATS = {"u8": "<B", "u16": "<H", "u32": "<I", "i32": "<i", "u64": "<Q"}
RANGES = {"u8": (0, 2**8 - 1), "u16": (0, 2**16 - 1), "u32": (0, 2**32 - 1), "i32": (-(2**31), 2**31 - 1), "u64": (0, 2**64 - 1)}


def raw(name: object) -> bytes:
    return name.encode() if isinstance(name, str) else name  # type: ignore[return-value]


@dataclass
class ModelStream:
    version: int = 1
    buffer: bytearray = field(default_factory=lambda: bytearray(64))


@dataclass
class ModelStore:
    streams: Dict[bytes, ModelStream] = field(default_factory=dict)
    modified: bool = False


@dataclass
class Handle:
    """A stream object and the position the model gives it."""

    store: int  # which of the two stores
    generation: int  # the store's generation when the object was made
    name: bytes
    stream: sorvel.Stream
    position: int = 0  # where its own calls left it, perhaps past a shorter stream's end


def write(s: ModelStream, position: int, data: bytes) -> int:
    capacity = len(s.buffer)
    if not len(data) < capacity - position:
        grown = 2 * capacity if len(data) < 2 * capacity - position else capacity + len(data)
        s.buffer.extend(bytes(grown - capacity))
    s.buffer[position : position + len(data)] = data
    return position + len(data)


def read(s: ModelStream, position: int, count: int) -> Tuple[bytes, int]:
    got = bytes(s.buffer[position : position + count])
    return got + bytes(count - len(got)), position + len(got)


def image_of(name: bytes, version: int, data: bytes) -> bytes:
    """A store image of one stream holding exactly *data*."""
    return struct.pack("<iB", 1, len(name)) + name + struct.pack("<ii", version, len(data)) + data


class StoresAgainstModel(RuleBasedStateMachine):
    handles = Bundle("handles")

    def __init__(self) -> None:
        super().__init__()
        self.stores = [sorvel.Store(), sorvel.Store()]
        self.models = [ModelStore(), ModelStore()]
        self.generations = [0, 0]

    def teardown(self) -> None:
        for s in self.stores:
            s.close()

    # ---- Streams by name ----

    def handle(self, i: int, name: object, stream: sorvel.Stream) -> Handle:
        return Handle(i, self.generations[i], raw(name), stream)

    @rule(target=handles, i=st.integers(0, 1), name=st.sampled_from(NAMES))
    def create(self, i: int, name: object) -> Handle:
        model = self.models[i]
        if raw(name) not in model.streams:
            model.streams[raw(name)] = ModelStream()
            model.modified = True
        return self.handle(i, name, self.stores[i].create(name))

    @precondition(lambda self: any(m.streams for m in self.models))
    @rule(target=handles, i=st.integers(0, 1), name=st.sampled_from(NAMES))
    def select(self, i: int, name: object) -> Handle:
        if raw(name) in self.models[i].streams:
            return self.handle(i, name, self.stores[i].select(name))
        assert name not in self.stores[i]
        try:
            self.stores[i].select(name)
        except KeyError:
            pass
        else:
            raise AssertionError(f"{name!r} was selected but is not there")
        return self.create(i, name)

    @rule(i=st.integers(0, 1), name=st.sampled_from(NAMES))
    def remove(self, i: int, name: object) -> None:
        model = self.models[i]
        if raw(name) in model.streams:
            del model.streams[raw(name)]
            model.modified = True
            self.stores[i].remove(name)
        else:
            try:
                self.stores[i].remove(name)
            except KeyError:
                return
            raise AssertionError(f"{name!r} was removed but was not there")

    @rule(h=handles)
    def remake(self, h: Handle) -> None:
        """The stream of a stream object removed and made again: the object names the new,
        shorter stream, and its position stops at the new end."""
        if h.generation == self.generations[h.store] and h.name in self.models[h.store].streams:
            self.stores[h.store].remove(h.name)
            self.stores[h.store].create(h.name)
            self.models[h.store].streams[h.name] = ModelStream()
            self.models[h.store].modified = True

    @rule(i=st.integers(0, 1))
    def clear(self, i: int) -> None:
        self.stores[i].clear()
        self.models[i].streams.clear()
        self.models[i].modified = True

    # ---- Through a stream object ----

    def live(self, h: Handle) -> Optional[ModelStream]:
        """The model's stream of h, with h's position as far as the buffer reaches; None
        when h's store was given back or its stream is gone (checked to raise)."""
        if h.generation != self.generations[h.store]:
            try:
                h.stream.tell()
            except ValueError:
                return None
            raise AssertionError("a stream of a store given back still works")
        s = self.models[h.store].streams.get(h.name)
        if s is None:
            try:
                h.stream.tell()
            except KeyError:
                return None
            raise AssertionError("a stream that was removed still works")
        return s

    @staticmethod
    def at(h: Handle, s: ModelStream) -> int:
        """Where h's next read or write works: its position, or the end before it."""
        return min(h.position, len(s.buffer))

    @rule(h=handles, kind=st.sampled_from(sorted(FORMATS)), data=st.data())
    def write_value(self, h: Handle, kind: str, data: st.DataObject) -> None:
        s = self.live(h)
        if s is None:
            return
        value = data.draw(st.integers(*RANGES[kind]))
        getattr(h.stream, "write_" + kind)(value)
        h.position = write(s, self.at(h, s), struct.pack(FORMATS[kind], value))
        self.models[h.store].modified = True

    @rule(h=handles, kind=st.sampled_from(sorted(FORMATS)))
    def read_value(self, h: Handle, kind: str) -> None:
        s = self.live(h)
        if s is None:
            return
        got, h.position = read(s, self.at(h, s), struct.calcsize(FORMATS[kind]))
        assert getattr(h.stream, "read_" + kind)() == struct.unpack(FORMATS[kind], got)[0]

    @rule(h=handles, text=st.binary(max_size=12).filter(lambda b: b"\x00" not in b), counted=st.booleans())
    def write_text(self, h: Handle, text: bytes, counted: bool) -> None:
        s = self.live(h)
        if s is None:
            return
        if counted:
            h.stream.write_counted(text)
            # Two writes: the length, then the characters (which grow a full buffer even
            # when there are none).
            h.position = write(s, write(s, self.at(h, s), struct.pack("<I", len(text))), text)
        else:
            h.stream.write_text(text)
            h.position = write(s, self.at(h, s), text + b"\x00")
        self.models[h.store].modified = True

    @rule(h=handles, counted=st.booleans())
    def read_text(self, h: Handle, counted: bool) -> None:
        s = self.live(h)
        if s is None:
            return
        h.position = self.at(h, s)
        rest = bytes(s.buffer[h.position :])
        if counted:
            length, h.position = read(s, h.position, 4)
            expected = bytes(s.buffer[h.position : h.position + struct.unpack("<I", length)[0]])
            h.position += len(expected)
            assert h.stream.read_counted(encoding=None) == expected
        else:
            end = rest.find(b"\x00")
            expected = rest if end < 0 else rest[:end]
            h.position += len(rest) if end < 0 else end + 1
            assert h.stream.read_text(encoding=None) == expected

    @rule(h=handles, data=st.binary(max_size=150))
    def write_bytes(self, h: Handle, data: bytes) -> None:
        s = self.live(h)
        if s is None:
            return
        assert h.stream.write(data) == len(data)
        h.position = write(s, self.at(h, s), data)
        self.models[h.store].modified = True

    @rule(h=handles, count=st.integers(0, 150))
    def read_bytes(self, h: Handle, count: int) -> None:
        s = self.live(h)
        if s is None:
            return
        if count == 0:  # reads nothing, and moves nothing
            assert h.stream.read(0) == b""
            return
        expected, h.position = read(s, self.at(h, s), count)
        assert h.stream.read(count) == expected

    @rule(h=handles, offset=st.integers(-300, 300), whence=st.integers(0, 2))
    def seek(self, h: Handle, offset: int, whence: int) -> None:
        s = self.live(h)
        if s is None:
            return
        target = offset + (0, self.at(h, s), len(s.buffer))[whence]
        if target < 0:
            try:
                h.stream.seek(offset, whence)
            except ValueError:
                return
            raise AssertionError(f"seek({offset}, {whence}) went before 0")
        h.position = min(target, len(s.buffer))
        assert h.stream.seek(offset, whence) == h.position

    @rule(h=handles)
    def tell_and_size(self, h: Handle) -> None:
        s = self.live(h)
        if s is None:
            return
        at = self.at(h, s)
        assert (h.stream.tell(), len(h.stream), bytes(h.stream)) == (at, len(s.buffer), bytes(s.buffer))
        assert (h.stream.size, h.stream.version, h.stream.read(0), h.stream.tell()) == (len(s.buffer), s.version, b"", at)
        store = self.stores[h.store]
        assert len(store) == len(self.models[h.store].streams) and h.name in store

    @rule(
        h=handles,
        call=st.sampled_from(
            [
                lambda x: x.seek(-1),
                lambda x: x.seek(-(len(x) + 1), 2),
                lambda x: x.seek(-(x.tell() + 1), 1),
                lambda x: x.seek(0, 3),
                lambda x: x.write_u8(256),
                lambda x: x.write_u32(-1),
                lambda x: x.write_text("a\x00b"),
                lambda x: x.write(7),
            ]
        ),
    )
    def failed_call(self, h: Handle, call) -> None:  # type: ignore[no-untyped-def]
        """A call that raises leaves the stream and the object's position as they were."""
        if self.live(h) is None:
            return
        try:
            call(h.stream)
        except (ValueError, OverflowError, TypeError):
            return
        raise AssertionError("the call did not raise")

    @rule(h=handles, raise_by=st.integers(-2, 3))
    def set_version(self, h: Handle, raise_by: int) -> None:
        s = self.live(h)
        if s is None:
            return
        assert h.stream.version == s.version
        if raise_by < 0:
            try:
                h.stream.version = s.version + raise_by
            except ValueError:
                return
            raise AssertionError("a version went down")
        h.stream.version = s.version + raise_by
        s.version += raise_by
        self.models[h.store].modified = True

    # ---- Whole stores ----

    @rule(i=st.integers(0, 1))
    def save_and_reload(self, i: int) -> None:
        image = self.stores[i].to_bytes()
        self.stores[i].close()
        self.stores[i] = sorvel.load(image)
        self.generations[i] += 1
        self.models[i].modified = False

    @rule(h=handles, data=st.binary(max_size=8))
    def load_short_stream(self, h: Handle, data: bytes) -> None:
        """An image replaces the stream of a live object with a shorter one."""
        if h.generation != self.generations[h.store]:
            return
        self.stores[h.store].load(image_of(h.name, 1, data))
        self.models[h.store].streams[h.name] = ModelStream(1, bytearray(data))
        self.models[h.store].modified = False

    @rule(i=st.integers(0, 1))
    def load_other_image(self, i: int) -> None:
        other = 1 - i
        self.stores[i].load(self.stores[other].to_bytes())
        for name, s in self.models[other].streams.items():
            self.models[i].streams[name] = ModelStream(s.version, bytearray(s.buffer))
        self.models[i].modified = self.models[other].modified = False

    def carry(self, sender: ModelStore, receiver: ModelStore) -> None:
        for name, s in list(sender.streams.items()):
            if name not in receiver.streams:
                receiver.streams[name] = ModelStream()
                receiver.modified = True
            r = receiver.streams[name]
            if r.version <= s.version:
                r.version = s.version
                receiver.modified = True
                if r is not s:
                    r.buffer = bytearray(s.buffer)

    @rule(i=st.integers(0, 1), j=st.integers(0, 1))
    def merge_from(self, i: int, j: int) -> None:
        self.stores[i].merge_from(self.stores[j])
        self.carry(self.models[j], self.models[i])
        self.models[i].modified = True

    @rule(i=st.integers(0, 1), j=st.integers(0, 1))
    def copy_to(self, i: int, j: int) -> None:
        self.stores[i].copy_to(self.stores[j])
        self.carry(self.models[i], self.models[j])

    @rule(i=st.integers(0, 1))
    def assign(self, i: int) -> None:
        other = 1 - i
        self.stores[i].assign(self.stores[other])
        self.models[i].streams.clear()
        self.carry(self.models[other], self.models[i])
        self.models[i].modified = True

    @invariant()
    def stores_match_the_model(self) -> None:
        for s, m in zip(self.stores, self.models):
            records = {r.raw_name: (r.version, r.size) for r in s.records()}
            assert records == {name: (x.version, len(x.buffer)) for name, x in m.streams.items()}
            assert s.modified == m.modified
            assert sorted(s.raw_names()) == sorted(m.streams) and len(s) == len(m.streams)


StoresAgainstModel.TestCase.settings = settings(
    max_examples=200, stateful_step_count=40, deadline=None, database=None, derandomize=True
)
TestStoresAgainstModel = StoresAgainstModel.TestCase
