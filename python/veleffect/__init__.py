"""velEffect's image effects (Film Gain, Solarize, Splash) on numpy arrays.

Frames are uint8 arrays of shape (H, W, 4), four bytes a pixel: bytes 0 to 2 are colour,
treated alike (so RGBA and BGRA both work), byte 3 is alpha. (H, W, 3) arrays get an opaque
alpha for the render, dropped again after it. The same effect, seed and frame give the same
bytes on every run, every processor and in every host of the module, velfx included.

    >>> import numpy, veleffect
    >>> frame = numpy.zeros((1080, 1920, 4), numpy.uint8)
    >>> veleffect.apply("splash", frame, seed=7).shape
    (1080, 1920, 4)
"""
import dataclasses
import numbers
import operator
import os
import sys
import typing

import numpy

from . import _veleffect
from ._version import __version__

__all__ = ["Effect", "effects", "apply", "apply_frames", "__version__"]

# The module and the two libraries it needs travel inside the package, beside this file.
# Taken at import, so that a later change of the working folder cannot move it.
_MODULE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "velEffect.eft")

_MAX_SEED = 2**32 - 1
_MAX_FRAME = 2**64 - 1
_MAX_THREADS = 256  # as velfx --threads
_OPAQUE = 255


@dataclasses.dataclass(frozen=True)
class Effect:
    """One effect of the module."""

    index: int
    name: str
    description: str
    # Seeds N and N + seed_period render the same frame; None for an effect that has no seed.
    seed_period: typing.Optional[int]


def _native():
    _veleffect.load(_MODULE_PATH)
    return _veleffect


def effects():
    """Every effect of the module, by index."""
    return [Effect(*row) for row in _native().effects()]


def _effect_index(effect):
    if isinstance(effect, Effect):
        effect = effect.index
    if isinstance(effect, str):
        return _native().find_effect(effect)
    if isinstance(effect, bool) or not isinstance(effect, numbers.Integral):
        raise TypeError(f"effect must be a name or an index, not {type(effect).__name__}")
    # As text, the index takes the one path velfx's EFFECT takes, errors and all.
    return _native().find_effect(str(int(effect)))


def _whole(value, name, largest, smallest=0):
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}") from None
    if not smallest <= number <= largest:
        raise ValueError(f"{name} must be a number from {smallest} to {largest}, not {number}")
    return number


def _blend_weight(amount):
    """The blend's weight of `amount`: a number from 0 to 1, or text as velfx --amount takes it
    ("0.25", "25%"), in velfx's words when it is neither."""
    native = _native()
    if isinstance(amount, str):
        weight = native.amount_text_weight(amount)
    elif isinstance(amount, numbers.Real):
        weight = native.amount_weight(float(amount))
    else:
        raise TypeError(f"amount must be a number or a percentage as text, not "
                        f"{type(amount).__name__}")
    if weight is None:
        raise ValueError(f"amount must be {native.AMOUNT_RULE}, not '{amount}'")
    return weight


def _pixels(array, name, leading):
    """`array` as uint8 with `leading` axes before (H, W, C), C being 3 or 4."""
    array = numpy.asarray(array)
    if array.dtype != numpy.uint8:
        raise TypeError(f"{name} must be a uint8 array, not {array.dtype}")
    axes = "(N, H, W, 4) or (N, H, W, 3)" if leading else "(H, W, 4) or (H, W, 3)"
    if array.ndim != leading + 3 or array.shape[-1] not in (3, 4):
        raise ValueError(f"{name} must have shape {axes}, not {array.shape}")
    return array


def _walkable(frames, destination):
    """Whether the module can render from (or into) this (N, H, W, 4) stack in place."""
    count, height, width, _ = frames.shape
    row = 4 * width
    # numpy gives any stride to an axis of length 1.
    pitch = frames.strides[1] if height > 1 else row
    between = frames.strides[0] if count > 1 else pitch * height
    packed = frames.strides[3] == 1 and (width <= 1 or frames.strides[2] == 4)
    if not packed or pitch < row:
        return False
    return not destination or (frames.flags.writeable and between >= pitch * (height - 1) + row)


