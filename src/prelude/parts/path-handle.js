// Paths built point by point: each method extends the native path and, in
// step, an SVG path-data text (svgD) that the SVG canvas draws from.
import { registerHandle, unregisterHandle } from "./handle-registry.js";

const EP = globalThis.Engine;

// A number for path data: three decimals at most, without trailing zeros or
// a trailing point.
export function _f(n) {
  let s = n.toFixed(3);
  if (s.includes(".")) s = s.replace(/0+$/, "").replace(/\.$/, "");
  return s;
}

export class PathHandle {
  #id;
  #d = "";

  constructor(id) {
    this.#id = id;
    registerHandle(this, id);
  }

  get id() {
    return this.#id;
  }
  get svgD() {
    return this.#d;
  }

  // A command that starts a contour: one space before it unless it is first.
  #start(text) {
    this.#d += (this.#d === "" ? "" : " ") + text;
    return this;
  }
  #append(text) {
    this.#d += " " + text;
    return this;
  }

  moveTo(x, y) {
    EP._pathMoveTo(this.#id, x, y);
    return this.#start(`M${_f(x)},${_f(y)}`);
  }
  lineTo(x, y) {
    EP._pathLineTo(this.#id, x, y);
    return this.#append(`L${_f(x)},${_f(y)}`);
  }
  quadTo(x1, y1, x, y) {
    EP._pathQuadTo(this.#id, x1, y1, x, y);
    return this.#append(`Q${_f(x1)},${_f(y1)} ${_f(x)},${_f(y)}`);
  }
  cubicTo(x1, y1, x2, y2, x, y) {
    EP._pathCubicTo(this.#id, x1, y1, x2, y2, x, y);
    return this.#append(`C${_f(x1)},${_f(y1)} ${_f(x2)},${_f(y2)} ${_f(x)},${_f(y)}`);
  }
  rect(x, y, w, h) {
    EP._pathRect(this.#id, x, y, w, h);
    return this.#start(
      `M${_f(x)},${_f(y)} L${_f(x + w)},${_f(y)} L${_f(x + w)},${_f(y + h)} L${_f(x)},${_f(y + h)} Z`,
    );
  }
  circle(cx, cy, r) {
    EP._pathCircle(this.#id, cx, cy, r);
    return this.#start(
      `M${_f(cx + r)},${_f(cy)} A${_f(r)},${_f(r)} 0 1 1 ${_f(cx - r)},${_f(cy)} ` +
        `A${_f(r)},${_f(r)} 0 1 1 ${_f(cx + r)},${_f(cy)} Z`,
    );
  }
  close() {
    EP._pathClose(this.#id);
    return this.#append("Z");
  }

  free() {
    unregisterHandle(this);
    EP.freeHandle(this.#id);
  }
}
