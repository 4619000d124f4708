// Point-pair solvers behind Mat3's estimators: least squares through the
// normal equations, solved by Gaussian elimination with partial pivoting.
// Matrices are plain row-major lists of nine numbers; points are [x, y] pairs.

const DEGENERATE = "matrix fit: degenerate point configuration (collinear or coincident points?)";

// Subtracts the multiple of the pivot row `col` that clears column col of row
// r, over the columns col..n (n is the right-hand side).
export function _gaussElimRow(M, col, r, n) {
  const f = M[r][col] / M[col][col];
  for (let c = col; c <= n; c++) M[r][c] -= f * M[col][c];
}

// The solution of A x = b (A: n rows of n numbers).
export function _gaussElim(A, b) {
  const n = b.length;
  const M = A.map((row, i) => [...row, b[i]]);
  for (let col = 0; col < n; col++) {
    let pivot = col;
    for (let r = col + 1; r < n; r++) {
      if (Math.abs(M[r][col]) > Math.abs(M[pivot][col])) pivot = r;
    }
    if (pivot !== col) [M[pivot], M[col]] = [M[col], M[pivot]];
    if (!(Math.abs(M[col][col]) >= 1e-12)) throw new Error(DEGENERATE);
    for (let r = col + 1; r < n; r++) _gaussElimRow(M, col, r, n);
  }
  const x = new Array(n).fill(0);
  for (let i = n - 1; i >= 0; i--) {
    let s = M[i][n];
    for (let j = i + 1; j < n; j++) s -= M[i][j] * x[j];
    x[i] = s / M[i][i];
  }
  return x;
}

// A·B of two row-major 3 × 3 matrices.
export function _mat3mul(A, B) {
  const out = new Array(9).fill(0);
  for (let r = 0; r < 3; r++) {
    for (let c = 0; c < 3; c++) {
      out[r * 3 + c] = A[r * 3] * B[c] + A[r * 3 + 1] * B[3 + c] + A[r * 3 + 2] * B[6 + c];
    }
  }
  return out;
}

export function _checkPts(src, dst, min, who) {
  if (src.length !== dst.length) {
    throw new Error(`${who}: srcPts (${src.length}) and dstPts (${dst.length}) must have equal length`);
  }
  if (src.length < min) throw new Error(`${who}: need at least ${min} point pairs, got ${src.length}`);
}

export function _fitSimilarity(srcPts, dstPts) {
  _checkPts(srcPts, dstPts, 2, "estimateSimilarity");
  const n = srcPts.length;
  let cxs = 0, cys = 0, cxd = 0, cyd = 0;
  for (let i = 0; i < n; i++) {
    cxs += srcPts[i][0];
    cys += srcPts[i][1];
    cxd += dstPts[i][0];
    cyd += dstPts[i][1];
  }
  cxs /= n;
  cys /= n;
  cxd /= n;
  cyd /= n;
  let sxx = 0, sxy = 0, norm = 0;
  for (let i = 0; i < n; i++) {
    const dx = srcPts[i][0] - cxs, dy = srcPts[i][1] - cys;
    const ex = dstPts[i][0] - cxd, ey = dstPts[i][1] - cyd;
    sxx += dx * ex + dy * ey;
    sxy += dx * ey - dy * ex;
    norm += dx * dx + dy * dy;
  }
  if (!(norm >= 1e-12)) throw new Error("estimateSimilarity: degenerate point configuration (coincident source points?)");
  const a = sxx / norm, b = sxy / norm;
  const tx = cxd - a * cxs + b * cys;
  const ty = cyd - b * cxs - a * cys;
  return [a, -b, tx, b, a, ty, 0, 0, 1];
}

export function _fitAffine(srcPts, dstPts) {
  _checkPts(srcPts, dstPts, 3, "estimateAffine");
  const AtA = [[0, 0, 0], [0, 0, 0], [0, 0, 0]];
  const bx = [0, 0, 0], by = [0, 0, 0];
  for (let i = 0; i < srcPts.length; i++) {
    const row = [srcPts[i][0], srcPts[i][1], 1];
    for (let r = 0; r < 3; r++) {
      for (let c = 0; c < 3; c++) AtA[r][c] += row[r] * row[c];
      bx[r] += row[r] * dstPts[i][0];
      by[r] += row[r] * dstPts[i][1];
    }
  }
  const [a, b, c] = _gaussElim(AtA.map((r) => r.slice()), bx);
  const [d, e, f] = _gaussElim(AtA.map((r) => r.slice()), by);
  return [a, b, c, d, e, f, 0, 0, 1];
}

export function _fitHomography(srcPts, dstPts) {
  _checkPts(srcPts, dstPts, 4, "estimateHomography");
  const n = srcPts.length;
  let sx = 1, sy = 1, dx = 1, dy = 1;
  for (let i = 0; i < n; i++) {
    sx = Math.max(sx, Math.abs(srcPts[i][0]));
    sy = Math.max(sy, Math.abs(srcPts[i][1]));
    dx = Math.max(dx, Math.abs(dstPts[i][0]));
    dy = Math.max(dy, Math.abs(dstPts[i][1]));
  }
  const AtA = Array.from({ length: 8 }, () => new Array(8).fill(0));
  const Atb = new Array(8).fill(0);
  const accumulate = (row, rhs) => {
    for (let r = 0; r < 8; r++) {
      for (let c = 0; c < 8; c++) AtA[r][c] += row[r] * row[c];
      Atb[r] += row[r] * rhs;
    }
  };
  for (let i = 0; i < n; i++) {
    const xs = srcPts[i][0] / sx, ys = srcPts[i][1] / sy;
    const xd = dstPts[i][0] / dx, yd = dstPts[i][1] / dy;
    accumulate([xs, ys, 1, 0, 0, 0, -xd * xs, -xd * ys], xd);
    accumulate([0, 0, 0, xs, ys, 1, -yd * xs, -yd * ys], yd);
  }
  const h = _gaussElim(AtA, Atb);
  const Hn = [...h, 1];
  return _mat3mul(_mat3mul([dx, 0, 0, 0, dy, 0, 0, 0, 1], Hn), [1 / sx, 0, 0, 0, 1 / sy, 0, 0, 0, 1]);
}
