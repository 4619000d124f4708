// Text styles and line wrapping for ImageHandle.drawText.

// The estimated advance of one character as a fraction of the font size; one
// value for every family, monospace ones included.
export function avgAdvanceFraction(_family) {
  return 0.5;
}

// Lines of `text` that fit `maxWidthPx`, estimated with avgAdvanceFraction:
// paragraphs at "\n", words between runs of white space, a word wider than the
// width alone on its line, an empty paragraph as one empty line.
export function wrapTextByWidth(text, family, size, maxWidthPx) {
  const advance = avgAdvanceFraction(family) * size;
  const lines = [];
  for (const paragraph of String(text).split("\n")) {
    const words = paragraph.split(/\s+/).filter((w) => w.length > 0);
    if (words.length === 0) {
      lines.push("");
      continue;
    }
    let line = words[0];
    for (let i = 1; i < words.length; i++) {
      const word = words[i];
      if ((line.length + 1 + word.length) * advance > maxWidthPx && line.length > 0) {
        lines.push(line);
        line = word;
      } else {
        line += " " + word;
      }
    }
    if (line.length > 0) lines.push(line);
  }
  return lines;
}

// A font style: family, pixel size, colour, alignment, line height (a
// multiple of the size) and an optional wrapping width in pixels.
export class ZudFont {
  constructor(family, size, opts = {}) {
    if (typeof family !== "string" || family.length < 1) {
      throw new Error("ZudFont: family must be a non-empty string");
    }
    if (typeof size !== "number" || !Number.isFinite(size) || !(size > 0)) {
      throw new Error("ZudFont: size must be a positive number");
    }
    this.family = family;
    this.size = size;
    this.color = opts.color ?? "#ffffff";
    this.textAlign = opts.textAlign ?? "left";
    this.lineHeight = opts.lineHeight ?? 1.2;
    this.maxWidth = opts.maxWidth;
  }

  with(overrides = {}) {
    return new ZudFont(overrides.family ?? this.family, overrides.size ?? this.size, {
      color: overrides.color ?? this.color,
      textAlign: overrides.textAlign ?? this.textAlign,
      lineHeight: overrides.lineHeight ?? this.lineHeight,
      maxWidth: overrides.maxWidth ?? this.maxWidth,
    });
  }
}
