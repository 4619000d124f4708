// Elapsed-time logging.

export function _logElapsed(ms, label) {
  console.log("[" + (ms / 1000).toFixed(3) + "s] " + label);
  return ms;
}

export class ZudTimer {
  #start = Date.now();

  start() {
    this.#start = Date.now();
  }
  clear() {
    this.#start = Date.now();
  }
  elapsed() {
    return Date.now() - this.#start;
  }
  stop(label) {
    return _logElapsed(this.elapsed(), label);
  }
}
