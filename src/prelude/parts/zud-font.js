// Text styles and line wrapping for ImageHandle.drawText.

// The estimated advance of one character as a fraction of the font size; one
// value for every family, monospace ones included.
export function avgAdvanceFraction(_family) {
  return 0.5;
}

// Wide characters: the East Asian wide and fullwidth ranges (CJK ideographs
// and their extensions, radicals, CJK symbols and punctuation, kana, Hangul
// syllables and leading jamo, Yi, compatibility and vertical forms, fullwidth
// forms) as pairs of first and last code points; emoji shown as pictures are
// found by their property. A wide character takes about the whole font size.
const WIDE_RANGES = [
  0x1100, 0x115f, 0x2e80, 0x303e, 0x3041, 0x33ff, 0x3400, 0x4dbf, 0x4e00, 0x9fff, 0xa000, 0xa4cf,
  0xa960, 0xa97f, 0xac00, 0xd7a3, 0xf900, 0xfaff, 0xfe10, 0xfe19, 0xfe30, 0xfe6f, 0xff01, 0xff60,
  0xffe0, 0xffe6, 0x16fe0, 0x1b2ff, 0x1f200, 0x1f2ff, 0x20000, 0x3fffd,
];
const EMOJI_PRESENTATION = /\p{Emoji_Presentation}/u;

function isWide(cp, ch) {
  for (let i = 0; i < WIDE_RANGES.length && cp >= WIDE_RANGES[i]; i += 2) {
    if (cp <= WIDE_RANGES[i + 1]) return true;
  }
  return cp >= 0x231a && EMOJI_PRESENTATION.test(ch);
}

// What stays with the character before it: combining marks and variation
// selectors, emoji skin-tone modifiers and tags, the character after a zero
// width joiner, and the vowels and finals of a Hangul syllable spelt in jamo.
const MARK = /\p{M}/u;
function extendsCluster(cp, ch) {
  return (
    (cp >= 0x300 && MARK.test(ch)) ||
    cp === 0x200d ||
    (cp >= 0x1f3fb && cp <= 0x1f3ff) ||
    (cp >= 0xe0020 && cp <= 0xe007f) ||
    (cp >= 0x1160 && cp <= 0x11ff) ||
    (cp >= 0xd7b0 && cp <= 0xd7ff)
  );
}
const isRegionalIndicator = (cp) => cp >= 0x1f1e6 && cp <= 0x1f1ff;
const isLeadingJamo = (cp) => (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0xa960 && cp <= 0xa97f);

// Never at the start of a line after a break next to a wide character:
// closing brackets, commas and stops, iteration marks; never at the end of one:
// opening brackets.
const NO_BREAK_BEFORE = new Set(
  "、。，．・：；！？）］｝〕〉》」』】〙〗〟々〻ゝゞヽヾ｡｣､･)]}!?,.:;".split(""),
);
const NO_BREAK_AFTER = new Set("（［｛〔〈《「『【〘〖〝｢([{".split(""));

// A word's pieces between the places where a line may break inside it: next
// to a wide character or emoji (no space is added there), never inside a
// character with its marks, modifiers or joined emoji, nor inside a flag. The
// width of a piece is counted in columns of avgAdvanceFraction × size: one per
// UTF-16 code unit, two for a wide character.
function wordPieces(word) {
  const pieces = [];
  let start = 0, at = 0, cols = 0, wide = false, last = "", joined = false, flagHalf = false, afterLead = false;
  for (const ch of word) {
    const cp = ch.codePointAt(0);
    const w = isWide(cp, ch);
    const ri = isRegionalIndicator(cp);
    const attached = joined || afterLead || extendsCluster(cp, ch) || (ri && flagHalf);
    if (at > 0 && !attached && (wide || w) && !NO_BREAK_AFTER.has(last) && !NO_BREAK_BEFORE.has(ch)) {
      pieces.push({ text: word.slice(start, at), cols });
      start = at;
      cols = 0;
    }
    // A character with the emoji presentation selector is an emoji too.
    wide = (attached && wide) || w || cp === 0xfe0f;
    flagHalf = ri && !(attached && flagHalf);
    joined = cp === 0x200d;
    afterLead = isLeadingJamo(cp);
    at += ch.length;
    cols += w ? 2 : ch.length;
    last = ch;
  }
  if (at > start) pieces.push({ text: word.slice(start), cols });
  return pieces;
}

// Lines of `text` that fit `maxWidthPx`, estimated with avgAdvanceFraction:
// paragraphs at "\n", words between runs of white space (joined by one space),
// breaks inside a word next to wide characters, a piece wider than the width
// alone on its line, an empty paragraph as one empty line.
export function wrapTextByWidth(text, family, size, maxWidthPx) {
  const advance = avgAdvanceFraction(family) * size;
  const lines = [];
  for (const paragraph of String(text).split("\n")) {
    const words = paragraph.split(/\s+/).filter((w) => w.length > 0);
    if (words.length === 0) {
      lines.push("");
      continue;
    }
    let line = [], cols = 0;
    for (let i = 0; i < words.length; i++) {
      const pieces = wordPieces(words[i]);
      for (let j = 0; j < pieces.length; j++) {
        const space = i > 0 && j === 0 ? 1 : 0;
        const piece = pieces[j];
        if (line.length > 0 && (cols + space + piece.cols) * advance > maxWidthPx) {
          lines.push(line.join(""));
          line = [piece.text];
          cols = piece.cols;
        } else {
          if (space) line.push(" ");
          line.push(piece.text);
          cols += space + piece.cols;
        }
      }
    }
    lines.push(line.join(""));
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
