// A colour with straight alpha, channels nominally 0..1.

function hexPair(text) {
  return /^[0-9a-fA-F]{1,2}$/.test(text) ? parseInt(text, 16) : NaN;
}

function hex2(v) {
  return v.toString(16).padStart(2, "0");
}

export class Pixel {
  constructor(r, g, b, a = 1) {
    this.r = r;
    this.g = g;
    this.b = b;
    this.a = a;
  }

  static fromHSL(h, s, l, a = 1) {
    if (s === 0) return new Pixel(l, l, l, a);
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    const hue = (t) => {
      if (t < 0) t += 1;
      if (t > 1) t -= 1;
      if (t < 1 / 6) return p + (q - p) * 6 * t;
      if (t < 1 / 2) return q;
      if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
      return p;
    };
    const t = h / 360;
    return new Pixel(hue(t + 1 / 3), hue(t), hue(t - 1 / 3), a);
  }

  // Digits are not validated here: bad digits give NaN channels.
  static fromHex(text) {
    let s = String(text);
    if (s.startsWith("#")) s = s.slice(1);
    if (s.length <= 4) {
      const d = (i) => hexPair((s[i] ?? "x") + (s[i] ?? "x"));
      const a = s.length === 4 ? d(3) / 255 : 1;
      return new Pixel(d(0) / 255, d(1) / 255, d(2) / 255, a);
    }
    const pair = (i) => hexPair(s.slice(i, i + 2));
    const a = s.length === 8 ? pair(6) / 255 : 1;
    return new Pixel(pair(0) / 255, pair(2) / 255, pair(4) / 255, a);
  }

  toHSL() {
    const { r, g, b } = this;
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const l = (max + min) / 2;
    if (max === min) return { h: 0, s: 0, l };
    const d = max - min;
    const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    let h;
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    return { h: h * 60, s, l };
  }

  toHex() {
    let out = "#" + hex2(Math.round(this.r * 255)) + hex2(Math.round(this.g * 255)) + hex2(Math.round(this.b * 255));
    if (this.a < 1) out += hex2(Math.round(this.a * 255));
    return out;
  }

  toString() {
    return `rgba(${Math.trunc(this.r * 255)},${Math.trunc(this.g * 255)},${Math.trunc(this.b * 255)},${this.a.toFixed(3)})`;
  }

  clone() {
    return new Pixel(this.r, this.g, this.b, this.a);
  }
}
