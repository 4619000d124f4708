// Checks and conversions of script values before they reach a native.
import { Pixel } from "../pixel.js";
import { pixelFromName } from "../named-colors.js";
import { Px } from "../coord.js";

const isFiniteNumber = (v) => typeof v === "number" && Number.isFinite(v);

// The largest magnitude of a 32-bit float, the natives' number for colours.
// A colour value beyond it is taken as it, so that a finite colour never
// reaches a native as an infinite one.
const FLOAT_MAX = 3.4028234663852886e38;
const inFloatRange = (v) => (v > FLOAT_MAX ? FLOAT_MAX : v < -FLOAT_MAX ? -FLOAT_MAX : v);

// Any colour a script may give → [r, g, b, a].
export function _resolveColor(c) {
  if (typeof c === "string") {
    const s = c.trim();
    let p = null;
    if (!s.startsWith("#")) {
      try {
        p = pixelFromName(s);
      } catch (e) {
        if (!/^[0-9a-fA-F]{3,8}$/.test(s)) {
          throw new Error(
            `unknown colour ${JSON.stringify(c)} — use a CSS name like "tomato" or "transparent", ` +
              `a hex string "#rrggbb" / "#rrggbbaa", a Pixel, or an [r,g,b(,a)] array`,
          );
        }
      }
    }
    if (p === null) {
      p = Pixel.fromHex(s);
      if (![p.r, p.g, p.b, p.a].every((v) => Number.isFinite(v))) {
        throw new Error(
          `colour ${JSON.stringify(c)} did not read as numbers — a hex string needs 3, 4, 6 or 8 digits after the '#'`,
        );
      }
    }
    return [p.r, p.g, p.b, p.a];
  }
  if (Array.isArray(c)) {
    const arr = c;
    if (arr.length !== 3 && arr.length !== 4) {
      throw new Error(`color array must be [r,g,b] or [r,g,b,a], got length ${arr.length}`);
    }
    if (!arr.every(isFiniteNumber)) {
      throw new Error(`color array must contain finite numbers, got ${JSON.stringify(arr)}`);
    }
    return [arr[0], arr[1], arr[2], arr.length === 4 ? arr[3] : 1].map(inFloatRange);
  }
  if (c !== null && typeof c === "object" && typeof c.r === "number" && typeof c.g === "number" && typeof c.b === "number") {
    const rgba = [c.r, c.g, c.b, typeof c.a === "number" ? c.a : 1];
    if (!rgba.every(Number.isFinite)) {
      throw new Error(`color must contain finite numbers, got ${JSON.stringify(c)}`);
    }
    return rgba.map(inFloatRange);
  }
  throw new Error(`color must be a Pixel, hex string, or [r,g,b(,a)] array — got ${JSON.stringify(c)}`);
}

// Gradient stops: every form a colour takes, each stop as [r, g, b, a].
export function _normalizeColorStop(c) {
  return _resolveColor(c);
}

// A point: [x, y] becomes a Px, {x, y} (a Px or a plain object) is returned
// as it is; both with finite numbers.
export function _toPx(p) {
  if (Array.isArray(p)) {
    if (p.length !== 2 || !p.every(isFiniteNumber)) {
      throw new Error(`Px tuple must be [x, y] with 2 finite numbers, got ${JSON.stringify(p)}`);
    }
    return new Px(p[0], p[1]);
  }
  if (p !== null && typeof p === "object" && isFiniteNumber(p.x) && isFiniteNumber(p.y)) return p;
  throw new Error(`Px must be {x, y} or [x, y] with finite numbers, got ${JSON.stringify(p)}`);
}

// A width and height in pixels, finite numbers, as the methods that make
// something of that size take them: fractions dropped toward zero, as the
// natives drop them, unless `whole` is false.
export function _toSize(w, h, who, whole = true) {
  if (!isFiniteNumber(w) || !isFiniteNumber(h)) {
    const shown = (v) => (typeof v === "string" ? JSON.stringify(v) : String(v));
    throw new TypeError(`${who}: width and height must be finite numbers, got ${shown(w)}x${shown(h)}`);
  }
  // + 0 makes a negative zero a plain one.
  return whole ? [Math.trunc(w) + 0, Math.trunc(h) + 0] : [w + 0, h + 0];
}
