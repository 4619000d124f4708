// Raster canvases: paths filled and stroked with colours and gradients under
// a transform with saved states, turned into images on request.
import { registerHandle, unregisterHandle } from "./handle-registry.js";
import { _resolveColor, _normalizeColorStop, _toPx } from "./value-helpers.js";

const EC = globalThis.Engine;

// The native's failure text thrown; the canvas otherwise.
function _done(err, self) {
  if (err) throw new Error(err);
  return self;
}

export class CanvasHandle {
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

  fill(color) {
    const [r, g, b, a] = _resolveColor(color);
    return _done(EC._canvasFill(this.#id, r, g, b, a), this);
  }
  pen(color, width) {
    const [r, g, b, a] = _resolveColor(color);
    return _done(EC._canvasPen(this.#id, r, g, b, a, width), this);
  }
  drawPath(path, stroke = false) {
    return _done(EC._canvasDrawPath(this.#id, path.id, stroke ? 1 : 0), this);
  }
  drawPathStr(svgStr, stroke = false) {
    return _done(EC._canvasDrawPathStr(this.#id, svgStr, stroke ? 1 : 0), this);
  }
  save() {
    EC._canvasSave(this.#id);
    return this;
  }
  restore() {
    EC._canvasRestore(this.#id);
    return this;
  }
  translate(x, y) {
    EC._canvasTranslate(this.#id, x, y);
    return this;
  }
  scale(sx, sy) {
    EC._canvasScale(this.#id, sx, sy);
    return this;
  }
  rotate(angle) {
    EC._canvasRotate(this.#id, angle);
    return this;
  }
  linearGradient(p1, p2, colors, stops) {
    const a = _toPx(p1);
    const b = _toPx(p2);
    const flat = colors.flatMap(_normalizeColorStop);
    return _done(EC._canvasLinearGradient(this.#id, a.x, a.y, b.x, b.y, flat, stops), this);
  }
  radialGradient(center, r, colors, stops) {
    const c = _toPx(center);
    const flat = colors.flatMap(_normalizeColorStop);
    return _done(EC._canvasRadialGradient(this.#id, c.x, c.y, r, flat, stops), this);
  }
  toImage() {
    const r = JSON.parse(EC._canvasToImage(this.#id));
    if (r.error !== undefined) throw new Error(r.error);
    return new globalThis.ImageHandle(r.id, r.width, r.height);
  }

  free() {
    unregisterHandle(this);
    EC.freeHandle(this.#id);
  }
}
