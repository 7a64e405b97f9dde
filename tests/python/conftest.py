"""The module under test is the one the build made: ctest puts its
directory on PYTHONPATH and names the tools and the case suite."""

import os
import pathlib

import pytest


def _env_path(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (the tests run from ctest)")
    return pathlib.Path(value).resolve()


@pytest.fixture(scope="session")
def kestrel_tool():
    return _env_path("KESTREL_TOOL")


@pytest.fixture(scope="session")
def patch_tool():
    return _env_path("KESTREL_PATCH_TOOL")
