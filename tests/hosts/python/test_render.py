"""veleffect renders what velfx renders, byte for byte, whatever the array's layout."""
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import numpy
import pytest

import veleffect
from conftest import need

EFFECTS = ["film-gain", "solarize", "splash"]
# (width, height): every tail length of a row's groups of four, and frames of one pixel.
SIZES = [(1, 1), (3, 5), (5, 2), (7, 9), (30, 4), (33, 17)]
# None: no amount given, which must stay the effect's own bytes. Text is velfx's own syntax.
AMOUNTS = [None, 0.5, "37%", 0]


def amount_args(amount):
    """The keyword and velfx's option for `amount`."""
    if amount is None:
        return {}, []
    return {"amount": amount}, ["--amount", amount]


def random_pixels(shape, seed=1):
    return numpy.random.default_rng(seed).integers(0, 256, shape, dtype=numpy.uint8)


@pytest.mark.parametrize("effect", EFFECTS)
@pytest.mark.parametrize("width, height", SIZES)
@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("amount", AMOUNTS)
def test_image_matches_velfx(effect, width, height, channels, amount, velfx, pil, tmp_path):
    image = random_pixels((height, width, channels), seed=width * height)
    source = tmp_path / "in.png"
    pil.fromarray(image, "RGBA" if channels == 4 else "RGB").save(source)
    keyword, option = amount_args(amount)
    velfx("apply", effect, source, tmp_path / "out.png", "--seed", 3000000001, *option)
    expected = numpy.asarray(pil.open(tmp_path / "out.png").convert("RGBA"))[..., :channels]

    numpy.testing.assert_array_equal(veleffect.apply(effect, image, seed=3000000001, **keyword),
                                     expected)
    rendered = veleffect.apply(effect, pil.open(source), seed=3000000001, **keyword)
    assert rendered.mode == ("RGBA" if channels == 4 else "RGB")
    numpy.testing.assert_array_equal(numpy.asarray(rendered), expected)


@pytest.mark.parametrize("effect", EFFECTS)
@pytest.mark.parametrize("seed, seed_step, first_frame", [
    (0, 1, 0),
    (7, 3, 250),
    # Every seed wraps past 2^32, and the frame number past 2^32 too.
    (2**32 - 1, 2**32 - 1, 2**40 + 3),
])
@pytest.mark.parametrize("amount", AMOUNTS)
def test_stack_matches_velfx_raw(effect, seed, seed_step, first_frame, amount, velfx, tmp_path):
    frames = random_pixels((6, 9, 7, 4), seed=seed_step)
    (tmp_path / "in.raw").write_bytes(frames.tobytes())
    keyword, option = amount_args(amount)
    velfx("apply", effect, "--raw", "7x9", "--seed", seed, "--seed-step", seed_step,
          "--first-frame", first_frame, *option, tmp_path / "in.raw", tmp_path / "out.raw")
    expected = (tmp_path / "out.raw").read_bytes()
    if amount == 0:
        assert expected == frames.tobytes(), "amount 0 is the source"

    for threads in (1, 4):
        rendered = veleffect.apply_frames(effect, frames, seed=seed, seed_step=seed_step,
                                          first_frame=first_frame, threads=threads, **keyword)
        assert rendered.tobytes() == expected, f"{threads} threads"
    rgb = veleffect.apply_frames(effect, frames[..., :3], seed=seed, seed_step=seed_step,
                                 first_frame=first_frame, **keyword)
    numpy.testing.assert_array_equal(rgb, rendered[..., :3])


def test_effects_are_velfx_list(velfx):
    lines = velfx("list").splitlines()
    effects = veleffect.effects()
    assert len(lines) == len(effects)
    for effect, line in zip(effects, lines):
        index, rest = line.split(None, 1)
        assert int(index) == effect.index
        assert rest.startswith(effect.name)
        assert rest[len(effect.name):].strip() == effect.description


