// A canvas that writes SVG text instead of pixels, with the drawing calls of
// the raster canvas. It needs no native.
import { Pixel } from "../pixel.js";
import { _resolveColor, _normalizeColorStop, _toPx } from "./value-helpers.js";
import { _f as _f2 } from "./path-handle.js";

function _rgba(r, g, b, a) {
  return `rgba(${Math.round(r * 255)},${Math.round(g * 255)},${Math.round(b * 255)},${_f2(a)})`;
}

// What an SVG document cannot hold at all (control characters other than
// tab, line feed and carriage return, U+FFFE, U+FFFF and lone surrogates)
// becomes U+FFFD, which renderers draw as the mark of a character they cannot
// show; so any text, file names included, keeps the document readable.
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

function _escapeText(s) {
  return String(s).replace(NOT_XML, "\uFFFD").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// Attribute values also escape the double quote that delimits them, so text
// from a script cannot end the attribute or start markup.
function _escapeAttr(s) {
  return _escapeText(s).replace(/"/g, "&quot;");
}

export class SVGCanvasHandle {
  #width;
  #height;
  #defs = [];
  #body = [];
  #paint = { fill: [0, 0, 0, 1], strokeColor: null, strokeWidth: 1 };
  #stack = [];
  #transform = null;
  #gradientCounter = 0;

  constructor(width, height) {
    this.#width = width;
    this.#height = height;
  }

  fill(color) {
    this.#paint.fill = _resolveColor(color);
    return this;
  }
  pen(color, width) {
    this.#paint.strokeColor = _resolveColor(color);
    this.#paint.strokeWidth = width;
    return this;
  }
  save() {
    this.#stack.push({ paint: { ...this.#paint }, transform: this.#transform });
    return this;
  }
  restore() {
    const s = this.#stack.pop();
    if (s !== undefined) {
      this.#paint = s.paint;
      this.#transform = s.transform;
    }
    return this;
  }
  #addTransform(t) {
    this.#transform = this.#transform === null ? t : `${this.#transform} ${t}`;
    return this;
  }
  translate(x, y) {
    return this.#addTransform(`translate(${_f2(x)},${_f2(y)})`);
  }
  scale(sx, sy) {
    return this.#addTransform(`scale(${_f2(sx)},${_f2(sy)})`);
  }
  rotate(angle) {
    return this.#addTransform(`rotate(${_f2(angle)})`);
  }

  #stops(colors, stops) {
    return colors
      .map((c, i) => {
        const [r, g, b2, alpha] = _normalizeColorStop(c);
        return `<stop offset="${_f2(stops[i])}" stop-color="${_rgba(r, g, b2, alpha)}"/>`;
      })
      .join("");
  }
  linearGradient(p1, p2, colors, stops) {
    const a = _toPx(p1);
    const b = _toPx(p2);
    const id = `lg${++this.#gradientCounter}`;
    this.#defs.push(
      `<linearGradient id="${id}" gradientUnits="userSpaceOnUse" x1="${_f2(a.x)}" y1="${_f2(a.y)}" ` +
        `x2="${_f2(b.x)}" y2="${_f2(b.y)}">${this.#stops(colors, stops)}</linearGradient>`,
    );
    this.#paint.fill = `url(#${id})`;
    return this;
  }
  radialGradient(center, r, colors, stops) {
    const c = _toPx(center);
    const id = `rg${++this.#gradientCounter}`;
    this.#defs.push(
      `<radialGradient id="${id}" gradientUnits="userSpaceOnUse" cx="${_f2(c.x)}" cy="${_f2(c.y)}" ` +
        `r="${_f2(r)}">${this.#stops(colors, stops)}</radialGradient>`,
    );
    this.#paint.fill = `url(#${id})`;
    return this;
  }

  #tx() {
    return this.#transform === null ? "" : ` transform="${_escapeAttr(this.#transform)}"`;
  }
  drawPath(path, stroke = false) {
    return this.drawPathStr(path.svgD, stroke);
  }
  drawPathStr(svgD, stroke = false) {
    if (!svgD) return this;
    const attrs = [`d="${_escapeAttr(svgD)}"`];
    if (stroke) {
      attrs.push(`fill="none"`);
      const sc = this.#paint.strokeColor;
      if (sc !== null) attrs.push(`stroke="${_rgba(sc[0], sc[1], sc[2], sc[3])}"`);
      attrs.push(`stroke-width="${_f2(this.#paint.strokeWidth)}"`);
    } else {
      const f = this.#paint.fill;
      attrs.push(typeof f === "string" ? `fill="${_escapeAttr(f)}"` : `fill="${_rgba(f[0], f[1], f[2], f[3])}"`);
    }
    this.#body.push(`<path ${attrs.join(" ")}${this.#tx()}/>`);
    return this;
  }
  drawText(text, x, y, opts) {
    const family = opts?.font ?? "Inter";
    const size = opts?.size ?? 16;
    const [r, g, b, a] = _resolveColor(opts?.color ?? new Pixel(1, 1, 1, 1));
    const anchor = opts?.anchor ?? "start";
    this.#body.push(
      `<text x="${_f2(x)}" y="${_f2(y)}" font-family="${_escapeAttr(family)}" font-size="${_f2(size)}" ` +
        `fill="${_rgba(r, g, b, a)}" text-anchor="${_escapeAttr(anchor)}"${this.#tx()}>${_escapeText(text)}</text>`,
    );
    return this;
  }

  toString() {
    const defs = this.#defs.length > 0 ? `<defs>${this.#defs.join("")}</defs>` : "";
    return (
      `<svg xmlns="http://www.w3.org/2000/svg" width="${this.#width}" height="${this.#height}" ` +
      `viewBox="0 0 ${this.#width} ${this.#height}">${defs}${this.#body.join("")}</svg>`
    );
  }

  free() {}
}
