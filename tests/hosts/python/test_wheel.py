"""The commands of docs/python.md, run as they stand in a copy of the source tree: the wheel
builds, installs into a new venv, and works there without the tree it came from."""
import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import need, need_module

SOURCE = pathlib.Path(os.environ.get("VEL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
DOCUMENT = SOURCE / "docs" / "python.md"
# What a clone holds: the sources, without anything a build left.
LEFT_BY_BUILDS = shutil.ignore_patterns(".git", "build", "dist", "*.egg-info", "__pycache__")


def block(name):
    """The code block the document marks `<!-- python-test: NAME -->`, cut out as every test
    of a document's commands cuts it."""
    done = subprocess.run(["awk", "-v", f"mark=<!-- python-test: {name} -->", "-f",
                           str(SOURCE / "tests" / "support" / "doc_block.awk"), str(DOCUMENT)],
                          capture_output=True, text=True, check=True)
    assert done.stdout, f"docs/python.md has no block marked {name}"
    return done.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """A clone with the wheel built and installed by the documented commands: its venv."""
    python = os.environ.get("VEL_PYTHON")
    need(python, "VEL_PYTHON (run the tests through ctest)")
    need_module("build", "python3-build")
    need_module("wheel", "python3-wheel")
    need(subprocess.run([python, "-c", "import ensurepip"]).returncode == 0,
         "Python's venv with pip (Debian: python3-venv)")
    root = tmp_path_factory.mktemp("wheel")
    clone = root / "clone"
    shutil.copytree(SOURCE, clone, ignore=LEFT_BY_BUILDS)
    # `python3` in the commands is the interpreter the build found (the first on PATH may be
    # one without numpy), and `~` a home of the test's own.
    tools = root / "bin"
    tools.mkdir()
    (tools / "python3").symlink_to(python)
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("VEL_", "PYTHON"))}
    env.update(HOME=str(root / "home"), PATH=f"{tools}:{env['PATH']}")
    # pip must find everything installed already: no index, and no look for a newer pip.
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    commands = block("install")
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=clone, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    venv = root / "home" / ".venvs" / "veleffect"
    return {"clone": clone, "venv": venv, "env": env, "printed": done.stdout}


def test_documented_commands_print_the_shape(installed):
    assert installed["printed"].splitlines()[-1] == "(9, 7, 4)"


def test_installed_package_owes_nothing_to_the_build(installed):
    site = next(installed["venv"].glob("lib/python3*/site-packages/veleffect"))
    shipped = {path.name for path in site.iterdir()}
    assert {"velEffect.eft", "libSImage.so.0", "libvelOleAut.so.0"} <= shipped
    # No run path or string names the tree it was built in, and it works with that tree gone.
    for path in site.iterdir():
        if path.is_file():
            assert str(installed["clone"]).encode() not in path.read_bytes(), path.name
    shutil.rmtree(installed["clone"] / "python" / "build")
    done = subprocess.run(
        [str(installed["venv"] / "bin" / "python"), "-c",
         "import veleffect; print(veleffect.effects()[2].name, veleffect._MODULE_PATH)"],
        cwd=installed["venv"], env=installed["env"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"Splash {site / 'velEffect.eft'}"


def test_documented_example_runs(installed, tmp_path):
    example = block("example")
    assert len(example.strip().splitlines()) == 5
    done = subprocess.run([str(installed["venv"] / "bin" / "python"), "-c", example],
                          cwd=tmp_path, env=installed["env"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == \
        "['Film Gain', 'Solarize', 'Splash'] (8, 270, 480, 4) (270, 480, 3)"
