// Pixel positions and positions normalised to the image size.

export class Px {
  constructor(x, y) {
    this.x = x;
    this.y = y;
  }
  get tuple() {
    return [this.x, this.y];
  }
  toString() {
    return `Px(${this.x}, ${this.y})`;
  }
}

export class UV {
  constructor(x, y) {
    if (x < 0 || x > 1 || y < 0 || y > 1) {
      throw new RangeError(`UV values must be in [0..1], got (${x}, ${y})`);
    }
    this.x = x;
    this.y = y;
  }
  toPx(width, height) {
    return new Px(Math.round(this.x * width), Math.round(this.y * height));
  }
  get tuple() {
    return [this.x, this.y];
  }
  toString() {
    return `UV(${this.x}, ${this.y})`;
  }
}

export function px(x, y) {
  return new Px(x, y);
}

export function uv(x, y) {
  return new UV(x, y);
}
