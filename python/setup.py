"""Builds the veleffect wheel from the package folder that the project's CMake build stages.

VEL_PYTHON_PACKAGE_DIR names that folder (python/package in a build tree); without it, the
project is configured and built here first, in build/cmake beside this file, for the
interpreter that runs this. VEL_PYTHON_BUILD_DIR moves setuptools' own work folders out of
the source tree.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent


def project_version():
    text = (PROJECT / "CMakeLists.txt").read_text()
    return re.search(r"project\(velEffect VERSION ([0-9.]+)", text).group(1)


def usable_processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def staged_package():
    given = os.environ.get("VEL_PYTHON_PACKAGE_DIR")
    if given:
        return pathlib.Path(given)
    build = HERE / "build" / "cmake"
    # Ninja where there is one, as the presets use; make is not on every machine that has g++.
    generator = [] if os.environ.get("CMAKE_GENERATOR") or not shutil.which("ninja") \
        else ["-G", "Ninja"]
    subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build), *generator,
                    "-DCMAKE_BUILD_TYPE=Release",
                    "-DVEL_BUILD_TESTS=OFF", "-DVEL_BUILD_TOOLS=OFF", "-DVEL_BUILD_FREI0R=OFF",
                    "-DVEL_BUILD_BENCHMARKS=OFF", f"-DVEL_PYTHON={sys.executable}"], check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "veleffect-package",
                    "--parallel", str(usable_processors())], check=True)
    return build / "python" / "package"


class StagedPackage(build_ext):
    """Takes the package whole from the staged folder, where CMake built the extension."""

    def run(self):
        source = staged_package() / "veleffect"
        if not (source / "velEffect.eft").is_file():
            sys.exit(f"{source} holds no staged veleffect package (velEffect.eft is missing)")
        target = pathlib.Path(self.build_lib) / "veleffect"
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(source, target)


class BinaryDistribution(Distribution):
    """A wheel for this platform and Python: the package holds compiled code."""

    def has_ext_modules(self):
        return True


work = os.environ.get("VEL_PYTHON_BUILD_DIR")
options = {}
if work:
    os.makedirs(work, exist_ok=True)
    options = {"build": {"build_base": work}, "egg_info": {"egg_base": work}}

setup(version=project_version(), packages=[], distclass=BinaryDistribution,
      cmdclass={"build_ext": StagedPackage}, options=options)
