// Progress reporting over the progress natives.
const E = globalThis.Engine;

export class Progress {
  id;
  label;
  total;
  #value = 0;
  #state = "running";

  constructor(label, opts = {}) {
    this.label = label;
    this.total = typeof opts.total === "number" && opts.total > 0 ? opts.total : null;
    this.id = E._progressStart(label, this.total ?? -1);
    if (opts.message) E._progressUpdate(this.id, label, 0, this.total ?? -1, opts.message);
  }

  get value() {
    return this.#value;
  }

  get state() {
    return this.#state;
  }

  step(delta = 1, message) {
    if (this.#state !== "running") return this;
    this.#value += delta;
    E._progressUpdate(this.id, this.label, this.#value, this.total ?? -1, message ?? "");
    return this;
  }

  update(value, message) {
    if (this.#state !== "running") return this;
    this.#value = value;
    E._progressUpdate(this.id, this.label, this.#value, this.total ?? -1, message ?? "");
    return this;
  }

  message(text) {
    if (this.#state !== "running") return this;
    E._progressUpdate(this.id, this.label, this.#value, this.total ?? -1, text);
    return this;
  }

  done(message) {
    if (this.#state !== "running") return this;
    this.#state = "done";
    if (this.total !== null) this.#value = this.total;
    E._progressDone(this.id, this.label, this.#value, this.total ?? -1, message ?? "");
    return this;
  }

  fail(message) {
    if (this.#state !== "running") return this;
    this.#state = "fail";
    E._progressFail(this.id, this.label, this.#value, this.total ?? -1, message ?? "");
    return this;
  }
}
