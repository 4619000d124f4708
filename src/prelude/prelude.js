// The script library's entry module and its last module: the ImageHandle
// class, the Engine methods and the globals scripts see. The bundle runs the
// modules in the order they are imported here, all in one scope, and this
// module's own body last; each module is added with one import line at its
// place in the load order. Loading the library calls no native function:
// natives run only when a script uses the library.
import "./regexp-legacy.js";
import "./matrix/common.js";
import { _fitSimilarity, _fitAffine, _fitHomography } from "./parts/matrix-solve.js";
import { Mat3 } from "./matrix/mat3.js";
import { Pixel } from "./pixel.js";
import { NamedColor, pixelFromName, closestColorName } from "./named-colors.js";
import { Px, UV, px, uv } from "./coord.js";
import { _resolveColor, _normalizeColorStop, _toPx, _toSize } from "./parts/value-helpers.js";
import { _logElapsed, ZudTimer } from "./parts/zud-timer.js";
import { registerHandle, unregisterHandle } from "./parts/handle-registry.js";
import { PathHandle } from "./parts/path-handle.js";
import { CanvasHandle } from "./parts/canvas-handle.js";
import { SVGCanvasHandle } from "./parts/svg-canvas.js";
import { animation } from "./parts/animation-handle.js";
import { tool, detectFaces } from "./parts/tool-wrapper.js";
import { ZudFont, wrapTextByWidth } from "./parts/zud-font.js";
import { Progress } from "./parts/progress.js";
import "./parts/text-data.js";
import {
  EngineHeaders,
  EngineResponse,
  EngineReadableStream,
  EngineStreamedResponse,
  engineFetch,
  engineFetchStream,
  engineParseSSE,
  engineAllowExternalURL,
} from "./parts/fetch.js";
import { Interp, BlendMode, Blend, WarpBorder, AlphaMode, BorderMode } from "./types.js";
import * as Matrix from "./matrix/index.js";
import "./filters-de.js";
import {
  filterParams,
  setOrnifexSource,
  listFilters,
  defineFilter,
  previewInfo,
  connectImages,
  applyFilter,
  applyGallery,
} from "./filters.js";
import "./filters-os.js";

const E = globalThis.Engine;
if (typeof E !== "object" || E === null) {
  throw new Error("the Engine object must exist before the script library loads");
}

// ---------------------------------------------------------------------------
// Mat3 additions: row-major conversion and the point-pair estimators (source
// → destination), which the perspective warp and stampAt take.

Mat3._fromRowMajor = function _fromRowMajor(rm) {
  return new Mat3(rm[0], rm[3], rm[6], rm[1], rm[4], rm[7], rm[2], rm[5], rm[8]);
};
Mat3.prototype.toRowMajor = function toRowMajor() {
  return [this[0], this[3], this[6], this[1], this[4], this[7], this[2], this[5], this[8]];
};
Mat3.estimateSimilarity = function estimateSimilarity(srcPts, dstPts) {
  return Mat3._fromRowMajor(_fitSimilarity(srcPts, dstPts));
};
Mat3.estimateAffine = function estimateAffine(srcPts, dstPts) {
  return Mat3._fromRowMajor(_fitAffine(srcPts, dstPts));
};
Mat3.estimateHomography = function estimateHomography(srcPts, dstPts) {
  return Mat3._fromRowMajor(_fitHomography(srcPts, dstPts));
};

// Largest image a montage or a creating function may make: the decoders'
// limit, which the natives keep to as well.
const MAX_SIDE = 1048576;
const MAX_PIXELS = 268435456;
// Largest side of a canvas: the rasteriser's limit.
const MAX_CANVAS_SIDE = 32767;

// Megabytes of a w × h float image, as the handle report writes them.
const _imageMB = (w, h) => `${((w * h * 16) / 1e6).toFixed(1)} MB`;

// Why a creating native answered -1 for a w × h image: the natives take the
// sizes as 32-bit integers (fractions dropped) and refuse negative ones, ones
// beyond the pixel limit, and values that cannot be allocated.
function _imageCreationError(who, w, h) {
  const tw = Math.trunc(w);
  const th = Math.trunc(h);
  if (tw < 0 || th < 0) return new Error(`${who}: negative size ${w}x${h}`);
  if (tw > MAX_SIDE || th > MAX_SIDE || tw * th > MAX_PIXELS) {
    return new Error(`${who}: output size ${w}x${h} exceeds the limit of ${MAX_PIXELS} pixels`);
  }
  return new Error(`${who}: not enough memory for a ${w}x${h} image (${_imageMB(tw, th)})`);
}

// Why _cloneImage answered -1 for an image handle: an image that exists could
// not be copied; otherwise the handle names no image.
function _cloneError(handle, otherwise) {
  const dims = handle instanceof ImageHandle ? JSON.parse(E._handleDimsJSON(handle.id)) : null;
  if (dims === null) return new Error(otherwise);
  return new Error(`clone: not enough memory for a copy of a ${dims.width}x${dims.height} image (${_imageMB(dims.width, dims.height)})`);
}

const isFiniteNumber = (v) => typeof v === "number" && Number.isFinite(v);

// ---------------------------------------------------------------------------
// Results shared by the ImageHandle methods.

// In-place operations answer "" or an error text.
function _ip(err, self) {
  if (err) throw new Error(err);
  return self;
}

// Size-changing operations answer {"width":W,"height":H} or {"error":...}.
function _sc(json, self) {
  const r = JSON.parse(json);
  if (r.error !== undefined) throw new Error(r.error);
  self._setHeightAndWidthUnsafe(r.height, r.width);
  return self;
}

// A point a method takes, {x, y} (a Px) or [x, y], with finite numbers.
function _point(at, where) {
  if (Array.isArray(at)) {
    try {
      return _toPx(at);
    } catch (e) {
      throw new TypeError(`${where}: ${e.message}`);
    }
  }
  if (at === null || typeof at !== "object" || !isFiniteNumber(at.x) || !isFiniteNumber(at.y)) {
    const shown = typeof at === "object" ? JSON.stringify(at) : String(at);
    throw new TypeError(
      `${where}: expected one coordinate object, e.g. px(100, 50) or [100, 50] — got ${shown}. Two separate numbers do not work.`,
    );
  }
  return at;
}

// The same point in whole pixels, truncated toward zero.
function _xy(at, where) {
  const p = _point(at, where);
  return [Math.trunc(p.x), Math.trunc(p.y)];
}

