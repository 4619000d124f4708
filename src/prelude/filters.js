// The filter library on the script side: one list that joins the native
// catalogue (source "ox") with filters defined in script (source "os" for the
// library's own, "ext.<name>" for scripts and add-ons), parameter
// descriptions with English and German labels, name resolution across the
// sources, value checks for script-defined filters, preview scaling, and the
// calls into the native catalogue filter. Loading this module calls no
// native: the catalogue is fetched on first use.
import { OX_FILTER_DE, CATEGORY_DE, PARAM_DE, CHOICE_DE, germanOf } from "./filters-de.js";
import { _resolveColor } from "./parts/value-helpers.js";

// Catalogue name → its parameters measured in pixels (scaled for preview).
export const OX_PX = Object.freeze({
  gaussianBlur: ["radius"],
  boxBlur: ["radius"],
  surfaceBlur: ["radius"],
  unsharpMask: ["radius"],
  smartSharpen: ["radius"],
  median: ["radius"],
  dustAndScratches: ["radius"],
  highPass: ["radius"],
  minimum: ["radius"],
  maximum: ["radius"],
  lensBlur: ["radius"],
  smartBlur: ["radius"],
  shapeBlur: ["radius"],
  motionBlur: ["distance"],
  mosaic: ["cellSize"],
  crystallize: ["cellSize"],
  pointillize: ["cellSize"],
  offset: ["horizontal", "vertical"],
  colorHalftone: ["maxRadius"],
  extrude: ["size"],
  irisBlur: ["blur"],
  fieldBlur: ["blur"],
  tiltShift: ["blur"],
  wave: ["wavelengthMin", "wavelengthMax", "amplitudeMin", "amplitudeMax"],
});

const SEED_MAX = 4294967295;
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// ---------------------------------------------------------------------------
// Labels.

function labelOf(en, de) {
  return de === undefined ? { en } : { en, de };
}

function sentenceCase(spaced) {
  const lower = spaced.toLowerCase();
  return lower.charAt(0).toUpperCase() + lower.slice(1);
}

// "wavelengthMax" → Wavelength max, with the German parameter text.
export function nameLabel(name) {
  const n = String(name);
  return labelOf(sentenceCase(n.replace(/([a-z0-9])([A-Z])/g, "$1 $2")), germanOf(PARAM_DE, n));
}

// "prime35" → Prime 35, with the German choice text.
export function choiceLabel(word) {
  const w = String(word);
  return labelOf(sentenceCase(w.replace(/([a-z])([A-Z0-9])/g, "$1 $2")), germanOf(CHOICE_DE, w));
}

export function categoryLabels(category) {
  return labelOf(category, germanOf(CATEGORY_DE, category));
}

// ---------------------------------------------------------------------------
// Schema builders: each describes one parameter (its kind, range and
// default); the optional last argument may give step, unit and label.

class ParamSpec {
  constructor(spec, o) {
    if (o?.step !== undefined) spec.step = o.step;
    if (o?.unit !== undefined) spec.unit = o.unit;
    if (o?.label !== undefined) spec.label = o.label;
    this.spec = spec;
  }
}

export const filterParams = Object.freeze({
  num(min, max, def, o) {
    return new ParamSpec({ type: "number", min, max, default: def }, o);
  },
  int(min, max, def, o) {
    return new ParamSpec({ type: "integer", min, max, default: def }, { step: 1, ...o });
  },
  bool(def, o) {
    return new ParamSpec({ type: "boolean", default: def === true }, o);
  },
  choice(choices, def, o) {
    const words = [...choices];
    const spec = {
      type: "choice",
      choices: words,
      choiceLabels: o?.choiceLabels ?? words.map(choiceLabel),
      default: def !== undefined ? def : words[0],
    };
    return new ParamSpec(spec, o);
  },
  color(def, o) {
    return new ParamSpec({ type: "color", default: def ?? null }, o);
  },
  seed(def = 0, o) {
    return new ParamSpec({ type: "seed", min: 0, max: SEED_MAX, default: def }, { ...o, step: 1 });
  },
});

// ---------------------------------------------------------------------------
// The schema notation of the catalogue, written and read.

export function notation(parameters) {
  const entries = parameters.map((p) => {
    const key = `"${p.name}":`;
    switch (p.type) {
      case "number":
      case "integer":
      case "seed":
        return `${key}${p.min}..${p.max}=${p.default}`;
      case "choice":
        return `${key}"${p.choices.join("|")}"="${p.default}"`;
      case "boolean":
        return `${key}bool=${p.default}`;
      case "color":
        return `${key}color=${p.default}`;
      default:
        return `${key}${p.type}`;
    }
  });
  return `{${entries.join(",")}}`;
}

