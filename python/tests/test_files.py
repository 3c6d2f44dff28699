"""Store files on disk, shared with the program and other processes: locks that lose no
update, debris of killed saves that any host clears, what is no store file, the words
of each refusal, and sorvel.open()."""

from __future__ import annotations

import errno
import fcntl
import os
import pathlib
import re
import stat
import subprocess
import sys
import threading
from typing import Callable, Dict, List, Optional

import pytest

import sorvel

# A temporary file of a save of data.sv, by the one rule of every host.
DEBRIS = re.compile(r"\.data\.sv\.sorvel-[A-Za-z0-9]{6}")


def without_preload() -> Dict[str, str]:
    # The program of a sanitizer build carries its own run time: none preloaded for it.
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def call(program: str, *args: object) -> subprocess.CompletedProcess:
    return subprocess.run([program, *map(str, args)], capture_output=True, text=True, env=without_preload())


def make(path: pathlib.Path, **streams: int) -> None:
    with sorvel.Store() as store:
        for name, value in streams.items():
            store.create(name).write_u32(value)
        store.save(path)


def values(path: "os.PathLike[str] | str") -> Dict[str, int]:
    with sorvel.load(path) as store:
        return {name: store[name].read_u32() for name in store}


# ---- Hosts changing one file at once ----

UPDATES = 40

# Each worker says it is ready and waits for "go", so that all start together; it prints
# how many updates it made. A Python worker makes `least` updates, and on until "stop"
# comes; one that follows another host updates the file only while that host is in the
# middle of a change of it (holds its lock), so that each update meets one.
PYTHON_UPDATES = """
import fcntl, os, select, sys, sorvel
path, least, follow = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "follow"
print("ready", flush=True)
os.read(0, 3)

def changed_elsewhere():
    handle = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(handle, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(handle)

done = 0
while done < least or not select.select([0], [], [], 0)[0]:
    if follow and not changed_elsewhere():
        continue
    with sorvel.open(path, "r+", wait=600) as store:
        counter = store["count"]
        value = counter.read_u32()
        counter.seek(0)
        counter.write_u32(value + 1)
    done += 1
print(done)
"""

# The program cannot add to a value in one command: each of its updates is a stream of
# its own, which a save by another host from an older load would drop.
PROGRAM_UPDATES = """
import os, subprocess, sys
program, path, count, tag = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
print("ready", flush=True)
os.read(0, 3)
for i in range(count):
    subprocess.run([program, "--wait", "600", "write", path, tag + str(i), "u32:1"], check=True)
print(count)
"""


@pytest.mark.parametrize("hosts", [("python", "python"), ("program", "python")], ids="-".join)
def test_hosts_changing_one_file_at_once_lose_no_update(
    request: pytest.FixtureRequest, tmp_path: pathlib.Path, hosts: tuple
) -> None:
    path = tmp_path / "data.sv"
    make(path, count=0)
    follow = "follow" if "program" in hosts else "alone"
    workers = []
    for i, host in enumerate(hosts):
        if host == "python":
            args, environment = [PYTHON_UPDATES, path, 0 if follow == "follow" else UPDATES, follow], dict(os.environ)
        else:
            args = [PROGRAM_UPDATES, request.getfixturevalue("program"), path, UPDATES, f"w{i}-"]
            environment = without_preload()
        command = [sys.executable, "-c", *map(str, args)]
        workers.append((host, subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment)))
    for _, worker in workers:
        assert worker.stdout is not None and worker.stdout.readline() == "ready\n"
    for _, worker in workers:
        assert worker.stdin is not None
        worker.stdin.write("go\n")
        worker.stdin.flush()
    for host, worker in workers:
        if host == "program":
            worker.wait()
    for host, worker in workers:
        if host == "python":
            assert worker.stdin is not None
            worker.stdin.write("stop\n")
            worker.stdin.flush()
    made = []
    for _, worker in workers:
        output, _ = worker.communicate()
        assert worker.returncode == 0
        made.append(int(output))
    assert all(made), made  # each host made updates while the other did
    kept = values(path)
    assert kept.pop("count") + len(kept) == sum(made)
    assert os.listdir(tmp_path) == ["data.sv"]


# ---- Debris of killed saves ----

KILLED_SAVE = """
import os, signal, sys, threading, sorvel
path = sys.argv[1]
folder, prefix = os.path.dirname(path), "." + os.path.basename(path) + ".sorvel-"

def kill_mid_save():
    while not any(name.startswith(prefix) for name in os.listdir(folder)):
        pass
    os.kill(os.getpid(), signal.SIGKILL)

threading.Thread(target=kill_mid_save, daemon=True).start()
with sorvel.Store() as store:
    store.create("big").write(bytes(4 << 20))
    while True:
        store.save(path)
"""