// {rows, cols, nodes} → rows × cols × 2 numbers, row after row; missing rows
// are the undistorted positions.
function _gridToFlat(grid, where) {
  const rows = grid?.rows;
  const cols = grid?.cols;
  const nodes = grid?.nodes;
  if (!Number.isInteger(rows) || rows < 2 || !Number.isInteger(cols) || cols < 2) {
    throw new TypeError(`${where}: grid needs integer rows/cols of at least 2, got rows=${String(rows)} cols=${String(cols)}.`);
  }
  if (nodes === null || typeof nodes !== "object") {
    throw new TypeError(
      `${where}: grid.nodes must be an array of rows or an object keyed by row index, each row a flat [x0,y0, x1,y1, …] list of ${cols} pairs normalised to 0..1.`,
    );
  }
  const out = [];
  for (let r = 0; r < rows; r++) {
    if (!(String(r) in nodes)) {
      for (let c = 0; c < cols; c++) out.push(c / (cols - 1), r / (rows - 1));
      continue;
    }
    const row = nodes[String(r)];
    if (!Array.isArray(row) || row.length < cols * 2) {
      const got = Array.isArray(row) ? row.length : "no array";
      throw new TypeError(
        `${where}: grid.nodes row ${r} needs ${cols * 2} entries (${cols} x,y pairs, flat, normalised to 0..1), got ${got}.`,
      );
    }
    for (let c = 0; c < cols; c++) {
      const x = row[2 * c];
      const y = row[2 * c + 1];
      if (!isFiniteNumber(x) || !isFiniteNumber(y)) {
        throw new TypeError(`${where}: grid.nodes row ${r}, point ${c} is not a finite number pair (got ${String(x)}, ${String(y)}).`);
      }
      out.push(x, y);
    }
  }
  return out;
}

// A measuring native's parsed answer; its error is thrown.
function _measured(json) {
  const r = JSON.parse(json);
  if (r.error !== undefined) throw new Error(String(r.error));
  return r;
}

function _computeColorStats(img) {
  const r = JSON.parse(E._colorStats(img.id));
  if (r.error) throw new Error(`colorStats: ${r.error}`);
  return { mean: r.mean, std: r.std };
}

// The number and text arguments of _saveImageResult from save options:
// -1 and "" stand for an absent option.
function _saveArgs(o) {
  return [
    typeof o.quality === "number" ? o.quality : -1,
    typeof o.lossy === "boolean" ? (o.lossy ? 1 : 0) : -1,
    typeof o.format === "string" ? o.format : "",
    typeof o.bitDepth === "number" ? o.bitDepth : -1,
  ];
}

