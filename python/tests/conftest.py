"""Fixtures of the package's tests: the module, the program, the frozen images."""

from __future__ import annotations

import os
import pathlib
import shutil
from typing import Iterator

import pytest

import sorvel

HERE = pathlib.Path(__file__).resolve().parent


@pytest.fixture(scope="session")
def module() -> sorvel.Module:
    return sorvel.default_module()


@pytest.fixture
def store(module: sorvel.Module) -> Iterator[sorvel.Store]:
    with sorvel.Store(module) as s:
        yield s


@pytest.fixture(scope="session")
def data_dir() -> pathlib.Path:
    folder = pathlib.Path(os.environ.get("SORVEL_TEST_DATA_DIR", HERE.parent.parent / "tests" / "data"))
    assert (folder / "fresh-ab.sv").is_file(), f"no frozen images in {folder}"
    return folder


@pytest.fixture(scope="session")
def program() -> str:
    """The sorvel program of the same build."""
    path = os.environ.get("SORVEL_PROGRAM")
    if not path:
        beside = pathlib.Path(sorvel.__file__).resolve().parents[4] / "bin" / "sorvel"
        path = str(beside) if beside.is_file() else shutil.which("sorvel") or ""
    if not path:
        pytest.skip("the sorvel program is not built")
    return path
