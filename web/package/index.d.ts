// Types of the veleffect package.
/// <reference lib="dom" />

/** Pixels as the effects take them: width x height pixels of four bytes, alpha last (RGBA). */
export interface Image {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

export interface EffectInfo {
  readonly index: number;
  readonly name: string;
  readonly description: string;
}

export interface ApplyOptions {
  /** 0 to 4294967295 (default 0): picks the pattern of Film Gain and Splash. */
  seed?: number;
  /**
   * How much of the effect, as velfx --amount: 1 (the default) the effect alone, 0 the image,
   * in between the two mixed per byte. A number from 0 to 1, or text such as '0.25' or '25%'.
   */
  amount?: number | string;
  /** One of levels(); the fastest by default. Every level gives the same bytes. */
  level?: string;
}

export interface Effects {
  /** The effects in the module's order. */
  effects(): EffectInfo[];
  /** The vector levels this engine runs, 'sse2' and 'sse4.1'; the last is the default. */
  levels(): string[];
  /** The largest frame, in pixels, that apply takes. */
  readonly maxFramePixels: number;
  /**
   * A new image of the kind given (an ImageData for an ImageData) with the effect applied;
   * `name` is a name from effects() in any case ('film-gain' too) or an index. Throws
   * RangeError or TypeError for a bad argument, with the words velfx uses.
   */
  apply(name: string | number, image: ImageData, options?: ApplyOptions): ImageData;
  apply(name: string | number, image: Image, options?: ApplyOptions): Image;
}

/** Compiles the WebAssembly module; needs WebAssembly with SIMD. */
export function load(): Promise<Effects>;
