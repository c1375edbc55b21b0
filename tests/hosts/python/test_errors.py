"""Bad input raises a Python exception in velfx's words, and nothing is written."""
import os
import pathlib
import shutil
import subprocess
import sys

import numpy
import pytest

import veleffect

IMAGE = numpy.zeros((4, 5, 4), numpy.uint8)
FRAMES = numpy.zeros((2, 4, 5, 4), numpy.uint8)
EFFECT_LIST = r"\(effects: 0 Film Gain, 1 Solarize, 2 Splash\)"
# More pixels than any frame may have, in an array that costs no memory.
HUGE = numpy.broadcast_to(numpy.zeros((1, 1, 4), numpy.uint8), (23171, 23171, 4))


@pytest.mark.parametrize("call, error, words", [
    (lambda: veleffect.apply("sparkle", IMAGE), ValueError,
     "unknown effect 'sparkle' " + EFFECT_LIST),
    (lambda: veleffect.apply(3, IMAGE), ValueError, "unknown effect '3' " + EFFECT_LIST),
    (lambda: veleffect.apply(-1, IMAGE), ValueError, "unknown effect '-1'"),
    (lambda: veleffect.apply_frames("", FRAMES), ValueError, "unknown effect ''"),
    (lambda: veleffect.apply(1.0, IMAGE), TypeError, "effect must be a name or an index"),
    (lambda: veleffect.apply("splash", IMAGE.astype(numpy.uint16)), TypeError,
     "image must be a uint8 array, not uint16"),
    (lambda: veleffect.apply("splash", IMAGE[..., 0]), ValueError,
     r"image must have shape \(H, W, 4\) or \(H, W, 3\), not \(4, 5\)"),
    (lambda: veleffect.apply("splash", IMAGE[..., :2]), ValueError, "image must have shape"),
    (lambda: veleffect.apply_frames("splash", IMAGE), ValueError,
     r"frames must have shape \(N, H, W, 4\)"),
    (lambda: veleffect.apply("splash", HUGE), MemoryError,
     r"23171 x 23171 pixels is more than a frame may have \(536870904 pixels\)"),
    (lambda: veleffect.apply("splash", IMAGE, seed=-1), ValueError,
     "seed must be a number from 0 to 4294967295, not -1"),
    (lambda: veleffect.apply("splash", IMAGE, seed=2**32), ValueError, "seed must be a number"),
    (lambda: veleffect.apply("splash", IMAGE, seed=0.5), TypeError, "seed must be a whole number"),
    (lambda: veleffect.apply_frames("splash", FRAMES, seed_step=-2), ValueError,
     "seed_step must be a number"),
    (lambda: veleffect.apply_frames("splash", FRAMES, first_frame=2**64), ValueError,
     "first_frame must be a number"),
    (lambda: veleffect.apply_frames("splash", FRAMES, threads=0), ValueError,
     "threads must be a number from 1 to 256, not 0"),
    (lambda: veleffect.apply("splash", IMAGE, amount=None), TypeError,
     "amount must be a number or a percentage as text, not NoneType"),
    (lambda: veleffect.apply_frames("splash", FRAMES, amount=[0.5]), TypeError,
     "amount must be a number"),
    (lambda: veleffect.apply("splash", IMAGE, out=numpy.zeros((4, 5, 3), numpy.uint8)),
     ValueError, r"out must have the input's shape \(4, 5, 4\), not \(4, 5, 3\)"),
    (lambda: veleffect.apply("splash", IMAGE, out=numpy.zeros((4, 5, 4), numpy.int8)),
     TypeError, "out must be a uint8 array"),
    (lambda: veleffect.apply("splash", IMAGE, out=numpy.broadcast_to(IMAGE, IMAGE.shape)),
     ValueError, "out is read-only"),
], ids=lambda value: None)
def test_refused(call, error, words):
    with pytest.raises(error, match=words):
        call()


# Amounts velfx refuses too: out of range, and text that is no amount in velfx's syntax.
@pytest.mark.parametrize("amount", [1.5, -0.1, 2, float("nan"), float("inf"), "150%", "-0.1",
                                    "half", "1e-1", " 0.5", "0.5.0", "50%%", ".", "%"])
@pytest.mark.parametrize("call", [veleffect.apply, veleffect.apply_frames],
                         ids=["apply", "apply_frames"])
def test_amount_refused_in_velfx_words(amount, call, velfx_refusal):
    words = velfx_refusal("apply", "splash", "--raw", "5x4", "--amount", amount,
                          os.devnull, os.devnull)
    assert words.startswith("--amount must be"), words
    with pytest.raises(ValueError) as refused:
        call("splash", IMAGE if call is veleffect.apply else FRAMES, amount=amount)
    assert str(refused.value) == words.removeprefix("--")


def test_refused_call_writes_nothing():
    out = numpy.full((4, 5, 4), 7, numpy.uint8)
    with pytest.raises(ValueError):
        veleffect.apply("splash", IMAGE, seed=2**32, out=out)
    with pytest.raises(ValueError):
        veleffect.apply("splash", IMAGE, amount="101%", out=out)
    assert (out == 7).all()


def run_python(code, package):
    env = dict(os.environ, PYTHONPATH=str(package))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          cwd=package)


@pytest.mark.parametrize("damage, words", [
    (lambda module: module.unlink(), "cannot find velEffect.eft (looked for {path})"),
    (lambda module: module.write_bytes(module.read_bytes()[:4096]), "cannot load {path}"),
])
def test_module_that_cannot_load(damage, words, package_dir, tmp_path):
    copy = tmp_path / "site"
    shutil.copytree(package_dir, copy)
    module = copy / "veleffect" / "velEffect.eft"
    damage(module)
    # The package imports; the first call that needs the module says which file failed.
    done = run_python("import veleffect\n"
                      "try:\n    veleffect.effects()\n"
                      "except OSError as error:\n    print(error)\n", copy)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(words.format(path=module)), done.stdout