const B64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with "=" padding of a byte array.
function _bytesToBase64(bytes) {
  const n = bytes.length;
  let out = "";
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = ((bytes[i] & 255) << 16) | ((bytes[i + 1] & 255) << 8) | (bytes[i + 2] & 255);
    out += B64_ALPHABET[v >> 18] + B64_ALPHABET[(v >> 12) & 63] + B64_ALPHABET[(v >> 6) & 63] + B64_ALPHABET[v & 63];
  }
  if (n - i === 1) {
    const v = (bytes[i] & 255) << 16;
    out += B64_ALPHABET[v >> 18] + B64_ALPHABET[(v >> 12) & 63] + "==";
  } else if (n - i === 2) {
    const v = ((bytes[i] & 255) << 16) | ((bytes[i + 1] & 255) << 8);
    out += B64_ALPHABET[v >> 18] + B64_ALPHABET[(v >> 12) & 63] + B64_ALPHABET[(v >> 6) & 63] + "=";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Regions: nothing, a rectangle [x, y, w, h] in fractions of the image, or
// {rect, mask}. op runs the method without region on the image it is given.

function _resolveRegion(region) {
  if (region === undefined || region === null) return {};
  if (Array.isArray(region)) return { rect: region };
  return region;
}

function _applyInRect(img, rect, op) {
  if (!Array.isArray(rect) || rect.length !== 4 || !rect.every(isFiniteNumber)) {
    throw new Error(`rect must be [x, y, w, h] with 4 finite numbers in [0..1], got ${JSON.stringify(rect)}`);
  }
  const ox = Math.round(rect[0] * img.width);
  const oy = Math.round(rect[1] * img.height);
  const pw = Math.round(rect[2] * img.width);
  const ph = Math.round(rect[3] * img.height);
  if (pw < 1 || ph < 1) return img;
  const part = img.clone();
  try {
    part.crop(ox, oy, pw, ph);
    op(part);
    img.blendAt(part, new Px(ox, oy), 1, 0);
  } finally {
    part.free();
  }
  return img;
}

function _applyThroughMask(img, rect, mask, op) {
  const copy = img.clone();
  try {
    if (rect) _applyInRect(copy, rect, op);
    else op(copy);
    copy.applyMask(mask);
    // The masked copy is transparent where the mask is black; compositing it
    // "over" the image keeps the untouched pixels there. A plain (Normal) copy
    // would wipe everything outside the mask to transparent black.
    img.blendAt(copy, new Px(0, 0), 1, 10);
  } finally {
    copy.free();
  }
  return img;
}

function _applyToRegion(img, region, op) {
  const r = _resolveRegion(region);
  if (r.mask) return _applyThroughMask(img, r.rect, r.mask, op);
  if (r.rect) return _applyInRect(img, r.rect, op);
  op(img);
  return img;
}

// Runs op through _applyToRegion when the region has a rectangle or a mask;
// false when the method should work on the whole image itself.
function _inRegion(img, region, op) {
  const r = _resolveRegion(region);
  if (!r.rect && !r.mask) return false;
  _applyToRegion(img, r, op);
  return true;
}

// A number of a native's JSON result: null stands for NaN, the texts
// "Infinity" and "-Infinity" for the infinities.
function _jsonNumber(v) {
  if (v === null) return NaN;
  return typeof v === "string" ? Number(v) : v;
}

// ---------------------------------------------------------------------------
// ImageHandle: the script side of an image handle. It keeps the id and a copy
// of the size; the pixels stay native.

class ImageHandle {
  #id;
  #width;
  #height;
  // The register id and title of the last protect(), read by save() with a
  // seal.
  #registerId;
  #registerTitle;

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
  set width(v) {
    this.#width = v;
  }
  get height() {
    return this.#height;
  }
  set height(v) {
    this.#height = v;
  }
  _setHeightAndWidthUnsafe(h, w) {
    this.#height = h;
    this.#width = w;
  }

  rectFromPixels(at, w, h) {
    const p = _point(at, "rectFromPixels");
    return [p.x / this.#width, p.y / this.#height, w / this.#width, h / this.#height];
  }
  rectFromCenter(at, w, h) {
    const p = _point(at, "rectFromCenter");
    return [(p.x - w / 2) / this.#width, (p.y - h / 2) / this.#height, w / this.#width, h / this.#height];
  }
  rectFull() {
    return [0, 0, 1, 1];
  }

  // Each family of natives adds its methods below in a section of its own;
  // in-place methods end with _ip(E._native(this.#id, ...), this), size-
  // changing ones with _sc(...), and methods with a region run through
  // _applyToRegion(this, region, (img) => img.method(...)).

  // --- creation and lifetime --------------------------------------------
  clone() {
    const id = E._cloneImage(this.#id);
    if (id < 0) throw _cloneError(this, "clone failed");
    return new ImageHandle(id, this.#width, this.#height);
  }

  // The handle must not be used afterwards.
  free() {
    unregisterHandle(this);
    E.freeHandle(this.#id);
  }

  // --- files and metadata ---------------------------------------------

  // To a declared output (written by the runner after the script), an
  // artifact reference or a file path; opts: quality, lossy, format,
  // bitDepth, seal.
  save(path, opts) {
    const o = opts ?? {};
    let sealText = "";
    if (o.seal) {
      const own = typeof o.seal === "object" ? o.seal : {};
      const seal = { ...own };
      seal.title = own.title ?? this.#registerTitle;
      seal.registerId = this.#registerId;
      for (const k of Object.keys(seal)) if (seal[k] === undefined) delete seal[k];
      sealText = JSON.stringify(seal);
    }
    const [quality, lossy, format, bitDepth] = _saveArgs(o);
    return _ip(E._saveImageResult(this.#id, path, quality, lossy, format, bitDepth, sealText), this);
  }

  // A snapshot of the metadata object; changing it changes nothing stored.
  meta() {
    return JSON.parse(E._getMetaJSON(this.#id));
  }
  getMeta(key) {
    const t = E._getMetaKeyJSON(this.#id, key);
    return t === "null" ? null : JSON.parse(t);
  }
  setMeta(key, value) {
    const err = E._setMetaKeyJSON(this.#id, key, JSON.stringify(value));
    if (err) throw new Error(err);
    return this;
  }
  unsetMeta(key) {
    E._unsetMetaKey(this.#id, key);
    return this;
  }
  mergeMeta(key, partial) {
    const current = this.getMeta(key);
    const isObject = current !== null && typeof current === "object" && !Array.isArray(current);
    return this.setMeta(key, isObject ? { ...current, ...partial } : partial);
  }

  // A one-page 8-bit RGBA TIFF, to a declared output or a path.
  saveTIFF(keyOrPath) {
    return _ip(E._imageSaveTIFF(this.#id, keyOrPath), this);
  }

  // --- geometry --------------------------------------------------------

  flipH() {
    return _ip(E._flipH(this.#id), this);
  }
  flipV() {
    return _ip(E._flipV(this.#id), this);
  }
  // Degrees; a positive angle turns the x axis towards the y axis (down).
  rotate(angle) {
    return _ip(E._rotate(this.#id, angle), this);
  }
  fisheye(center, radius, amount) {
    const c = _point(center, "fisheye");
    return _ip(E._fisheye(this.#id, c.x, c.y, radius, amount), this);
  }
  swirl(center, radius, angle) {
    const c = _point(center, "swirl");
    return _ip(E._swirl(this.#id, c.x, c.y, radius, angle), this);
  }
  kaleidoscope(center, segments, rotation) {
    const c = _point(center, "kaleidoscope");
    return _ip(E._kaleidoscope(this.#id, c.x, c.y, segments, rotation), this);
  }
  wave(amplitudeX, amplitudeY, freqX, freqY) {
    return _ip(E._wave(this.#id, amplitudeX, amplitudeY, freqX, freqY), this);
  }
  rotateExpand(angle) {
    return _sc(E._rotateExpand(this.#id, angle), this);
  }
  crop(x, y, w, h) {
    return _sc(E._crop(this.#id, x, y, w, h), this);
  }
  resize(w, h, interp = Interp.Bilinear) {
    return _sc(E._resize(this.#id, w, h, interp), this);
  }
  // opts: {color, tolerance, padding}; without a colour the border is taken
  // from the top-left pixel (or transparency).
  autocrop(opts) {
    const padding = Math.max(0, Math.round(opts?.padding ?? 0));
    if (!opts?.color) return _sc(E._autocrop(this.#id, 2, [0, 0, 0], opts?.tolerance ?? -1, padding), this);
    const [r, g, b] = _resolveColor(opts.color);
    return _sc(E._autocrop(this.#id, 1, [r, g, b], opts.tolerance ?? 0.05, padding), this);
  }
  // color: a colour, or a BorderMode number (the colour stays transparent);
  // border, when given, sets the mode.
  pad(top, bottom, left, right, color, border) {
    let rgba = [0, 0, 0, 0];
    let mode = BorderMode.Constant;
    if (typeof color === "number") mode = color;
    else if (color !== undefined && color !== null) {
      const [r, g, b, a] = _resolveColor(color);
      rgba = [r, g, b, a];
    }
    if (border !== undefined && border !== null) mode = border;
    return _sc(E._pad(this.#id, top, bottom, left, right, mode, rgba), this);
  }
  padLeft(size, color) {
    return this.pad(0, 0, size, 0, color);
  }
  padRight(size, color) {
    return this.pad(0, 0, 0, size, color);
  }
  padTop(size, color) {
    return this.pad(size, 0, 0, 0, color);
  }
  padBottom(size, color) {
    return this.pad(0, size, 0, 0, color);
  }
  warpPolar(innerR = 0.3, outSize = 0) {
    return _sc(E._warpPolar(this.#id, innerR, outSize), this);
  }
  // matrix: a Mat3 or nine numbers row-major, mapping source to destination.
  warpPerspective(dw, dh, matrix, interp = Interp.Bilinear, border = WarpBorder.Transparent) {
    const m = matrix instanceof Mat3 ? matrix.toRowMajor() : matrix;
    return _sc(E._warpPerspective(this.#id, dw, dh, m, interp, border), this);
  }
  // grid: {rows, cols, nodes, border}; each node the source position (0..1)
  // shown at that evenly spaced output point.
  warpGrid(grid, interp = Interp.Bilinear) {
    const border = grid.border ?? WarpBorder.Clamp;
    const nodes = _gridToFlat(grid, "warpGrid");
    const r = JSON.parse(E._warpGrid(this.#id, grid.rows, grid.cols, nodes, interp, border));
    if (r.error !== undefined) throw new Error(r.error);
    return this;
  }
  // grid: each node the position (0..1 of this image) where that evenly
  // spaced point of content lands.
  stampGrid(content, grid, interp = Interp.Bilinear, factor = 1) {
    const nodes = _gridToFlat(grid, "stampGrid");
    return _ip(E._stampGrid(this.#id, content.id, grid.rows, grid.cols, nodes, interp, factor), this);
  }
  // src's corners onto four points of this image (top-left, top-right,
  // bottom-right, bottom-left), composited over it.
  stampAt(src, dstPoints, factor, mode, interp, border) {
    const w = src.width, h = src.height;
    const H = Mat3.estimateHomography(
      [[0, 0], [w - 1, 0], [w - 1, h - 1], [0, h - 1]],
      dstPoints.map((p) => {
        const q = _point(p, "stampAt");
        return [q.x, q.y];
      }),
    );
    const warped = src.clone();
    try {
      warped.warpPerspective(this.#width, this.#height, H, interp ?? 1, border ?? WarpBorder.Transparent);
      this.blendAt(warped, new Px(0, 0), factor ?? 1, mode ?? 10);
    } finally {
      warped.free();
    }
    return this;
  }
  montageH(...others) {
    return _montage([this, ...others], true);
  }
  montageV(...others) {
    return _montage([this, ...others], false);
  }

  // --- colour and tone -------------------------------------------------
  // With a region the method runs again without it on a cut-out or masked
  // copy, which is composited back (_inRegion); otherwise on the image.

  brightness(factor, region) {
    if (_inRegion(this, region, (h) => h.brightness(factor))) return this;
    return _ip(E._brightness(this.#id, factor), this);
  }
  contrast(factor, region) {
    if (_inRegion(this, region, (h) => h.contrast(factor))) return this;
    return _ip(E._contrast(this.#id, factor), this);
  }
  invert(region) {
    if (_inRegion(this, region, (h) => h.invert())) return this;
    return _ip(E._invert(this.#id), this);
  }
  grayscale(region) {
    if (_inRegion(this, region, (h) => h.grayscale())) return this;
    return _ip(E._grayscale(this.#id), this);
  }
  premultiplyAlpha(region) {
    if (_inRegion(this, region, (h) => h.premultiplyAlpha())) return this;
    return _ip(E._premultiplyAlpha(this.#id), this);
  }
  saturation(factor, region) {
    if (_inRegion(this, region, (h) => h.saturation(factor))) return this;
    return _ip(E._saturation(this.#id, factor), this);
  }
  hue(delta, region) {
    if (_inRegion(this, region, (h) => h.hue(delta))) return this;
    return _ip(E._hue(this.#id, delta), this);
  }
  vignette(strength, region) {
    if (_inRegion(this, region, (h) => h.vignette(strength))) return this;
    return _ip(E._vignette(this.#id, strength), this);
  }
  threshold(value, region) {
    if (_inRegion(this, region, (h) => h.threshold(value))) return this;
    return _ip(E._threshold(this.#id, value), this);
  }
  smoothstep(lo, hi, region) {
    if (!(lo < hi)) throw new Error(`smoothstep: lo must be below hi, got ${lo} and ${hi}`);
    if (_inRegion(this, region, (h) => h.smoothstep(lo, hi))) return this;
    return _ip(E._smoothstep(this.#id, lo, hi), this);
  }
  sepia(region) {
    if (_inRegion(this, region, (h) => h.sepia())) return this;
    return _ip(E._sepia(this.#id), this);
  }
  posterize(levels, region) {
    if (_inRegion(this, region, (h) => h.posterize(levels))) return this;
    return _ip(E._posterize(this.#id, levels), this);
  }
  solarize(threshold, region) {
    if (_inRegion(this, region, (h) => h.solarize(threshold))) return this;
    return _ip(E._solarize(this.#id, threshold), this);
  }
  tint(color, strength, region) {
    const [r, g, b] = _resolveColor(color);
    if (_inRegion(this, region, (h) => h.tint(color, strength))) return this;
    return _ip(E._tint(this.#id, r, g, b, strength), this);
  }
  colorJitter(brightness, contrast, saturation, hue, region) {
    if (_inRegion(this, region, (h) => h.colorJitter(brightness, contrast, saturation, hue))) return this;
    return _ip(E._colorJitter(this.#id, brightness, contrast, saturation, hue), this);
  }
  // A rectangle without a mask goes to the native, which applies it itself.
  adjustAlpha(value, mode = AlphaMode.Set, region) {
    const r = _resolveRegion(region);
    if (r.mask) {
      _applyToRegion(this, r, (h) => h.adjustAlpha(value, mode));
      return this;
    }
    const rect = r.rect ? (Array.isArray(r.rect) ? r.rect.slice() : r.rect) : [];
    return _ip(E._adjustAlpha(this.#id, value, mode, rect), this);
  }
  removeWhiteBackground(opts) {
    const threshold = opts?.threshold ?? 0.95;
    const feather = opts?.feather ?? 0.05;
    return _ip(E._removeWhiteBackground(this.#id, threshold, feather), this);
  }
  shadowsHighlights(opts, region) {
    const shadows = opts.shadows ?? 0;
    const highlights = opts.highlights ?? 0;
    if (_inRegion(this, region, (h) => h.shadowsHighlights(opts))) return this;
    return _ip(E._shadowsHighlights(this.#id, shadows, highlights), this);
  }

  // --- neighbourhood filters --------------------------------------------
  // In place, size kept. Sizes and radii go to the natives as given (the
  // natives truncate them); methods with a region run again without it on a
  // cut-out or masked copy.

  gaussianBlur(sigma, region) {
    if (_inRegion(this, region, (h) => h.gaussianBlur(sigma))) return this;
    return _ip(E._gaussianBlur(this.#id, sigma), this);
  }
  anisotropicBlur(sigmaX, sigmaY) {
    return _ip(E._anisotropicBlur(this.#id, sigmaX, sigmaY), this);
  }
  boxBlur(size, region) {
    if (_inRegion(this, region, (h) => h.boxBlur(size))) return this;
    return _ip(E._boxBlur(this.#id, size), this);
  }
  motionBlur(angleDeg, length) {
    return _ip(E._motionBlur(this.#id, angleDeg, length), this);
  }
  medianBlur(radius) {
    return _ip(E._medianBlur(this.#id, radius), this);
  }
  bilateralBlur(d, sigmaColor, sigmaSpace, region) {
    if (_inRegion(this, region, (h) => h.bilateralBlur(d, sigmaColor, sigmaSpace))) return this;
    return _ip(E._bilateralBlur(this.#id, d, sigmaColor, sigmaSpace), this);
  }
  kuwahara(radius, region) {
    if (_inRegion(this, region, (h) => h.kuwahara(radius))) return this;
    return _ip(E._kuwahara(this.#id, radius), this);
  }
  anisotropicKuwahara(radius, region) {
    if (_inRegion(this, region, (h) => h.anisotropicKuwahara(radius))) return this;
    return _ip(E._anisotropicKuwahara(this.#id, radius), this);
  }
  pencilSketch(strength) {
    return _ip(E._pencilSketch(this.#id, strength), this);
  }
  pixelate(size, region) {
    if (_inRegion(this, region, (h) => h.pixelate(size))) return this;
    return _ip(E._pixelate(this.#id, size), this);
  }
  dither(region) {
    if (_inRegion(this, region, (h) => h.dither())) return this;
    return _ip(E._dither(this.#id), this);
  }
  sobel(region) {
    if (_inRegion(this, region, (h) => h.sobel())) return this;
    return _ip(E._sobel(this.#id), this);
  }
  canny(low, high, region) {
    if (_inRegion(this, region, (h) => h.canny(low, high))) return this;
    return _ip(E._canny(this.#id, low, high), this);
  }
  sharpen(amount, region) {
    if (_inRegion(this, region, (h) => h.sharpen(amount))) return this;
    return _ip(E._sharpen(this.#id, amount), this);
  }
  dilate(size, region) {
    if (_inRegion(this, region, (h) => h.dilate(size))) return this;
    return _ip(E._dilate(this.#id, size), this);
  }
  erode(size, region) {
    if (_inRegion(this, region, (h) => h.erode(size))) return this;
    return _ip(E._erode(this.#id, size), this);
  }
  filmGrain(amount, region) {
    if (_inRegion(this, region, (h) => h.filmGrain(amount))) return this;
    return _ip(E._filmGrain(this.#id, amount), this);
  }
  // opts: {type: "gaussian" | "uniform" | "poisson", sigma = 0.05, color, seed}.
  // Without a seed every call draws fresh noise; -1 tells the native so.
  addNoise(opts, region) {
    const kind = opts?.type === "uniform" ? 1 : opts?.type === "poisson" ? 2 : 0;
    const sigma = opts?.sigma ?? 0.05;
    const color = opts?.color ? 1 : 0;
    const seed = opts?.seed;
    if (seed !== undefined && seed !== null && !(Number.isInteger(seed) && seed >= 0)) {
      throw new TypeError(`addNoise: seed must be an integer ≥ 0 — got ${String(seed)}`);
    }
    if (_inRegion(this, region, (h) => h.addNoise(opts))) return this;
    return _ip(E._addNoise(this.#id, kind, sigma, color, seed ?? -1), this);
  }
  oilPaint(radius, levels, region) {
    if (_inRegion(this, region, (h) => h.oilPaint(radius, levels))) return this;
    return _ip(E._oilPaint(this.#id, radius, levels), this);
  }
  // A square kernel needs no sides; a length without a whole square root and
  // no sides matches no kernel shape, and nothing changes.
  convolve(kernel, kw = Math.round(Math.sqrt(kernel.length)), kh = kw) {
    return _ip(E._convolve(this.#id, kernel, kw, kh), this);
  }
  nonLocalMeans(searchRadius, patchRadius, h) {
    return _ip(E._nonLocalMeans(this.#id, searchRadius, patchRadius, h), this);
  }
  orientationField(smoothSigma = 2) {
    return _ip(E._orientationField(this.#id, smoothSigma), this);
  }
  emboss() {
    return this.convolve([-2, -1, 0, -1, 1, 1, 0, 1, 2]);
  }
  // Dark lines on a white ground: Canny edges, thickened, inverted.
  artisticBold(size = 3) {
    this.canny(0.1, 0.2);
    this.dilate(size);
    return this.invert();
  }
  // A blurred, tinted halo under the unchanged image.
  glow(blur = 15, color = "#ffffff", strength = 1) {
    const halo = this.clone();
    let sharp;
    try {
      halo.tint(color, 1).gaussianBlur(blur);
      if (strength < 1) halo.adjustAlpha(strength, AlphaMode.Mul);
      sharp = this.clone();
      this.adjustAlpha(0, AlphaMode.Set);
      this.blendAt(halo, { x: 0, y: 0 }, 1, BlendMode.Over);
      this.blendAt(sharp, { x: 0, y: 0 }, 1, BlendMode.Over);
    } finally {
      halo.free();
      sharp?.free();
    }
    return this;
  }
  // The image over its tinted, blurred shadow moved by (dx, dy); the size is
  // kept, so shadow beyond the edge is lost.
  dropShadow(dx = 5, dy = 5, blur = 5, color = "#000000", strength = 1) {
    const sharp = this.clone();
    let shadow;
    try {
      this.tint(color, 1).gaussianBlur(blur);
      shadow = this.clone();
      this.adjustAlpha(0, AlphaMode.Set);
      this.blendAt(shadow, { x: dx, y: dy }, strength, BlendMode.Over);
      this.blendAt(sharp, { x: 0, y: 0 }, 1, BlendMode.Over);
    } finally {
      sharp.free();
      shadow?.free();
    }
    return this;
  }

  // --- the filter library ---------------------------------------------------
  // spec: a filter name or id (catalogue or script-defined), a JSON text or
  // {filter, …options}; rect [x, y, w, h] in fractions limits it to a region.

  filter(spec, options = {}, rect) {
    return applyFilter(this, spec, options, rect);
  }
  // Gallery effects through the stack filter: one effect (a key or
  // {filter, …params}) takes the options as its own, a list shares them.
  gallery(effects, options = {}, rect) {
    return applyGallery(this, effects, options, rect);
  }

  // --- compositing and pixel access --------------------------------------

  blend(other, factor, mode) {
    return _ip(E._blend(this.#id, other.id, factor, mode ?? 0), this);
  }
  blendAt(other, at, factor, mode) {
    return _ip(E._blendAt(this.#id, other.id, ..._xy(at, "blendAt"), factor, mode ?? 0), this);
  }
  applyMask(mask) {
    return _ip(E._applyMask(this.#id, mask.id), this);
  }
  differenceMap(reference) {
    return _ip(E._differenceMap(this.#id, reference.id), this);
  }
  colorMatch(reference) {
    return _ip(E._colorMatch(this.#id, reference.id), this);
  }
  getPixel(at) {
    const [x, y] = _xy(at, "getPixel");
    const r = JSON.parse(E._getPixel(this.#id, x, y));
    if (r.error !== undefined) throw new Error(r.error);
    return new Pixel(_jsonNumber(r.r), _jsonNumber(r.g), _jsonNumber(r.b), _jsonNumber(r.a));
  }
  // pixel: any colour (a Pixel, a CSS name, hex text, an array).
  setPixel(at, pixel) {
    const [x, y] = _xy(at, "setPixel");
    const [r, g, b, a] = _resolveColor(pixel);
    return _ip(E._setPixel(this.#id, x, y, r, g, b, a), this);
  }
  fillRectangle(x, y, w, h, color) {
    const [r, g, b, a] = _resolveColor(color);
    return _ip(E._fillRectangle(this.#id, Math.trunc(x), Math.trunc(y), Math.trunc(w), Math.trunc(h), [r, g, b, a]), this);
  }
  // One native call per pixel read and one per pixel written: for small images.
  forEachPixel(fn) {
    for (let y = 0; y < this.#height; y++) {
      for (let x = 0; x < this.#width; x++) {
        const out = fn(this.getPixel(new Px(x, y)), x, y);
        if (out instanceof Pixel) this.setPixel(new Px(x, y), out);
      }
    }
    return this;
  }

  // --- text --------------------------------------------------------------
  // Lines at y, y + size × lineHeight, ...; opts is a ZudFont or a plain
  // object {font, size, color, textAlign | anchor, lineHeight, maxWidth}.
  drawText(text, x, y, opts) {
    let family, size, color, textAlign, lineHeight, maxWidth;
    if (opts instanceof ZudFont) {
      ({ family, size, color, textAlign, lineHeight, maxWidth } = opts);
    } else {
      family = opts?.font ?? "Inter";
      size = opts?.size ?? 16;
      color = opts?.color ?? new Pixel(1, 1, 1, 1);
      textAlign = opts?.textAlign ?? (opts?.anchor === "middle" ? "center" : opts?.anchor === "end" ? "right" : "left");
      lineHeight = opts?.lineHeight ?? 1.2;
      maxWidth = opts?.maxWidth;
    }
    const [r, g, b, a] = _resolveColor(color);
    const anchor = textAlign === "center" ? "middle" : textAlign === "right" ? "end" : "start";
    const lines = maxWidth > 0 ? wrapTextByWidth(text, family, size, maxWidth) : String(text).split("\n");
    for (let i = 0; i < lines.length; i++) {
      const err = E._drawText(this.#id, lines[i], family, anchor, [r, g, b, a, x, y + i * size * lineHeight, size]);
      if (err) throw new Error(err);
    }
    return this;
  }

  // --- tracing -------------------------------------------------------------
  // The image traced to SVG text. A text argument names an output to store
  // the SVG in as well (traced with the default options).
  toSVG(optsOrKey = {}) {
    const key = typeof optsOrKey === "string" ? optsOrKey : undefined;
    const options = key === undefined ? optsOrKey : {};
    const r = JSON.parse(E._imageToSVG(this.#id, JSON.stringify(options)));
    if (r.error !== undefined) throw new Error(r.error);
    if (key !== undefined) {
      const err = E._writeSVG(key, r.svg);
      if (err) throw new Error(err);
    }
    return r.svg;
  }

  // --- measurements and the block-DCT watermark ---------------------------
  // The measuring natives answer JSON with {"error": ...} on failure; their
  // infinities arrive as the strings "Infinity" and "-Infinity".

  stats() {
    const r = _measured(E._stats(this.#id));
    return {
      mean: r.mean,
      min: r.min,
      max: r.max,
      stddev: r.stddev,
      sharpness: Number(r.sharpness),
      clippedLow: r.clippedLow,
      clippedHigh: r.clippedHigh,
      transparentFraction: Number(r.transparentFraction),
    };
  }
  compare(reference, opts) {
    const alpha = opts?.alpha ?? true;
    const tolerance = opts?.tolerance ?? 0;
    const r = _measured(E._compare(this.#id, reference.id, alpha, tolerance));
    // Number reads "Infinity" and "-Infinity" back as the infinities (null as 0).
    return {
      mse: Number(r.mse),
      psnr: Number(r.psnr),
      mae: Number(r.mae),
      maxDiff: Number(r.maxDiff),
      differingPixels: Number(r.differingPixels),
      differingFraction: Number(r.differingFraction),
    };
  }
  histogram(bins = 16) {
    bins = Math.trunc(bins);
    const r = _measured(E._histogram(this.#id, bins));
    return { bins: Number(bins), r: r.r, g: r.g, b: r.b, a: r.a };
  }
  dominantColors(count = 5) {
    return _measured(E._dominantColors(this.#id, Math.trunc(count))).colors;
  }
  perceptualHash() {
    return String(_measured(E._perceptualHash(this.#id)).hash);
  }
  // Up to 8 bytes of the payload's UTF-8 text; strength 0..1.
  watermark(payload, opts) {
    const strength = opts?.strength ?? 0.5;
    return _ip(E._watermark(this.#id, payload, strength), this);
  }
  readWatermark() {
    const r = _measured(E._readWatermark(this.#id));
    return { payload: String(r.payload), confidence: Number(r.confidence) };
  }

  // --- the invisible mark ---------------------------------------------------
  // id: 16 hex digits or a text of 1 to 8 bytes. Refuses an image that
  // already carries a mark.
  mark(id, opts) {
    const r = JSON.parse(E._mark(this.#id, id, opts?.strength ?? 0.5));
    if (r.error) throw new Error(String(r.error));
    return this;
  }
  readMark() {
    const r = JSON.parse(E._readMark(this.#id));
    if (r.error) throw new Error(String(r.error));
    return {
      found: Boolean(r.found),
      id: r.id ?? null,
      text: r.text ?? null,
      sync: Number(r.sync),
      cell: Number(r.cell),
      orientation: String(r.orientation ?? "none"),
      angle: Number(r.angle ?? 0),
    };
  }
  // reference: colour statistics ({mean, std}) or an image to measure.
  colorTransfer(reference) {
    const s = reference.mean !== undefined ? reference : _computeColorStats(reference);
    const err = E._applyColorTransfer(this.#id, [s.mean[0], s.mean[1], s.mean[2], s.std[0], s.std[1], s.std[2]]);
    if (err) throw new Error(err);
    return this;
  }

  // --- provenance ------------------------------------------------------

  // Signs a register entry for the photo and hides its id in the pixels;
  // fills EXIF Artist and Copyright where they are blank unless
  // opts.copyright is false. opts: title, strength, copyright.
  protect(opts) {
    const r = JSON.parse(E._protect(this.#id, opts?.title ?? "", opts?.strength ?? 0.5));
    if (r.error) throw new Error(String(r.error));
    r.exifAdded =
      opts?.copyright === false ? [] : this.#fillCopyright(String(r.owner ?? ""), String(r.created ?? ""));
    const id = String(r.id ?? "");
    const title = String(r.title ?? "");
    this.#registerId = id === "" ? undefined : id;
    this.#registerTitle = title === "" ? undefined : title;
    return r;
  }
  #fillCopyright(owner, created) {
    if (owner.trim() === "") return [];
    const exif = this.getMeta("exif") ?? {};
    const blank = (v) => typeof v !== "string" || v.replace(/\0/g, "").trim() === "";
    const taken = String(exif.DateTimeOriginal ?? "");
    const year = /^[0-9]{4}/.test(taken) ? taken.slice(0, 4) : created.slice(0, 4);
    const added = {};
    if (blank(exif.Artist)) added.Artist = owner;
    if (blank(exif.Copyright)) added.Copyright = "\u00a9 " + year + " " + owner;
    const keys = Object.keys(added);
    if (keys.length > 0) this.mergeMeta("exif", added);
    return keys;
  }
  // The verdict for the photo against the device register and the register
  // exports opts.registers names.
  verify(opts) {
    const r = JSON.parse(E._verify(this.#id, JSON.stringify(opts?.registers ?? [])));
    if (r.error) throw new Error(String(r.error));
    return r;
  }
}

// A new image of the images side by side (horizontal) or stacked, each placed
// over a transparent ground.
function _montage(images, horizontal) {
  const who = horizontal ? "montageH" : "montageV";
  let w = 0;
  let h = 0;
  for (const img of images) {
    if (horizontal) {
      w += img.width;
      h = Math.max(h, img.height);
    } else {
      w = Math.max(w, img.width);
      h += img.height;
    }
  }
  if (w > MAX_SIDE || h > MAX_SIDE || w * h > MAX_PIXELS) {
    throw new Error(`${who}: result ${w}x${h} exceeds the limit of ${MAX_PIXELS} pixels`);
  }
  const id = E._createImageBlank(w, h);
  if (id < 0) throw _imageCreationError(who, w, h);
  const result = new ImageHandle(id, w, h);
  let at = 0;
  for (const img of images) {
    const err = horizontal
      ? E._blendAt(id, img.id, at, 0, 1, BlendMode.Over)
      : E._blendAt(id, img.id, 0, at, 1, BlendMode.Over);
    if (err) {
      result.free();
      throw new Error(err);
    }
    at += horizontal ? img.width : img.height;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Engine methods.

let elapsedStart = Date.now();

E.elapsed = function elapsed() {
  return Date.now() - elapsedStart;
};
E.showElapsed = function showElapsed(label) {
  return _logElapsed(E.elapsed(), label);
};
E.resetElapsed = function resetElapsed() {
  elapsedStart = Date.now();
};
E.timer = function timer() {
  return new ZudTimer();
};
E.gc = function gc() {
  E._runGc();
};
E.log = function log(...args) {
  console.log(...args);
};
E.warn = function warn(...args) {
  console.warn(...args);
};
E.error = function error(...args) {
  console.error(...args);
};
E.progress = function progress(label, opts = {}) {
  return new Progress(label, opts);
};

E.createCanvas = function createCanvas(w, h) {
  const [iw, ih] = _toSize(w, h, "createCanvas");
  const id = E._createCanvas(iw, ih);
  if (id < 0) {
    const tw = Math.trunc(w);
    const th = Math.trunc(h);
    if (tw < 0 || th < 0) throw new Error(`createCanvas: negative size ${w}x${h}`);
    if (!(tw >= 1 && th >= 1)) throw new Error(`createCanvas: size ${w}x${h} is empty — a canvas needs at least 1x1 pixels`);
    if (tw > MAX_CANVAS_SIDE || th > MAX_CANVAS_SIDE) {
      throw new Error(`createCanvas: size ${w}x${h} exceeds the limit of ${MAX_CANVAS_SIDE} pixels per side`);
    }
    throw new Error(`createCanvas: not enough memory for a ${w}x${h} canvas`);
  }
  return new CanvasHandle(id, iw, ih);
};
E.createPath = function createPath() {
  return new PathHandle(E._createPath());
};
// The SVG canvas keeps a fractional size: the document states it as given.
E.createSVGCanvas = function createSVGCanvas(w, h) {
  return new SVGCanvasHandle(..._toSize(w, h, "createSVGCanvas", false));
};

E.animation = animation;
E.tool = tool;
E.detectFaces = detectFaces;
E.fetch = engineFetch;
E.fetchStream = engineFetchStream;
E.parseSSE = engineParseSSE;
E.allowExternalURL = engineAllowExternalURL;

// The device's signing identity, key proofs and the register of protected
// photos. Each method parses its native's JSON answer and throws its error.
function _provenanceResult(json) {
  const r = JSON.parse(json);
  if (r !== null && typeof r === "object" && r.error) throw new Error(r.error);
  return r;
}
E.provenance = {
  identity() {
    return _provenanceResult(E._provenanceIdentity());
  },
  init(owner) {
    return _provenanceResult(E._provenanceInit(owner));
  },
  keyProof(challenge, userId) {
    return _provenanceResult(E._provenanceKeyProof(challenge, userId));
  },
  backup(password) {
    return _provenanceResult(E._provenanceBackup(password)).backup;
  },
  restore(text, password) {
    return _provenanceResult(E._provenanceRestore(text, password));
  },
  history() {
    const r = JSON.parse(E._provenanceHistory());
    if (!Array.isArray(r)) throw new Error(r?.error);
    return r;
  },
  pkiProof(challenge) {
    return _provenanceResult(E._provenancePkiProof(challenge));
  },
  historyRemove(id) {
    return _provenanceResult(E._provenanceHistoryClean(id));
  },
  historyStripThumbs() {
    return _provenanceResult(E._provenanceHistoryClean());
  },
  verifySeal(keyOrPath) {
    return _provenanceResult(E._provenanceVerifySeal(keyOrPath));
  },
};

// A declared input's name, an artifact reference or a file path.
E.loadImage = function loadImage(path) {
  const r = JSON.parse(E._loadImageJSON(path));
  if (r.error !== undefined) throw new Error(r.error);
  return new ImageHandle(r.id, r.width, r.height);
};
// Encoded image bytes: an ArrayBuffer or any array of byte values.
E.loadImageFromBytes = function loadImageFromBytes(bytes) {
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  const r = JSON.parse(E._loadImageFromB64(_bytesToBase64(view)));
  if (r.error !== undefined) throw new Error(`Engine.loadImageFromBytes: ${r.error}`);
  return new ImageHandle(r.id, r.width, r.height);
};
// SVG text, a declared input, or a path or artifact reference, rendered at
// `scale` into a new image.
E.loadSVG = function loadSVG(svgOrPath, scale = 1) {
  const r = JSON.parse(E._loadSVG(svgOrPath, scale));
  if (r.error) throw new Error(r.error);
  return new ImageHandle(r.id, r.width, r.height);
};
E.writeSVG = function writeSVG(path, svg) {
  const err = E._writeSVG(path, svg);
  if (err) throw new Error(err);
};
E.loadFont = function loadFont(path) {
  const err = E._loadFont(path);
  if (err) throw new Error(err);
};
E.useFont = function useFont(family, size, opts) {
  return new ZudFont(family, size, opts);
};
// Stores a string or an image on the artifact server; the reference object.
E.writeArtifact = function writeArtifact(name, data, opts) {
  let r;
  const optsJson = opts === undefined ? "" : JSON.stringify(opts);
  if (typeof data === "string") r = E._writeArtifact(-1, data, name, optsJson);
  else if (data instanceof ImageHandle) r = E._writeArtifact(data.id, "", name, optsJson);
  else throw new Error("Engine.writeArtifact: data must be an image or a string");
  const parsed = JSON.parse(r);
  if (parsed.error) throw new Error(parsed.error);
  return parsed;
};
E.env = function env(name) {
  if (typeof name !== "string" || !name.startsWith("QUIBA_")) {
    throw new Error(`Engine.env: only QUIBA_-prefixed variables are readable for safety (got '${name}')`);
  }
  return E._env(name);
};
E.saveImage = function saveImage(handle, path, opts) {
  const [quality, lossy, format, bitDepth] = _saveArgs(opts ?? {});
  const err = E._saveImageResult(handle.id, path, quality, lossy, format, bitDepth);
  if (err) throw new Error(err);
};

E.handleDims = function handleDims(id) {
  return JSON.parse(E._handleDimsJSON(id));
};

// The handle reports the size the image has: whole pixels, as the natives
// take them; a refusal names the size as given.
function _createColored(who, w, h, color) {
  const [iw, ih] = _toSize(w, h, who);
  const [r, g, b, a] = _resolveColor(color);
  const id = E._createImageColored(iw, ih, [r, g, b, a]);
  if (id < 0) throw _imageCreationError(who, w, h);
  return new ImageHandle(id, iw, ih);
}
E.createImage = function createImage(w, h, color) {
  if (color !== undefined) return _createColored("createImage", w, h, color);
  const [iw, ih] = _toSize(w, h, "createImage");
  const id = E._createImageBlank(iw, ih);
  if (id < 0) throw _imageCreationError("createImage", w, h);
  return new ImageHandle(id, iw, ih);
};
E.createColoredImage = function createColoredImage(w, h, color) {
  return _createColored("createColoredImage", w, h, color);
};
E.createNoise = function createNoise(w, h, opts = {}) {
  const [iw, ih] = _toSize(w, h, "createNoise");
  const scale = opts.scale ?? 64;
  const octaves = opts.octaves ?? 4;
  const seed = opts.seed ?? 0;
  if (!(scale > 0)) throw new Error(`createNoise: scale must be above 0, got ${scale}`);
  if (!(Number.isInteger(octaves) && octaves >= 1 && octaves <= 12)) {
    throw new Error(`createNoise: octaves must be an integer 1–12, got ${octaves}`);
  }
  if (!(Number.isInteger(seed) && seed >= 0)) throw new Error(`createNoise: seed must be an integer >= 0, got ${seed}`);
  const id = E._createNoise(iw, ih, scale, octaves, seed);
  if (id < 0) throw new Error(`createNoise: failed for ${w}x${h}`);
  return new ImageHandle(id, iw, ih);
};
E.clone = function clone(handle) {
  const id = E._cloneImage(handle.id);
  if (id < 0) throw _cloneError(handle, "clone: invalid handle " + handle.id);
  return new ImageHandle(id, handle.width, handle.height);
};

// Geometry shortcuts: the method of the same name on the first argument.
E.flipH = function flipH(h) { return h.flipH(); };
E.flipV = function flipV(h) { return h.flipV(); };
E.rotate = function rotate(h, a) { return h.rotate(a); };
E.fisheye = function fisheye(h, center, r, a) { return h.fisheye(center, r, a); };
E.swirl = function swirl(h, center, r, a) { return h.swirl(center, r, a); };
E.wave = function wave(h, ax, ay, wx, wy) { return h.wave(ax, ay, wx, wy); };
E.kaleidoscope = function kaleidoscope(h, center, s, r) { return h.kaleidoscope(center, s, r); };
E.rotateExpand = function rotateExpand(h, a) { return h.rotateExpand(a); };
E.crop = function crop(h, x, y, w, ht) { return h.crop(x, y, w, ht); };
E.resize = function resize(h, w, ht, i) { return h.resize(w, ht, i); };
E.pad = function pad(h, t, b, l, r, color, border) { return h.pad(t, b, l, r, color, border); };
E.warpPerspective = function warpPerspective(h, dw, dh, m, i) { return h.warpPerspective(dw, dh, m, i); };
E.warpPolar = function warpPolar(h, innerR, outSize) { return h.warpPolar(innerR, outSize); };

// Colour, tone and compositing shortcuts: the method of the same name on the
// first argument, without a region.
E.brightness = function brightness(h, f) { return h.brightness(f); };
E.contrast = function contrast(h, f) { return h.contrast(f); };
E.invert = function invert(h) { return h.invert(); };
E.grayscale = function grayscale(h) { return h.grayscale(); };
E.saturation = function saturation(h, f) { return h.saturation(f); };
E.hue = function hue(h, f) { return h.hue(f); };
E.vignette = function vignette(h, f) { return h.vignette(f); };
E.threshold = function threshold(h, f) { return h.threshold(f); };
E.removeWhiteBackground = function removeWhiteBackground(h, opts) { return h.removeWhiteBackground(opts); };
E.sepia = function sepia(h) { return h.sepia(); };
E.colorJitter = function colorJitter(h, b, c, s, u) { return h.colorJitter(b, c, s, u); };
E.tint = function tint(h, color, s) { return h.tint(color, s); };
E.smoothstep = function smoothstep(h, lo, hi) { return h.smoothstep(lo, hi); };
E.posterize = function posterize(h, l) { return h.posterize(l); };
E.solarize = function solarize(h, t) { return h.solarize(t); };
E.premultiplyAlpha = function premultiplyAlpha(h) { return h.premultiplyAlpha(); };
E.blend = function blend(h, o, f, m) { return h.blend(o, f, m); };
E.blendAt = function blendAt(h, o, at, f, m) { return h.blendAt(o, at, f, m); };
E.applyMask = function applyMask(h, mask) { return h.applyMask(mask); };
E.differenceMap = function differenceMap(h, reference) { return h.differenceMap(reference); };
E.getPixel = function getPixel(h, at) { return h.getPixel(at); };
E.setPixel = function setPixel(h, at, pixel) { return h.setPixel(at, pixel); };

// Filter shortcuts: the method of the same name on the first argument,
// without a region.
E.gaussianBlur = function gaussianBlur(h, s) { return h.gaussianBlur(s); };
E.boxBlur = function boxBlur(h, n) { return h.boxBlur(n); };
E.dither = function dither(h) { return h.dither(); };
E.pixelate = function pixelate(h, n) { return h.pixelate(n); };
E.sobel = function sobel(h) { return h.sobel(); };
E.sharpen = function sharpen(h, a) { return h.sharpen(a); };
E.dilate = function dilate(h, n) { return h.dilate(n); };
E.erode = function erode(h, n) { return h.erode(n); };
E.filmGrain = function filmGrain(h, a) { return h.filmGrain(a); };
E.addNoise = function addNoise(h, opts) { return h.addNoise(opts); };
E.canny = function canny(h, lo, hi) { return h.canny(lo, hi); };
E.bilateralBlur = function bilateralBlur(h, d, sc, ss) { return h.bilateralBlur(d, sc, ss); };
E.oilPaint = function oilPaint(h, r, l) { return h.oilPaint(r, l); };
E.glow = function glow(h, blur, color, strength) { return h.glow(blur, color, strength); };
E.dropShadow = function dropShadow(h, dx, dy, blur, color, strength) {
  return h.dropShadow(dx, dy, blur, color, strength);
};
E.artisticBold = function artisticBold(h, size) { return h.artisticBold(size); };
E.orientationField = function orientationField(h, smoothSigma) { return h.orientationField(smoothSigma); };

// The filter library: the catalogue joined with the filters defined in
// script. The catalogue is read from the native on first use.
setOrnifexSource(() => E._oxFilters());
connectImages(ImageHandle, _applyInRect);
E.filters = function filters(query) {
  return listFilters(query);
};
E.defineFilter = function defineScriptFilter(name, definition, extension = "script") {
  if (typeof extension !== "string" || !/^[a-z][a-z0-9_-]*$/i.test(extension)) {
    throw new Error(`defineFilter: invalid extension name "${extension}"`);
  }
  defineFilter(name, definition, `ext.${extension}`);
};
E.filterParams = filterParams;
Object.defineProperty(E, "preview", { get: previewInfo, enumerable: true });
E.filter = function filter(h, name, options) { return h.filter(name, options); };
E.gallery = function gallery(h, effects, options) { return h.gallery(effects, options); };

// Measurements.
E.colorStats = function colorStats(img) { return _computeColorStats(img); };
E.colorTransfer = function colorTransfer(target, reference) { return target.colorTransfer(reference); };

const HEX_BITS = [0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4];

// Bits that differ between two 16-digit hex hashes (shorter ones are padded
// with leading zeros; letter case and surrounding space do not count).
E.hashDistance = function hashDistance(a, b) {
  const norm = (v) => String(v).trim().toLowerCase().padStart(16, "0");
  const x = norm(a);
  const y = norm(b);
  if (x.length !== 16 || y.length !== 16) throw new Error("hashDistance: expected two 16-character hex hashes");
  let bits = 0;
  for (let i = 0; i < 16; i++) {
    const p = parseInt(x[i], 16);
    const q = parseInt(y[i], 16);
    if (Number.isNaN(p) || Number.isNaN(q)) throw new Error("hashDistance: not a hex hash");
    bits += HEX_BITS[p ^ q];
  }
  return bits;
};

// ---------------------------------------------------------------------------
// Globals, in this order.

globalThis.ImageHandle = ImageHandle;
globalThis.Pixel = Pixel;
globalThis.ZudFont = ZudFont;
globalThis.Progress = Progress;
globalThis.Headers = EngineHeaders;
globalThis.Response = EngineResponse;
globalThis.ReadableStream = EngineReadableStream;
globalThis.StreamedResponse = EngineStreamedResponse;
globalThis.Px = Px;
globalThis.UV = UV;
globalThis.px = px;
globalThis.uv = uv;
globalThis.BlendMode = BlendMode;
globalThis.Blend = Blend;
globalThis.Interp = Interp;
globalThis.BorderMode = BorderMode;
globalThis.WarpBorder = WarpBorder;
globalThis.AlphaMode = AlphaMode;
globalThis.NamedColor = NamedColor;
Pixel.fromName = pixelFromName;
Pixel.prototype.closestName = function closestName() {
  return closestColorName(this);
};
globalThis.Matrix = Matrix;
