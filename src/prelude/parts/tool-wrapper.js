// External tools: Engine.tool(name) gives a ToolWrapper whose apply, applyJSON
// and applyMany hand images and parameters to the installed tool; failures
// are thrown as errors that name the tool.
const E5 = globalThis.Engine;

const isImage = (v) => v instanceof globalThis.ImageHandle;

export class ToolWrapper {
  #name;

  constructor(name) {
    this.#name = name;
  }

  // The input and parameters of apply/applyJSON; a call without an image runs
  // on a 1×1 blank one, freed when the call ends.
  #withInput(inputOrOpts, opts, run) {
    if (isImage(inputOrOpts)) return run(inputOrOpts, opts ?? {});
    const id = E5._createImageBlank(1, 1);
    if (id < 0) throw new Error("tool: failed to create dummy input");
    const blank = new globalThis.ImageHandle(id, 1, 1);
    try {
      return run(blank, inputOrOpts ?? opts ?? {});
    } finally {
      blank.free();
    }
  }

  #fail(r) {
    if (r.error !== undefined) throw new Error(`tool '${this.#name}': ${r.error}`);
    return r;
  }

  apply(inputOrOpts, opts) {
    return this.#withInput(inputOrOpts, opts, (img, params) => {
      const r = this.#fail(JSON.parse(E5._toolApply(this.#name, img.id, JSON.stringify(params))));
      return new globalThis.ImageHandle(r.id, r.width, r.height);
    });
  }

  applyJSON(inputOrOpts, opts) {
    return this.#withInput(inputOrOpts, opts, (img, params) => {
      const r = this.#fail(JSON.parse(E5._toolApplyJSON(this.#name, img.id, JSON.stringify(params))));
      if (r.json === undefined) throw new Error(`tool '${this.#name}': empty JSON envelope`);
      return JSON.parse(r.json);
    });
  }

  // inputs: {SLOT: image or [images]}; the result is {OUTPUT: image}.
  applyMany(inputs, opts) {
    const batch = E5._toolBatchBegin();
    if (batch < 0) throw new Error(`tool '${this.#name}': batch protocol not registered`);
    try {
      for (const key of Object.keys(inputs)) {
        const value = inputs[key];
        for (const img of Array.isArray(value) ? value : [value]) {
          const err = E5._toolBatchPush(batch, key, img.id);
          if (err) throw new Error(`tool '${this.#name}': push ${key}: ${err}`);
        }
      }
      const r = this.#fail(JSON.parse(E5._toolBatchApply(batch, this.#name, JSON.stringify(opts ?? {}))));
      return { OUTPUT: new globalThis.ImageHandle(r.id, r.width, r.height) };
    } catch (e) {
      try {
        E5._toolBatchAbort(batch);
      } catch {
        // the batch is gone either way
      }
      throw e;
    }
  }
}

export function tool(name) {
  return new ToolWrapper(name);
}

export function detectFaces(img, opts = {}) {
  const params = {};
  if (opts?.minSize !== undefined) params.minSize = opts.minSize;
  if (opts?.scoreThreshold !== undefined) params.scoreThreshold = opts.scoreThreshold;
  const out = new ToolWrapper("facedetect-detect").applyJSON(img, params);
  return out?.faces ?? [];
}
