// Animations: Engine.animation(w, h, {loop, spool}) records frames into a
// native animation, which saves as APNG, animated WebP or multi-page TIFF.
import { registerHandle, unregisterHandle } from "./handle-registry.js";
import { _toSize } from "./value-helpers.js";

const E4 = globalThis.Engine;

// libwebp's key-frame distances [kmin, kmax] for a keyframes option: "none"
// inserts none, "all" makes every frame a key frame, a number n keeps key
// frames at most n frames apart; anything else ("auto") lets the native
// decide for lossy output (-1) and inserts none for lossless.
export function resolveKeyframes(spec, lossy) {
  if (spec === "none") return [0, 0];
  if (spec === "all") return [0, 1];
  if (typeof spec === "number") {
    const k = Math.max(1, Math.round(spec));
    return k === 1 ? [0, 1] : [Math.floor(k / 2) + 1, k];
  }
  return lossy ? [0, -1] : [0, 0];
}

export class AnimationHandle {
  #id;
  #width;
  #height;

  constructor(id, width, height) {
    this.#id = id;
    this.#width = width;
    this.#height = height;
    registerHandle(this, id);
  }

  get id() {
    return this.#id;
  }
  get width() {
    return this.#width;
  }
  get height() {
    return this.#height;
  }
  get frameCount() {
    return E4._animationFrameCount(this.#id);
  }

  addFrame(img, opts = {}) {
    const delay = opts.delay ?? 100;
    const ox = opts.offsetX ?? 0;
    const oy = opts.offsetY ?? 0;
    return this.#done(E4._animationAddFrame(this.#id, img.id, delay, ox, oy));
  }

  saveAPNG(keyOrPath) {
    return this.#done(E4._animationSaveAPNG(this.#id, keyOrPath));
  }

  saveWebP(keyOrPath, opts = {}) {
    const lossy = opts.lossy ?? false;
    const quality = opts.quality ?? 80;
    const [kmin, kmax] = resolveKeyframes(opts.keyframes, lossy);
    return this.#done(E4._animationSaveWebP(this.#id, keyOrPath, lossy, quality, kmin, kmax));
  }

  saveTIFF(keyOrPath) {
    return this.#done(E4._animationSaveTIFF(this.#id, keyOrPath));
  }

  // The handle itself when the native call reported no error; its message
  // thrown otherwise.
  #done(err) {
    if (err) throw new Error(err);
    return this;
  }

  free() {
    unregisterHandle(this);
    E4.freeHandle(this.#id);
  }
}

// Engine.animation(w, h, opts): opts.loop is required (0 repeats forever);
// opts.spool keeps the frames in a temporary folder instead of memory.
export function animation(w, h, opts) {
  if (opts === undefined || opts === null || typeof opts.loop !== "number") {
    throw new Error("Engine.animation: opts.loop is required (e.g. { loop: 0 } for infinite)");
  }
  const [iw, ih] = _toSize(w, h, "Engine.animation");
  const id = E4._animationCreate(iw, ih, opts.loop, opts.spool ?? false);
  if (id < 0) throw new Error("Engine.animation: invalid dimensions or spool dir creation failed");
  return new AnimationHandle(id, iw, ih);
}
