// Enumerations that natives take as numbers.

export const Interp = { Nearest: 0, Bilinear: 1, Bicubic: 2 };

export const BlendMode = {
  Normal: 0,
  Screen: 1,
  Multiply: 2,
  Overlay: 3,
  SoftLight: 4,
  HardLight: 5,
  ColorDodge: 6,
  ColorBurn: 7,
  Difference: 8,
  Exclusion: 9,
  Over: 10,
};

export class Blend {
  static Normal = 0;
  static Screen = 1;
  static Multiply = 2;
  static Overlay = 3;
  static SoftLight = 4;
  static HardLight = 5;
  static ColorDodge = 6;
  static ColorBurn = 7;
  static Difference = 8;
  static Exclusion = 9;
  static Over = 10;
}

export const WarpBorder = { Clamp: 0, Transparent: 1 };

export const AlphaMode = { Set: 0, Mul: 1, Add: 2 };

export const BorderMode = { Constant: 0, Reflect: 1, Wrap: 2, Replicate: 3 };