// Commas inside double quotes do not split.
function schemaPieces(text) {
  let s = String(text).trim();
  if (s.startsWith("{")) s = s.slice(1);
  if (s.endsWith("}")) s = s.slice(0, -1);
  const pieces = [];
  let current = "";
  let quoted = false;
  for (const ch of s) {
    if (ch === '"') quoted = !quoted;
    if (ch === "," && !quoted) {
      pieces.push(current);
      current = "";
    } else {
      current += ch;
    }
  }
  pieces.push(current);
  if (pieces[pieces.length - 1].trim() === "") pieces.pop();
  return pieces;
}

const NUM = "(-?[\\d.]+)";
const RANGE = new RegExp(`^${NUM}\\.\\.${NUM}(?:=${NUM})?$`);
const CHOICE = /^"([^"]*)"(?:="([^"]*)")?$/;
const BOOL = /^bool(?:=(true|false))?$/;
const U32 = /^u32(?:=(\d+))?$/;
const PX = /^px(?:=(-?\d+))?$/;
const COLOR = /^color(?:=(#[0-9a-fA-F]{6}))?$/;
const JSON_COLORS = ["foreground", "background", "glowColor"];

function parseForm(name, form) {
  let m = RANGE.exec(form);
  if (m) {
    const lo = m[1];
    const hi = m[2];
    const def = m[3] ?? lo;
    const min = Number(lo);
    const max = Number(hi);
    const whole = !lo.includes(".") && !hi.includes(".") && !def.includes(".");
    if (whole && max - min > 1) return { type: "integer", min, max, default: Number(def), step: 1 };
    return { type: "number", min, max, default: Number(def) };
  }
  if ((m = CHOICE.exec(form))) {
    const words = m[1].split("|");
    return { type: "choice", choices: words, choiceLabels: words.map(choiceLabel), default: m[2] ?? words[0] };
  }
  if ((m = BOOL.exec(form))) return { type: "boolean", default: m[1] === "true" };
  if ((m = U32.exec(form))) return { type: "seed", min: 0, max: SEED_MAX, default: Number(m[1] ?? 0), step: 1 };
  if ((m = PX.exec(form))) {
    return { type: "integer", min: -10000, max: 10000, default: Number(m[1] ?? 0), step: 1, unit: "px" };
  }
  if ((m = COLOR.exec(form))) return { type: "color", default: m[1] ?? null };
  if (form === "json" && JSON_COLORS.includes(name)) return { type: "color", default: null };
  return { type: "json", default: null };
}

// A catalogue schema text → parameter descriptions; pieces that are no
// parameter entry are skipped.
export function parseOrnifexParams(text) {
  const out = [];
  for (const piece of schemaPieces(text)) {
    const m = /^\s*"(\w+)"\s*:\s*(.*?)\s*$/s.exec(piece);
    if (!m) continue;
    out.push({ name: m[1], ...parseForm(m[1], m[2]), label: nameLabel(m[1]) });
  }
  return out;
}

// ---------------------------------------------------------------------------
// The registry: the catalogue (parsed on first use) and the filters defined
// in script, in definition order.

let oxLoader = () => "[]";
let oxCache = null;
const defined = [];

export function setOrnifexSource(loader) {
  oxLoader = loader;
  oxCache = null;
}

function oxEntry(c) {
  const parameters = parseOrnifexParams(c.params);
  const px = has(OX_PX, c.name) ? OX_PX[c.name] : [];
  for (const p of parameters) if (px.includes(p.name)) p.unit = "px";
  if (c.name === "displace") {
    parameters.push({
      name: "map",
      type: "image",
      default: null,
      required: true,
      label: labelOf("Displacement map", germanOf(PARAM_DE, "map")),
    });
  } else if (c.name === "lensBlur") {
    parameters.push({ name: "depth", type: "image", default: null, label: { en: "Depth map", de: "Tiefenkarte" } });
  }
  return {
    id: `ox.${c.id}`,
    name: c.name,
    source: "ox",
    kind: c.kind,
    category: c.category,
    categoryLabels: categoryLabels(c.category),
    label: c.label,
    labels: labelOf(c.label, germanOf(OX_FILTER_DE, c.name)),
    params: c.params,
    parameters,
  };
}

function oxEntries() {
  if (oxCache === null) oxCache = JSON.parse(oxLoader()).map(oxEntry);
  return oxCache;
}

function allEntries() {
  return oxEntries().concat(defined.map((d) => d.entry));
}

const NAME_RE = /^[A-Za-z][A-Za-z0-9_]*$/;

export function defineFilter(name, definition, source = "os") {
  if (typeof name !== "string" || !NAME_RE.test(name)) throw new Error(`defineFilter: invalid name "${name}"`);
  const id = `${source}.${name}`;
  if (defined.some((d) => d.entry.id === id)) throw new Error(`defineFilter: "${id}" is already defined`);
  const parameters = Object.entries(definition.params ?? {}).map(([n, p]) => ({
    name: n,
    ...p.spec,
    label: p.spec.label ?? nameLabel(n),
  }));
  const entry = {
    id,
    name,
    source,
    kind: "filter",
    category: definition.category,
    categoryLabels: categoryLabels(definition.category),
    label: definition.label?.en,
    labels: definition.label,
    params: notation(parameters),
    parameters,
  };
  defined.push({ entry, apply: definition.apply });
}

// query: absent, a kind, or {kind, source, category}; deep copies.
export function listFilters(query) {
  const q = typeof query === "string" ? { kind: query } : (query ?? {});
  const wanted = allEntries().filter((e) => {
    if (q.kind !== undefined && e.kind !== q.kind) return false;
    if (q.source !== undefined && e.source !== q.source && !e.source.startsWith(`${q.source}.`)) return false;
    if (q.category !== undefined && String(e.category).toLowerCase() !== String(q.category).toLowerCase()) {
      return false;
    }
    return true;
  });
  return JSON.parse(JSON.stringify(wanted));
}

// An id (any source) first, then the catalogue's names, labels and ids, then
// the script-defined names and labels: a short name means the catalogue's
// filter before a script-defined one of the same name.
export function resolveFilter(nameOrId) {
  const n = String(nameOrId).trim();
  const l = n.toLowerCase();
  const low = (v) => (typeof v === "string" ? v.toLowerCase() : undefined);
  const byId = allEntries().find((e) => low(e.id) === l);
  if (byId) return byId;
  const ox = oxEntries().find(
    (e) =>
      low(e.name) === l || low(e.label) === l || low(e.id.slice(3)) === l || low(e.id).endsWith(`.${l}`),
  );
  if (ox) return ox;
  const own = defined
    .map((d) => d.entry)
    .filter((e) => low(e.name) === l || low(e.label) === l || low(e.labels?.de) === l);
  if (own.length === 1) return own[0];
  if (own.length > 1) throw new Error(`filter "${n}" is ambiguous: ${own.map((e) => e.id).join(", ")}`);
  throw new Error(`unknown filter "${n}" (Engine.filters() lists them)`);
}

export function ownApply(id) {
  return defined.find((d) => d.entry.id === id)?.apply;
}

// The checked and clamped values of a script-defined filter's options.
export function resolveValues(entry, options) {
  const opts = options ?? {};
  const names = entry.parameters.map((p) => p.name);
  const unknown = Object.keys(opts).filter((k) => !names.includes(k));
  if (unknown.length > 0) {
    throw new Error(
      `${entry.id}: unknown option ${unknown.map((k) => `"${k}"`).join(", ")} — options: ${
        names.length > 0 ? names.join(", ") : "none"
      }`,
    );
  }
  const values = {};
  for (const p of entry.parameters) {
    const given = opts[p.name];
    const v = given === undefined || given === null ? p.default : given;
    switch (p.type) {
      case "number":
      case "integer":
      case "seed": {
        let x = Number(v);
        if (!Number.isFinite(x)) throw new Error(`${entry.id}: ${p.name} must be a number`);
        if (p.min !== undefined && x < p.min) x = p.min;
        if (p.max !== undefined && x > p.max) x = p.max;
        values[p.name] = p.type === "number" ? x : Math.round(x);
        break;
      }
      case "boolean":
        values[p.name] = v === true || v === "true" || v === 1;
        break;
      case "choice":
        if (!p.choices.includes(String(v))) {
          throw new Error(`${entry.id}: ${p.name} must be one of ${p.choices.join(", ")}`);
        }
        values[p.name] = String(v);
        break;
      default:
        values[p.name] = v;
    }
  }
  return values;
}

// ---------------------------------------------------------------------------
// Preview: a script sets globalThis.__zudPreview = {active, scale, maxEdge}
// to run filters on a reduced copy; pixel sizes shrink with it.

export function previewScale() {
  const hook = globalThis.__zudPreview;
  if (hook === undefined || hook === null || !hook.active) return 1;
  const s = Number(hook.scale);
  return Number.isFinite(s) && s > 0 && s < 1 ? s : 1;
}

export function previewInfo() {
  const hook = globalThis.__zudPreview;
  const scale = previewScale();
  return { active: scale < 1, scale, maxEdge: (hook !== undefined && hook !== null && hook.maxEdge) || 0 };
}

export function scaleForPreview(entry, values) {
  const scale = previewScale();
  if (scale === 1) return values;
  const out = { ...values };
  for (const p of entry.parameters) {
    if (p.unit !== "px" || (p.type !== "number" && p.type !== "integer")) continue;
    const v = values?.[p.name] ?? p.default;
    if (typeof v !== "number" || !Number.isFinite(v)) continue;
    let x = v * scale;
    if (p.type === "integer") x = Math.round(x);
    if (p.min !== undefined && x < p.min) x = p.min;
    out[p.name] = x;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Applying filters. The image class and the region helper come from the main
// module, which loads after this one.

let ImageClass = null;
let inRect = null;

export function connectImages(imageClass, applyInRect) {
  ImageClass = imageClass;
  inRect = applyInRect;
}

const SPEC_EXPECTED = 'filter: expected a name or { filter: "<name>", …options }';

// A filter request is a name (text before the first comma), a JSON text or
// an object with a text member "filter"; the options argument wins over the
// request's own members.
function splitSpec(spec, options) {
  let s = spec;
  if (typeof s === "string" && s.trim().startsWith("{")) {
    try {
      s = JSON.parse(s);
    } catch (e) {
      throw new Error(`filter: invalid JSON spec — ${e.message}`);
    }
  }
  if (typeof s === "string") {
    const comma = s.indexOf(",");
    return { name: (comma < 0 ? s : s.slice(0, comma)).trim(), options: { ...options } };
  }
  if (s !== null && typeof s === "object" && typeof s.filter === "string") {
    const { filter, ...rest } = s;
    return { name: filter, options: { ...rest, ...options } };
  }
  throw new Error(SPEC_EXPECTED);
}

// The catalogue reads a colour as "#rrggbb" or as a list of numbers.
const CATALOGUE_COLOUR = /^#[0-9a-fA-F]{6}$/;

// The colours among a catalogue filter's options in any form a colour takes:
// those the catalogue does not read (a CSS name, a short or translucent hex
// text, a Pixel) become [r, g, b, a] lists. The options are the filter's
// colour parameters, and for a gallery stack the shared colours and each
// effect's.
function withColourLists(entry, options) {
  const opts = { ...options };
  const resolveIn = (o, names) => {
    for (const n of names) {
      const c = o[n];
      if (c === undefined || c === null || Array.isArray(c)) continue;
      if (typeof c === "string" && CATALOGUE_COLOUR.test(c)) continue;
      o[n] = _resolveColor(c);
    }
  };
  resolveIn(opts, entry.parameters.filter((p) => p.type === "color").map((p) => p.name));
  if (entry.kind === "stack" && Array.isArray(opts.effects)) {
    resolveIn(opts, JSON_COLORS);
    opts.effects = opts.effects.map((e) => {
      if (e === null || typeof e !== "object" || Array.isArray(e)) return e;
      const own = { ...e };
      resolveIn(own, JSON_COLORS);
      if (own.params !== null && typeof own.params === "object" && !Array.isArray(own.params)) {
        own.params = { ...own.params };
        resolveIn(own.params, JSON_COLORS);
      }
      return own;
    });
  }
  return opts;
}

function applyResolved(img, name, options) {
  const entry = resolveFilter(name);
  if (entry.source !== "ox") {
    ownApply(entry.id)(img, scaleForPreview(entry, resolveValues(entry, options)));
    return img;
  }
  const opts = withColourLists(entry, options);
  let auxId = -1;
  const imageParam = entry.parameters.find((p) => p.type === "image");
  if (imageParam !== undefined && has(opts, imageParam.name)) {
    const aux = opts[imageParam.name];
    delete opts[imageParam.name];
    if (aux !== undefined && aux !== null) {
      if (!(aux instanceof ImageClass)) {
        throw new Error(`filter("${entry.name}"): ${imageParam.name} must be an ImageHandle`);
      }
      auxId = aux.id;
    }
  }
  const stray = Object.keys(opts).find((k) => opts[k] instanceof ImageClass);
  if (stray !== undefined) throw new Error(`filter("${entry.name}"): ${entry.label} does not take an image (${stray})`);
  const err = globalThis.Engine._oxFilter(img.id, entry.name, JSON.stringify(scaleForPreview(entry, opts)), auxId);
  if (err) throw new Error(err);
  return img;
}

export function applyFilter(img, spec, options, rect) {
  const { name, options: opts } = splitSpec(spec, options);
  if (rect === undefined || rect === null) return applyResolved(img, name, opts);
  return inRect(img, rect, (part) => applyResolved(part, name, opts));
}

// effects: one effect (a gallery key or {filter, …params}) that takes the
// options as its own, or a list whose options are the stack's shared ones.
export function applyGallery(img, effects, options, rect) {
  const many = Array.isArray(effects);
  const list = (many ? effects : [effects]).map((e) => (typeof e === "string" ? { filter: e } : e));
  if (!many && list[0] !== null && typeof list[0] === "object") Object.assign(list[0], options);
  return applyFilter(img, "filterGallery", { ...(many ? options : {}), effects: list }, rect);
}