@pytest.mark.parametrize("effect", veleffect.effects(), ids=lambda effect: effect.name)
def test_seed_period(effect):
    image = random_pixels((6, 10, 4))
    first = veleffect.apply(effect, image, seed=5)
    if effect.seed_period is None:
        numpy.testing.assert_array_equal(veleffect.apply(effect, image, seed=6), first)
        return
    numpy.testing.assert_array_equal(veleffect.apply(effect, image, seed=5 + effect.seed_period),
                                     first)
    # Half a period on, the pattern is another one.
    assert not numpy.array_equal(
        veleffect.apply(effect, image, seed=5 + effect.seed_period // 2), first)


@pytest.mark.parametrize("name", ["Film Gain", "FILM_GAIN", "film-gain", 0,
                                  numpy.int64(0), "0"])
def test_effect_names_as_velfx_takes_them(name):
    image = random_pixels((5, 7, 4))
    expected = veleffect.apply(veleffect.effects()[0], image, seed=9)
    numpy.testing.assert_array_equal(veleffect.apply(name, image, seed=9), expected)


def big_canvas():
    return random_pixels((24, 20, 4), seed=42)


# Views of one canvas: some the module walks in place, the others it renders from a copy.
SOURCE_VIEWS = {
    "contiguous": lambda canvas: canvas[:9].copy(),
    "cropped rows": lambda canvas: canvas[2:11, 3:10],
    "every other row": lambda canvas: canvas[::2, :7],
    "every other column": lambda canvas: canvas[:9, ::2],
    "rows reversed": lambda canvas: canvas[9::-1, :7],
    "Fortran order": lambda canvas: numpy.asfortranarray(canvas[:9, :7]),
    "read-only": lambda canvas: numpy.frombuffer(canvas[:9].tobytes(), numpy.uint8)
                                .reshape(9, 20, 4),
    "one pixel wide": lambda canvas: canvas[:9, 4:5],
    # Rows at an odd address and an odd pitch: the module loads pixels unaligned.
    "odd address": lambda canvas: numpy.frombuffer(b"\0" + canvas.tobytes(), numpy.uint8,
                                                   offset=1)[:9 * 81].reshape(9, 81)[:, :80]
                                  .reshape(9, 20, 4),
}


@pytest.mark.parametrize("effect", EFFECTS)
@pytest.mark.parametrize("view", SOURCE_VIEWS, ids=str)
def test_source_layouts(effect, view):
    image = SOURCE_VIEWS[view](big_canvas())
    expected = veleffect.apply(effect, numpy.ascontiguousarray(image), seed=77)
    numpy.testing.assert_array_equal(veleffect.apply(effect, image, seed=77), expected)


@pytest.mark.parametrize("effect", EFFECTS)
@pytest.mark.parametrize("window", [numpy.s_[3:12, 5:12], numpy.s_[1:19:2, 2:16:2]],
                         ids=["cropped rows", "every other row and column"])
def test_out_view_leaves_the_rest(effect, window):
    image = random_pixels((9, 7, 4))
    canvas = numpy.full((24, 20, 4), 0xA5, numpy.uint8)
    out = canvas[window]
    assert veleffect.apply(effect, image, seed=77, out=out) is out
    numpy.testing.assert_array_equal(canvas[window], veleffect.apply(effect, image, seed=77))
    outside = numpy.ones(canvas.shape[:2], bool)
    outside[window] = False
    assert (canvas[outside] == 0xA5).all()


@pytest.mark.parametrize("effect", EFFECTS)
@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("amount", [1, 0.5])
def test_in_place(effect, channels, amount):
    # The blend reads the source after the render: rendering in place must not blend with
    # what the render already wrote.
    image = random_pixels((9, 7, channels))
    expected = veleffect.apply(effect, image, seed=5, amount=amount)
    assert veleffect.apply(effect, image, seed=5, amount=amount, out=image) is image
    numpy.testing.assert_array_equal(image, expected)

    frames = random_pixels((3, 9, 7, channels))
    expected = veleffect.apply_frames(effect, frames, seed=5, amount=amount)
    veleffect.apply_frames(effect, frames, seed=5, amount=amount, out=frames)
    numpy.testing.assert_array_equal(frames, expected)


@pytest.mark.parametrize("shape", [(0, 5, 4), (5, 0, 3)])
def test_empty_image(shape):
    assert veleffect.apply("splash", numpy.zeros(shape, numpy.uint8)).shape == shape


def test_four_threads_at_once_give_the_serial_bytes():
    images = [random_pixels((90 + i, 161, 4), seed=i) for i in range(4)]
    cases = [(effect, i, seed) for effect in EFFECTS for i in range(4) for seed in (0, 99)]
    serial = {case: veleffect.apply(case[0], images[case[1]], seed=case[2]) for case in cases}
    start = threading.Barrier(4)
    failures = []

    def work(thread):
        start.wait()
        for _ in range(5):
            for case in cases[thread::4] + cases:
                if not numpy.array_equal(
                        veleffect.apply(case[0], images[case[1]], seed=case[2]), serial[case]):
                    failures.append((thread, case))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_amount_text_under_a_locale_with_a_decimal_comma(package_dir, tmp_path):
    # A script may set such a locale for its own output; "0.5" must still be a half.
    localedef = shutil.which("localedef")
    need(localedef and pathlib.Path("/usr/share/i18n/locales/de_DE").exists(),
         "localedef and the locales' sources (Debian: locales)")
    made = subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", tmp_path / "de_DE.UTF-8"],
                          capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    code = """if True:
        import locale, numpy, veleffect
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        image = numpy.random.default_rng(3).integers(0, 256, (5, 7, 4), numpy.uint8)
        for text, number in (("0.5", 0.5), ("37.5%", 0.375)):
            by_text = veleffect.apply("splash", image, seed=4, amount=text)
            assert (by_text == veleffect.apply("splash", image, seed=4, amount=number)).all(), text
    """
    env = dict(os.environ, PYTHONPATH=str(package_dir), LOCPATH=str(tmp_path))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