def _check_out(out, shape):
    if out is None:
        return
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != numpy.uint8:
        raise TypeError(f"out must be a uint8 array, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out must have the input's shape {shape}, not {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def _render(index, frames, out, seed, seed_step, first_frame, weight, threads):
    """Renders the (N, H, W, C) stack `frames` into `out` or a new array, which it returns."""
    count, height, width, channels = frames.shape
    _native().check_frame_size(width, height)
    if frames.size == 0:
        # numpy gives empty arrays strides of 0: there is no layout to judge, and nothing to do.
        return numpy.empty(frames.shape, numpy.uint8) if out is None else out
    if channels == 4 and out is not None and _walkable(out, destination=True):
        target = out
    else:
        target = numpy.empty((count, height, width, 4), numpy.uint8)
    if channels == 3:
        source = numpy.empty(target.shape, numpy.uint8)
        source[..., :3] = frames
        source[..., 3] = _OPAQUE
    elif not _walkable(frames, destination=False) or (
            target is out and numpy.may_share_memory(frames, out)):
        # The effects read pixels around the one they write, so an output that shares memory
        # with the input must not be written while the input is read.
        source = numpy.array(frames, order="C")
    else:
        source = frames

    _native().render(index, source, target, seed, seed_step, first_frame, weight, threads)
    if out is None:
        return target if channels == 4 else numpy.ascontiguousarray(target[..., :3])
    if target is not out:
        out[...] = target[..., :channels]
    return out


def _is_pil_image(image):
    # A PIL image exists only where PIL has been imported.
    pil = sys.modules.get("PIL.Image")
    return pil is not None and isinstance(image, pil.Image)


def _apply_pil(index, image, seed, weight):
    from PIL import Image

    mode = image.mode if image.mode in ("RGB", "RGBA") else "RGBA"
    pixels = numpy.asarray(image if image.mode == mode else image.convert(mode))
    rendered = _render(index, pixels[numpy.newaxis], None, seed, 1, 0, weight, 1)
    return Image.fromarray(rendered[0], mode)


def apply(effect, image, seed=0, amount=1.0, out=None):
    """Renders one frame with `effect` and returns the result.

    effect: an index or a name as velfx takes them, in any case, with space, '-' and '_'
        alike ("splash", "film-gain", "Film Gain", 2), or an Effect from effects().
    image: a uint8 array of shape (H, W, 4) or (H, W, 3), any strides; or a PIL image, which
        comes back as a new PIL image (RGB and RGBA keep their mode, others become RGBA).
    seed: 0 to 2**32 - 1; the random effects' pattern.
    amount: how much of the effect: 1.0 (the default) is the effect's own result, 0.0 the
        image unchanged, and in between the two mixed per byte, alpha included, as velfx
        --amount mixes them; a number from 0 to 1, or text as velfx takes it ("0.25", "25%").
    out: an array of the image's shape and dtype to render into (it may be the image
        itself); returned. Without it, a new array is returned.

    Raises ValueError for an unknown effect (naming the effects), an amount out of range
    (in velfx's words) or a wrong shape, TypeError for a wrong dtype, MemoryError for a
    frame of more pixels than the module renders, and OSError naming the module file when
    it cannot be loaded. The GIL is released while rendering, so threads render at once.
    """
    index = _effect_index(effect)
    seed = _whole(seed, "seed", _MAX_SEED)
    weight = _blend_weight(amount)
    if _is_pil_image(image):
        if out is not None:
            raise TypeError("out is for numpy arrays: a PIL image comes back as a new image")
        return _apply_pil(index, image, seed, weight)
    image = _pixels(image, "image", 0)
    _check_out(out, image.shape)
    frames = image[numpy.newaxis]
    rendered = _render(index, frames, None if out is None else out[numpy.newaxis], seed, 1, 0,
                       weight, 1)
    return rendered[0] if out is None else out


def _default_threads(count):
    try:
        usable = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        usable = os.cpu_count() or 1
    return max(1, min(usable, count, _MAX_THREADS))


def apply_frames(effect, frames, seed=0, seed_step=1, first_frame=0, amount=1.0, out=None,
                 threads=None):
    """Renders a stack of frames, (N, H, W, 4) or (N, H, W, 3), on several threads.

    Frame i renders with seed + (first_frame + i) * seed_step, modulo 2**32, as frame i of
    `velfx apply EFFECT --raw WxH --seed SEED --seed-step SEED_STEP --first-frame
    FIRST_FRAME` does, so a stack cut from a video renders as inside the whole video.
    threads: how many frames render at once (default: one per usable processor, at most
    one per frame); the bytes are the same for any number. Otherwise as apply().
    """
    index = _effect_index(effect)
    seed = _whole(seed, "seed", _MAX_SEED)
    seed_step = _whole(seed_step, "seed_step", _MAX_SEED)
    first_frame = _whole(first_frame, "first_frame", _MAX_FRAME)
    weight = _blend_weight(amount)
    frames = _pixels(frames, "frames", 1)
    _check_out(out, frames.shape)
    threads = (_default_threads(len(frames)) if threads is None
               else _whole(threads, "threads", _MAX_THREADS, smallest=1))
    return _render(index, frames, out, seed, seed_step, first_frame, weight, threads)
