"""What the veleffect tests share: the staged package on sys.path, velfx, and a rule for the
programs and packages they need (missing: skipped on a developer's machine, failed in CI)."""
import os
import pathlib
import subprocess
import sys

import pytest

IN_CI = os.environ.get("CI") == "true"
PACKAGE_DIR = os.environ.get("VEL_PYTHON_PACKAGE_DIR")
VELFX = os.environ.get("VELFX")

if PACKAGE_DIR:
    sys.path.insert(0, PACKAGE_DIR)


def need(available, what):
    if available:
        return
    if IN_CI:
        pytest.fail(f"{what} is missing, and CI must run this test")
    pytest.skip(f"{what} is missing")


def need_module(name, debian):
    try:
        return __import__(name)
    except ImportError:
        need(False, f"Python's {name} (Debian: {debian})")


@pytest.fixture
def velfx():
    """Runs velfx with the given arguments; its stdout."""
    need(VELFX and os.access(VELFX, os.X_OK), "velfx (run the tests through ctest)")

    def run(*args):
        done = subprocess.run([VELFX, "--quiet", *map(str, args)], capture_output=True, text=True)
        assert done.returncode == 0, f"velfx {' '.join(map(str, args))}: {done.stderr}"
        return done.stdout

    return run


@pytest.fixture
def velfx_refusal():
    """velfx's words for a command line it refuses, without its "velfx: " prefix."""
    need(VELFX and os.access(VELFX, os.X_OK), "velfx (run the tests through ctest)")

    def run(*args):
        done = subprocess.run([VELFX, "--quiet", *map(str, args)], capture_output=True, text=True)
        assert done.returncode != 0, f"velfx {' '.join(map(str, args))} succeeded"
        return done.stderr.strip().removeprefix("velfx: ")

    return run


@pytest.fixture
def pil():
    need_module("PIL", "python3-pil")
    from PIL import Image
    return Image


@pytest.fixture
def package_dir():
    need(PACKAGE_DIR, "VEL_PYTHON_PACKAGE_DIR (run the tests through ctest)")
    return pathlib.Path(PACKAGE_DIR)