def test_a_killed_python_save_leaves_debris_that_the_program_clears(program: str, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "data.sv"
    make(path, old=1)
    # The kill comes once a save's temporary file is seen; that save may just have
    # renamed it, so a few tries may be needed.
    for _ in range(50):
        result = subprocess.run([sys.executable, "-c", KILLED_SAVE, str(path)], capture_output=True, text=True)
        assert result.returncode == -9, result.stderr
        debris = [name for name in os.listdir(tmp_path) if name != "data.sv"]
        if debris:
            break
    assert len(debris) == 1 and DEBRIS.fullmatch(debris[0]), debris
    assert set(values(path)) in ({"old"}, {"big"})  # the old file or a whole new one
    listed = call(program, "stat", path)
    assert listed.returncode == 0 and debris[0] in listed.stdout, listed.stdout
    assert call(program, "write", path, "s", "u32:1").returncode == 0
    assert os.listdir(tmp_path) == ["data.sv"]


def remove_by_saving(path: pathlib.Path) -> None:
    with sorvel.Store() as store:
        store.save(path)


def remove_by_opening(flag: str) -> Callable[[pathlib.Path], None]:
    return lambda path: sorvel.open(path, flag).close()


def only_load(path: pathlib.Path) -> None:
    sorvel.load(path).close()


@pytest.mark.parametrize(
    "step, removes",
    [(remove_by_saving, True), (remove_by_opening("r+"), True), (remove_by_opening("c"), True),
     (remove_by_opening("n"), True), (remove_by_opening("r"), False), (only_load, False)],
    ids=["save", "open-r+", "open-c", "open-n", "open-r", "load"],
)
def test_a_change_clears_the_debris_of_the_file_alone(
    tmp_path: pathlib.Path, step: Callable[[pathlib.Path], None], removes: bool
) -> None:
    path = tmp_path / "data.sv"
    make(path)
    killed = tmp_path / ".data.sv.sorvel-Ab12Cd"  # what a killed save of the program leaves
    others = [tmp_path / ".other.sv.sorvel-Ab12Cd", tmp_path / ".data.sv.sorvel-Ab12C", tmp_path / "data.sv.sorvel-Ab12Cd"]
    running = tmp_path / ".data.sv.sorvel-Zz9Yy8"  # a save still running holds its file
    for debris in [killed, running, *others]:
        debris.write_bytes(b"half")
    with open(running, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        step(path)
    assert killed.exists() != removes
    assert all(p.exists() for p in [running, *others])


# ---- What is no store file ----


@pytest.mark.parametrize(
    "use",
    [
        lambda path: sorvel.load(path),
        lambda path: sorvel.Store().save(path),
        lambda path: sorvel.open(path, "r"),
        lambda path: sorvel.open(path, "r+"),
        lambda path: sorvel.open(path, "c"),
    ],
    ids=["load", "save", "open-r", "open-r+", "open-c"],
)
def test_devices_and_pipes_are_refused_at_once_and_stay(tmp_path: pathlib.Path, use: Callable) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # A pipe with no writer: opening it to wait would never end.
    for path, kind in [(fifo, "a named pipe (FIFO)"), ("/dev/null", "a device")]:
        with pytest.raises(sorvel.NotAStoreFileError) as raised:
            use(path)
        assert str(raised.value) == f"{path}: not a store file: it is {kind}"
        assert raised.value.filename == str(path)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and stat.S_ISCHR(os.lstat("/dev/null").st_mode)
    assert os.listdir(tmp_path) == ["pipe"]


# ---- The words of each refusal ----


def load_while_changed(path: str) -> None:
    with sorvel.open(path, "r+"):
        sorvel.load(path, wait=0)


def save_while_changed(path: str) -> None:
    with sorvel.open(path, "r+"):
        sorvel.Store().save(path, wait=0)


def change_while_read(path: str) -> None:
    with sorvel.open(path, "r"):
        sorvel.open(path, "c", wait=0)


# (what is there, what is done, the exception, its errno or None): the path given is
# "data.sv" or "sub/data.sv" in the test's folder.
REFUSALS = [
    ("", lambda p: sorvel.load(p), FileNotFoundError, errno.ENOENT),
    ("", lambda p: sorvel.open(p, "r+"), FileNotFoundError, errno.ENOENT),
    ("no folder", lambda p: sorvel.Store().save(p), FileNotFoundError, errno.ENOENT),
    ("folder", lambda p: sorvel.load(p), IsADirectoryError, errno.EISDIR),
    ("truncated", lambda p: sorvel.load(p), sorvel.TruncatedError, None),
    ("truncated", lambda p: sorvel.open(p, "c"), sorvel.TruncatedError, None),
    ("linked", lambda p: sorvel.Store().save(p), sorvel.RefusedError, errno.EACCES),
    ("linked", lambda p: sorvel.open(p, "r+"), sorvel.RefusedError, errno.EACCES),
    ("store", load_while_changed, sorvel.LockedError, errno.EWOULDBLOCK),
    ("store", save_while_changed, sorvel.LockedError, errno.EWOULDBLOCK),
    ("store", change_while_read, sorvel.LockedError, errno.EWOULDBLOCK),
]


@pytest.mark.parametrize(
    "there, use, error, number",
    REFUSALS,
    ids=["load-missing", "open-missing", "save-no-folder", "load-folder", "load-truncated", "open-truncated",
         "save-linked", "open-linked", "load-locked", "save-locked", "open-locked"],
)
def test_each_refusal_names_the_path_as_given(
    monkeypatch: pytest.MonkeyPatch, tmp_path: pathlib.Path, there: str, use: Callable, error: type, number: Optional[int]
) -> None:
    monkeypatch.chdir(tmp_path)
    given = "sub/data.sv" if there == "no folder" else "data.sv"
    if there == "folder":
        os.mkdir(given)
    elif there == "truncated":
        pathlib.Path(given).write_bytes(b"\x01\x00\x00\x00\x02ab\x01\x00")
    elif there in ("linked", "store"):
        make(pathlib.Path(given), s=1)
        if there == "linked":
            os.link(given, "backup.sv")
    with pytest.raises(error) as raised:
        use(given)
    words = str(raised.value)
    assert given in words and ".sorvel-" not in words, words
    if number is not None:
        assert raised.value.errno == number and raised.value.filename == given
    else:
        # As the program prints it: the path, then the fault.
        assert words.startswith(f"{given}: the data ends") and raised.value.offset == 7
        assert raised.value.filename == given
    assert isinstance(raised.value, OSError) == (number is not None)
    assert sorted(os.listdir()) == sorted({"": [], "no folder": [], "linked": ["backup.sv", given]}.get(there, [given]))


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file")
def test_a_file_not_writable_is_not_replaced(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "data.sv"
    make(path, s=1)
    path.chmod(0o444)
    for change in (lambda: sorvel.Store().save(path), lambda: sorvel.open(path, "c")):
        with pytest.raises(sorvel.RefusedError, match="not writable: Permission denied") as raised:
            change()
        assert raised.value.filename == str(path)
    assert values(path) == {"s": 1}


def test_a_hard_linked_file_is_split_when_asked(tmp_path: pathlib.Path) -> None:
    path, backup = tmp_path / "data.sv", tmp_path / "backup.sv"
    make(path, s=1)
    os.link(path, backup)
    with sorvel.open(path, "r+", split_links=True) as store:
        store.create("t").write_u32(2)
    with sorvel.Store() as store:
        store.create("u").write_u32(3)
        store.save(backup, split_links=True)
    assert values(path) == {"s": 1, "t": 2} and values(backup) == {"u": 3}


# ---- Paths ----


@pytest.mark.parametrize("form", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "Path"])
def test_a_path_is_str_bytes_or_pathlike(tmp_path: pathlib.Path, form: Callable) -> None:
    path = form(tmp_path / "b.sv")
    with sorvel.Store() as store:
        store.create("s").write_u32(1)
        store.save(path)
    with sorvel.open(path, "r+") as store:
        store["s"].write_u32(2)
    assert values(tmp_path / "b.sv") == {"s": 2}
    with pytest.raises(FileNotFoundError) as raised:
        sorvel.open(form(tmp_path / "missing.sv"))
    assert raised.value.filename == os.fspath(form(tmp_path / "missing.sv"))


def test_what_is_no_path_raises_typeerror_in_plain_words(store: sorvel.Store) -> None:
    for use in (lambda: store.save(3), lambda: sorvel.open(3.5)):  # type: ignore[arg-type]
        with pytest.raises(TypeError, match=r"^a path is str, bytes or os\.PathLike, not (int|float)$"):
            use()
    with pytest.raises(TypeError, match=r"^a source is a path \(str or os\.PathLike\) or an image's bytes, not NoneType$"):
        store.load(None)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="needs a path"):
        store.save()
    with pytest.raises(ValueError, match="^flag is 'r', 'r\\+', 'w', 'c' or 'n', not 'x'$"):
        sorvel.open("data.sv", "x")
    for wait, error in ((-1, ValueError), (0.5, TypeError)):
        with pytest.raises(error, match="wait is"):
            sorvel.load("data.sv", wait=wait)  # type: ignore[arg-type]


# ---- sorvel.open() ----

# (flag, streams before or None for no file, whether the block adds a stream, streams
# after or None for no file, whether the file was replaced)
OPENINGS = [
    ("r", {"a": 1}, True, {"a": 1}, False),
    ("r+", {"a": 1}, True, {"a": 1, "b": 2}, True),
    ("r+", {"a": 1}, False, {"a": 1}, False),
    ("w", {"a": 1}, True, {"a": 1, "b": 2}, True),
    ("c", None, False, {}, True),
    ("c", None, True, {"b": 2}, True),
    ("c", {"a": 1}, False, {"a": 1}, False),
    ("n", {"a": 1}, False, {}, True),
    ("n", {"a": 1}, True, {"b": 2}, True),
]


@pytest.mark.parametrize("flag, before, adds, after, replaced", OPENINGS)
def test_open_saves_at_a_clean_end_what_the_file_lacks(
    tmp_path: pathlib.Path, flag: str, before: Optional[dict], adds: bool, after: dict, replaced: bool
) -> None:
    path = tmp_path / "data.sv"
    if before is not None:
        make(path, **before)
        inode = os.stat(path).st_ino
    with sorvel.open(path, flag) as store:
        assert sorted(store) == sorted((before or {}) if flag != "n" else {})
        if adds:
            store.create("b").write_u32(2)
    assert store.closed and values(path) == after
    if before is not None:
        assert (os.stat(path).st_ino != inode) == replaced
    assert os.listdir(tmp_path) == ["data.sv"]


@pytest.mark.parametrize("flag, there", [("r+", True), ("c", True), ("c", False), ("n", True)])
def test_an_exception_in_the_block_saves_nothing_and_gives_the_lock_back(
    tmp_path: pathlib.Path, flag: str, there: bool
) -> None:
    path = tmp_path / "data.sv"
    if there:
        make(path, a=1)
    before = sorted(os.listdir(tmp_path)), path.read_bytes() if there else None
    with pytest.raises(KeyError, match="stop"):
        with sorvel.open(path, flag) as store:
            store.create("b").write_u32(2)
            raise KeyError("stop")
    assert (sorted(os.listdir(tmp_path)), path.read_bytes() if there else None) == before
    sorvel.open(path, "c", wait=0).close()  # the lock was given back


# (flag, the program's command, its exit status while the block holds the file)
HELD = [
    ("r", ["write", "s", "u32:9"], 1),
    ("r", ["read", "s", "u32"], 0),
    ("r+", ["read", "s", "u32"], 1),
    ("r+", ["write", "s", "u32:9"], 1),
    ("c", ["write", "s", "u32:9"], 1),
    ("n", ["write", "s", "u32:9"], 1),
]


@pytest.mark.parametrize("flag, command, status", HELD, ids=[f"{flag}-{command[0]}" for flag, command, _ in HELD])
def test_open_holds_the_lock_from_the_load_to_the_save(
    program: str, tmp_path: pathlib.Path, flag: str, command: List[str], status: int
) -> None:
    path = tmp_path / "data.sv"
    make(path, s=1)

    def program_on_the_file(expected: int) -> None:
        result = call(program, "--wait", 0, command[0], path, *command[1:])
        assert result.returncode == expected, result.stderr
        if expected == 1:
            assert result.stderr.startswith(f"sorvel: {path}: is being changed by another command"), result.stderr

    with sorvel.open(path, flag) as store:
        program_on_the_file(status)
        # Loads and saves of the same file go through the lock held: no wait for it.
        store.load(path, wait=0)
        if flag == "r":
            with pytest.raises(sorvel.Error, match="opened to read"):
                store.save(path, wait=0)
        else:
            store.create("p").write_u32(7)
            store.save(path, wait=0)
            store.save()
            program_on_the_file(status)
    assert values(path) == ({"s": 1} if flag == "r" else {"s": 1, "p": 7})
    program_on_the_file(0)


def test_a_load_that_waits_lets_other_threads_run(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "data.sv"
    make(path, s=1)
    outcome: list = []
    waiting = threading.Event()

    def load_when_free() -> None:
        waiting.set()
        try:
            with sorvel.load(path, wait=60) as store:
                outcome.append(store["s"].read_u32())
        except BaseException as e:  # reported below, in the test's thread
            outcome.append(e)

    with sorvel.open(path, "r+") as store:
        store["s"].write_u32(2)
        reader = threading.Thread(target=load_when_free)
        reader.start()
        # While the reader waits for the lock inside the extension, this thread must be
        # able to run on and end the block; a wait that kept the GIL would hold it up
        # until the reader gave up.
        waiting.wait()
    reader.join()
    assert outcome == [2]
