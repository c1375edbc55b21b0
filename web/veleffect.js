// The JavaScript API over the WebAssembly build: load(), then effects() and apply().
// Not a file of its own at run time: the build puts it after the emscripten output, which
// defines createVelEffectWasm, and wraps both as an ES module and as a classic script
// (WrapApi.cmake). The sentences of the errors are velfx's, so that a user of both reads the
// same words; the tests hold them to velfx's own output.

// Results of velweb_render (Bindings.cpp).
const kRendered = 0;
const kOutOfMemory = 1;

const kMaxSeed = 0xFFFFFFFF;

// The effect that `name` names: its index, or its name in any case with space, '-' and '_'
// alike, or an alias (kAliases, which the build puts before this file), as velfx takes it.
function findEffect(effects, name) {
  const text = String(name);
  const key = (s) => s.replace(/[ _-]/g, '-').toLowerCase();
  const wanted = kAliases.get(key(text)) ?? key(text);
  const found = /^[0-9]{1,9}$/.test(text)
    ? effects.find((e) => e.index === Number(text))
    : effects.find((e) => e.name !== '' && key(e.name) === wanted);
  if (found === undefined) {
    const known = effects.map((e) => `${e.index} ${e.name}`).join(', ');
    throw new RangeError(`unknown effect '${text}' (effects: ${known})`);
  }
  return found;
}

function checkSeed(seed) {
  if (seed === undefined)
    return 0;
  if (!Number.isInteger(seed) || seed < 0 || seed > kMaxSeed)
    throw new RangeError(`seed must be a number from 0 to ${kMaxSeed}, not '${seed}'`);
  return seed;
}

// The blend's weight of the effect alone.
const kFullWeight = 256;

// The blend's weight of `amount`: a number from 0 to 1, or text as velfx --amount takes it
// ('0.25', '25%'). The rule and its words are the ones velfx is built with (Bindings.cpp).
function amountWeight(wasm, rule, amount) {
  if (amount === undefined)
    return kFullWeight;
  let weight;
  if (typeof amount === 'number') {
    weight = wasm._velweb_amount_weight(amount);
  } else if (typeof amount === 'string') {
    const text = new TextEncoder().encode(amount);
    const bytes = wasm._malloc(Math.max(text.length, 1));
    if (bytes === 0)
      throw new RangeError('not enough memory for the amount');
    try {
      wasm.HEAPU8.set(text, bytes);
      weight = wasm._velweb_amount_text_weight(bytes, text.length);
    } finally {
      wasm._free(bytes);
    }
  } else {
    throw new TypeError(`amount must be a number or a percentage as text, not ${typeof amount}`);
  }
  if (weight < 0)
    throw new RangeError(`amount must be ${rule}, not '${amount}'`);
  return weight;
}

function checkImage(image, maxPixels) {
  if (image === null || typeof image !== 'object')
    throw new TypeError('image must be an ImageData or an object with width, height and data');
  const { width, height, data } = image;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1)
    throw new RangeError(`the frame size must be whole numbers from 1 up, not ${width} x ${height}`);
  if (width > maxPixels || height > Math.floor(maxPixels / width))
    throw new RangeError(`${width} x ${height} pixels is more than a frame may have ` +
                         `(${maxPixels} pixels)`);
  if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray))
    throw new TypeError('image.data must be a Uint8Array or Uint8ClampedArray of RGBA bytes');
  if (data.length !== 4 * width * height)
    throw new RangeError(`a ${width} x ${height} frame has ${4 * width * height} bytes, ` +
                         `not ${data.length}`);
}

// A new image of the kind `image` is: an ImageData for an ImageData, else a plain object whose
// data has the class of image.data (a Buffer comes back as a Uint8Array).
function imageLike(image, bytes) {
  if (typeof ImageData !== 'undefined' && image instanceof ImageData) {
    const clamped = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length);
    return new ImageData(clamped, image.width, image.height, { colorSpace: image.colorSpace });
  }
  const data = image.data instanceof Uint8ClampedArray
    ? new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length)
    : bytes;
  return { width: image.width, height: image.height, data };
}

