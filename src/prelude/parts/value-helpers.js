// Checks and conversions of script values before they reach a native.
import { Pixel } from "../pixel.js";
import { pixelFromName } from "../named-colors.js";
import { Px } from "../coord.js";

const isFiniteNumber = (v) => typeof v === "number" && Number.isFinite(v);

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
    return [arr[0], arr[1], arr[2], arr.length === 4 ? arr[3] : 1];
  }
  if (c !== null && typeof c === "object" && typeof c.r === "number" && typeof c.g === "number" && typeof c.b === "number") {
    return [c.r, c.g, c.b, typeof c.a === "number" ? c.a : 1];
  }
  throw new Error(`color must be a Pixel, hex string, or [r,g,b(,a)] array — got ${JSON.stringify(c)}`);
}

// Gradient stops: arrays pass unchanged, anything else is resolved.
export function _normalizeColorStop(c) {
  return Array.isArray(c) ? c : _resolveColor(c);
}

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