function readText(wasm, bstr) {
  if (bstr === 0)
    return '';
  const units = wasm._velweb_text_length(bstr);
  const text = String.fromCharCode(...wasm.HEAPU16.subarray(bstr >>> 1, (bstr >>> 1) + units));
  wasm._velweb_free_text(bstr);
  return text;
}

class Effects {
  constructor(wasm) {
    this._wasm = wasm;
    const count = wasm._velweb_effect_count();
    this._effects = Array.from({ length: count }, (_, index) => Object.freeze({
      index,
      name: readText(wasm, wasm._velweb_effect_text(index, 0)),
      description: readText(wasm, wasm._velweb_effect_text(index, 1)),
    }));
    this._levels = Array.from({ length: wasm._velweb_level_count() },
                              (_, level) => readCString(wasm, wasm._velweb_level_name(level)));
    this._maxPixels = wasm._velweb_max_frame_pixels();
    this._amountRule = readCString(wasm, wasm._velweb_amount_rule());
  }

  // [{index, name, description}] as the module lists them.
  effects() {
    return this._effects.slice();
  }

  // The vector levels this engine runs ('sse2', 'sse4.1'), all with the same bytes; apply uses
  // the last unless told.
  levels() {
    return this._levels.slice();
  }

  // The largest frame, in pixels, that apply takes.
  get maxFramePixels() {
    return this._maxPixels;
  }

  // The effect `name` applied to `image` ({width, height, data} with RGBA bytes, or an
  // ImageData), as a new image of the same kind; `image` is left as it was. `amount` mixes
  // the effect's result with the image as velfx --amount does (1, the default: the effect
  // alone; 0: the image).
  apply(name, image, { seed, amount, level } = {}) {
    const effect = findEffect(this._effects, name);
    const theSeed = checkSeed(seed);
    const weight = amountWeight(this._wasm, this._amountRule, amount);
    const levelIndex = level === undefined ? this._levels.length - 1 : this._levels.indexOf(level);
    if (levelIndex < 0)
      throw new RangeError(`unknown level '${level}' (levels: ${this._levels.join(', ')})`);
    checkImage(image, this._maxPixels);

    const wasm = this._wasm;
    const bytes = image.data.length;
    const src = wasm._malloc(bytes);
    const dst = src === 0 ? 0 : wasm._malloc(bytes);
    try {
      if (dst === 0)
        throw outOfMemory(image);
      // Through a Uint8Array view, so that the copy is a plain one for a Uint8ClampedArray too.
      const data = image.data;
      wasm.HEAPU8.set(new Uint8Array(data.buffer, data.byteOffset, bytes), src);
      const result = wasm._velweb_render(effect.index, dst, src, image.width, image.height,
                                         theSeed, levelIndex, weight);
      if (result === kOutOfMemory)
        throw outOfMemory(image);
      if (result !== kRendered)
        throw new Error(`${effect.name} refused the ${image.width} x ${image.height} frame`);
      // A copy: the wasm memory is reused by the next call and may move when it grows.
      return imageLike(image, wasm.HEAPU8.slice(dst, dst + bytes));
    } finally {
      wasm._free(dst);
      wasm._free(src);
    }
  }
}

function outOfMemory(image) {
  return new RangeError(`not enough memory for a ${image.width} x ${image.height} frame`);
}

function readCString(wasm, pointer) {
  const heap = wasm.HEAPU8;
  let end = pointer;
  while (heap[end] !== 0)
    ++end;
  return String.fromCharCode(...heap.subarray(pointer, end));
}

// The smallest module with a SIMD instruction (i32.const 0, i8x16.splat), which an engine
// without WebAssembly SIMD refuses as the effects' module would, but with nothing to compile.
const kSimdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1,
                                   0, 10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);

// The effects, once the WebAssembly module is compiled. The engine must have WebAssembly with
// 128-bit SIMD (every current browser, node 16.4 and later).
async function load() {
  if (typeof WebAssembly !== 'object' || !WebAssembly.validate(kSimdProbe))
    throw new Error('this JavaScript engine has no WebAssembly SIMD, which the effects need');
  return new Effects(await createVelEffectWasm());
}
