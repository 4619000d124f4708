// A small fetch API over the HTTP natives: Engine.fetch for whole answers,
// Engine.fetchStream for answers read chunk by chunk, Engine.parseSSE for
// server-sent events, and the classes behind them. The natives take and give
// text (headers as JSON pairs, bodies as base64), so this module does the
// conversions. It looks the Engine object up at every call.

const STATUS_TEXT = {
  200: "OK",
  201: "Created",
  202: "Accepted",
  204: "No Content",
  301: "Moved Permanently",
  302: "Found",
  304: "Not Modified",
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  408: "Request Timeout",
  409: "Conflict",
  422: "Unprocessable Entity",
  429: "Too Many Requests",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

const statusText = (status) => (Object.prototype.hasOwnProperty.call(STATUS_TEXT, status) ? STATUS_TEXT[status] : "");

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const B64_INDEX = (() => {
  const t = new Int16Array(128).fill(-1);
  for (let i = 0; i < 64; i++) t[B64.charCodeAt(i)] = i;
  return t;
})();

// Builds a string from code units without one huge argument list.
function fromUnits(units) {
  let s = "";
  for (let i = 0; i < units.length; i += 8192) s += String.fromCharCode.apply(null, units.slice(i, i + 8192));
  return s;
}

function b64Encode(bytes) {
  const parts = [];
  let line = "";
  const n = bytes.length;
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    line += B64[v >> 18] + B64[(v >> 12) & 63] + B64[(v >> 6) & 63] + B64[v & 63];
    if (line.length >= 8192) {
      parts.push(line);
      line = "";
    }
  }
  if (i < n) {
    const v = (bytes[i] << 16) | (i + 1 < n ? bytes[i + 1] << 8 : 0);
    line += B64[v >> 18] + B64[(v >> 12) & 63] + (i + 1 < n ? B64[(v >> 6) & 63] : "=") + "=";
  }
  parts.push(line);
  return parts.join("");
}

// Lenient: "=" may stand anywhere and white space is skipped. The natives
// send canonical text, which takes the fast path four symbols at a time.
function b64Decode(text) {
  const fast = b64DecodeCanonical(text);
  return fast === null ? b64DecodeLenient(text) : fast;
}

// Canonical base64 (no white space, "=" only as the final padding), or null.
function b64DecodeCanonical(text) {
  const n = text.length;
  if (n % 4 !== 0) return null;
  const pad = n === 0 ? 0 : text.charCodeAt(n - 1) !== 61 ? 0 : text.charCodeAt(n - 2) === 61 ? 2 : 1;
  const out = new Uint8Array((n / 4) * 3 - pad);
  const sym = (i) => {
    const c = text.charCodeAt(i);
    return c < 128 ? B64_INDEX[c] : -1;
  };
  let o = 0;
  const whole = pad === 0 ? n : n - 4;
  const T = B64_INDEX;
  for (let i = 0; i < whole; i += 4) {
    const c0 = text.charCodeAt(i);
    const c1 = text.charCodeAt(i + 1);
    const c2 = text.charCodeAt(i + 2);
    const c3 = text.charCodeAt(i + 3);
    if ((c0 | c1 | c2 | c3) >= 128) return null;
    const a = T[c0];
    const b = T[c1];
    const c = T[c2];
    const d = T[c3];
    if ((a | b | c | d) < 0) return null;
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o] = v >> 16;
    out[o + 1] = v >> 8;
    out[o + 2] = v;
    o += 3;
  }
  if (pad > 0) {
    const a = sym(n - 4);
    const b = sym(n - 3);
    const c = pad === 1 ? sym(n - 2) : 0;
    if ((a | b | c) < 0) return null;
    const v = (a << 18) | (b << 12) | (c << 6);
    out[o++] = v >> 16;
    if (pad === 1) out[o++] = (v >> 8) & 255;
  }
  return out;
}

function b64DecodeLenient(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 61 || c <= 32) continue;
    if (c >= 128 || B64_INDEX[c] < 0) throw new Error(`b64Decode: invalid character at index ${i}: ${text[i]}`);
    count++;
  }
  const out = new Uint8Array(Math.floor((count * 6) / 8));
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 61 || c <= 32) continue;
    acc = ((acc << 6) | B64_INDEX[c]) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  return out.subarray(0, o);
}

// A UTF-8 decoder that never throws: each malformed piece becomes one
// U+FFFD, as text decoders of the web platform do. Runs of ASCII bytes are
// turned into text by the engine's own functions (a byte-by-byte loop in
// script code is slow); every other byte goes through decodeFrom.
function utf8Decode(bytes) {
  const n = bytes.length;
  const parts = [];
  const NON_ASCII = /[\x80-\xff]/;
  let i = 0;
  while (i < n) {
    const end = Math.min(i + 8192, n);
    const s = String.fromCharCode.apply(null, bytes.subarray(i, end));
    const k = s.search(NON_ASCII);
    if (k < 0) {
      parts.push(s);
      i = end;
      continue;
    }
    if (k > 0) parts.push(s.slice(0, k));
    i = decodeFrom(bytes, i + k, end, parts);
  }
  return parts.join("");
}

// Decodes the sequences that begin before `to` (the last may reach past it),
// from `from` on, into `parts`; the index after them. A sequence takes only
// the continuation bytes its lead allows (no overlong forms, surrogates or
// code points above U+10FFFF); a byte that cannot start or go on with one,
// or a sequence cut short, gives one U+FFFD, and the byte that cut it short
// is read again. So a stray byte never swallows a line end after it.
function decodeFrom(bytes, from, to, parts) {
  const n = bytes.length;
  const units = new Uint16Array(2 * (to - from));
  let o = 0;
  let i = from;
  while (i < to) {
    const b = bytes[i];
    if (b < 0x80) {
      units[o++] = b;
      i += 1;
      continue;
    }
    let need = 0;
    let cp = 0;
    let lo = 0x80;
    let hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      need = 1;
      cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      cp = b & 0x0f;
      if (b === 0xe0) lo = 0xa0;
      else if (b === 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      cp = b & 0x07;
      if (b === 0xf0) lo = 0x90;
      else if (b === 0xf4) hi = 0x8f;
    }
    let j = i + 1;
    let got = 0;
    while (got < need && j < n) {
      const c = bytes[j];
      if (c < lo || c > hi) break;
      cp = (cp << 6) | (c & 0x3f);
      lo = 0x80;
      hi = 0xbf;
      j++;
      got++;
    }
    i = j;
    if (need === 0 || got < need) {
      units[o++] = 0xfffd;
    } else if (cp >= 0x10000) {
      const v = cp - 0x10000;
      units[o++] = 0xd800 + (v >> 10);
      units[o++] = 0xdc00 + (v & 0x3ff);
    } else {
      units[o++] = cp;
    }
  }
  parts.push(fromUnits(units.subarray(0, o)));
  return i;
}

// UTF-8 of a script string; a lone surrogate becomes U+FFFD.
function utf8Encode(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        i++;
      }
    }
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return new Uint8Array(out);
}

// Bytes of `bytes` that end in the middle of a UTF-8 sequence: their length
// from the end (0 when the last sequence is whole). Held back, they are
// decoded with the next chunk; since a lead byte always starts a new piece
// of the text, holding back one that turns out malformed changes nothing.
function incompleteTail(bytes) {
  const n = bytes.length;
  for (let k = 1; k <= 3 && k <= n; k++) {
    const b = bytes[n - k];
    if (b < 0x80) return 0;
    if (b >= 0xc0) {
      const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
      return need > k ? k : 0;
    }
  }
  return 0;
}

function normalizeBody(b) {
  if (b === undefined || b === null) return { bytes: null, contentType: null };
  if (typeof b === "string") return { bytes: utf8Encode(b), contentType: null };
  if (b instanceof Uint8Array) return { bytes: b, contentType: null };
  if (b instanceof ArrayBuffer) return { bytes: new Uint8Array(b), contentType: null };
  if (typeof b === "object") return { bytes: utf8Encode(JSON.stringify(b)), contentType: "application/json" };
  return { bytes: null, contentType: null };
}

export class EngineHeaders {
  constructor(init) {
    this._entries = [];
    if (!init) return;
    if (init instanceof EngineHeaders) {
      for (const [k, v] of init._entries) this._entries.push([k, v]);
    } else if (Array.isArray(init)) {
      for (const [k, v] of init) this.append(k, v);
    } else {
      for (const k of Object.keys(init)) this.append(k, init[k]);
    }
  }
  append(name, value) {
    this._entries.push([String(name).toLowerCase(), value]);
  }
  set(name, value) {
    this.delete(name);
    this.append(name, value);
  }
  get(name) {
    const n = String(name).toLowerCase();
    for (const [k, v] of this._entries) if (k === n) return v;
    return null;
  }
  has(name) {
    const n = String(name).toLowerCase();
    return this._entries.some(([k]) => k === n);
  }
  delete(name) {
    const n = String(name).toLowerCase();
    this._entries = this._entries.filter(([k]) => k !== n);
  }
  *entries() {
    for (const [k, v] of this._entries) yield [k, v];
  }
  [Symbol.iterator]() {
    return this.entries();
  }
  _toJSON() {
    return JSON.stringify(this._entries);
  }
}

// The four ways of reading a body, over a `_readBytes()` that gives the
// decoded bytes once and the same array afterwards.
class EngineBody {
  constructor(status, headers, url) {
    this.status = status;
    this.statusText = statusText(status);
    this.ok = status >= 200 && status <= 299;
    this.headers = new EngineHeaders(headers);
    this.url = url;
  }
  get bodyUsed() {
    return this._bodyUsed;
  }
  async arrayBuffer() {
    return (await this._readBytes()).slice().buffer;
  }
  async text() {
    return utf8Decode(await this._readBytes());
  }
  async json() {
    return JSON.parse(await this.text());
  }
  async bytes() {
    return this._readBytes();
  }
}

export class EngineResponse extends EngineBody {
  constructor(status, headers, bodyB64, url) {
    super(status, headers, url);
    this._bodyB64 = bodyB64;
    this._bytes = null;
    this._bodyUsed = false;
  }
  async _readBytes() {
    if (this._bytes === null) this._bytes = this._bodyB64 ? b64Decode(this._bodyB64) : new Uint8Array(0);
    this._bodyUsed = true;
    return this._bytes;
  }
}

// The largest body a script value can hold: the engine's ArrayBuffer takes at
// most 2147483647 bytes (the native read refuses more as well).
const MAX_BODY_BYTES = 2147483647;

// An option's value as a message shows it: texts in quotes, big integers
// with their "n", objects as JSON where they have it.
function shownValue(v) {
  if (typeof v === "string") return JSON.stringify(v);
  if (typeof v === "bigint") return `${v}n`;
  if (typeof v === "object" && v !== null) {
    try {
      const j = JSON.stringify(v);
      if (j !== undefined) return j;
    } catch (e) {
      // a cycle: shown by its kind below
    }
    return Object.prototype.toString.call(v);
  }
  if (typeof v === "function") return "a function";
  return String(v);
}

// The largest body a request may take whole: `init.maxBodyBytes`, a whole
// number of bytes from 1 to what a script value can hold, or 0 (the
// native's default, 256 MiB) when the option is absent. Any other value
// means no limit anyone could want, so it is refused before the request is
// sent rather than taken for the default, as is a limit above what a
// script value can hold (not only after a body of that size has come in).
function maxBodyOf(init, who) {
  const m = init.maxBodyBytes;
  if (m === undefined) return 0;
  if (typeof m === "number" && m > MAX_BODY_BYTES)
    throw new Error(`${who}: maxBodyBytes ${m} is above the largest body a script can hold, ${MAX_BODY_BYTES} bytes`);
  if (typeof m !== "number" || !Number.isInteger(m) || m < 1)
    throw new Error(`${who}: maxBodyBytes ${shownValue(m)} is not a number of bytes: give a whole number from 1 to ${MAX_BODY_BYTES}`);
  return m;
}

class EngineReader {
  constructor(streamId) {
    this._streamId = streamId;
    this._done = false;
    this._closed = false;
  }
  get closed() {
    return this._closed;
  }
  _close() {
    if (this._closed) return;
    this._closed = true;
    globalThis.Engine._httpStreamClose(this._streamId);
  }
  // Chunks come as bytes (an ArrayBuffer, empty at the end of the body), or
  // as the failure text.
  async read() {
    if (this._closed) return { value: undefined, done: true };
    const r = globalThis.Engine._httpStreamReadBytes(this._streamId, 0);
    if (typeof r === "string") {
      this._close();
      throw new Error("fetchStream.read: " + r);
    }
    if (r.byteLength === 0) {
      this._done = true;
      this._close();
      return { value: undefined, done: true };
    }
    return { value: new Uint8Array(r), done: false };
  }
  // The rest of the body in one piece, at most `maxBody` bytes (0: the
  // default limit); the stream is closed afterwards.
  _readRest(maxBody, who) {
    if (this._closed) return new Uint8Array(0);
    const r = globalThis.Engine._httpStreamReadRest(this._streamId, maxBody);
    this._done = true;
    this._close();
    if (typeof r === "string") throw new Error(who + ": " + r);
    return new Uint8Array(r);
  }
  cancel() {
    this._close();
  }
}

export class EngineReadableStream {
  constructor(streamId) {
    this._streamId = streamId;
    this._reader = null;
    this._locked = false;
  }
  get locked() {
    return this._locked;
  }
  getReader() {
    if (this._locked) throw new Error("ReadableStream is already locked to a reader");
    this._locked = true;
    this._reader = new EngineReader(this._streamId);
    return this._reader;
  }
  cancel() {
    if (this._reader) this._reader.cancel();
    else globalThis.Engine._httpStreamClose(this._streamId);
  }
  async *[Symbol.asyncIterator]() {
    const reader = this.getReader();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      if (value && value.length > 0) yield value;
    }
  }
}

export class EngineStreamedResponse extends EngineBody {
  constructor(status, headers, streamId, url, maxBody) {
    super(status, headers, url);
    this.body = new EngineReadableStream(streamId);
    this._drained = null;
    this._bodyUsed = false;
    this._maxBody = maxBody ?? 0;
  }
  // Drained once, whole, under the same limit as a fetch's body.
  async _readBytes() {
    if (this._drained !== null) return this._drained;
    const reader = this.body.getReader();
    this._drained = reader._readRest(this._maxBody, "fetchStream.read");
    this._bodyUsed = true;
    return this._drained;
  }
}

// Method, headers, body text and time-out of a request, as the natives take them.
function prepare(init) {
  const method = String(init.method ?? "GET").toUpperCase();
  const headers = new EngineHeaders(init.headers ?? {});
  const body = normalizeBody(init.body);
  if (body.contentType && !headers.has("content-type")) headers.set("content-type", body.contentType);
  if (init.signal && init.signal.aborted === true) {
    throw new Error("Request was aborted before send (AbortSignal.aborted = true)");
  }
  const bodyText = body.bytes && body.bytes.length > 0 ? b64Encode(body.bytes) : "";
  const timeout = init.timeout ?? 30000;
  // The native takes only numbers; anything else means the default.
  return [method, headers._toJSON(), bodyText, typeof timeout === "number" ? timeout : 0];
}

function answer(raw, who) {
  let r;
  try {
    r = JSON.parse(raw);
  } catch (e) {
    throw new Error(who + ": native layer returned malformed JSON: " + e.message);
  }
  if (r?.error) throw new Error(who + ": " + r.error);
  return r ?? {};
}

// The whole answer: the response head, then the body read at once as bytes
// (no text round trip), at most `init.maxBodyBytes` of them.
export async function engineFetch(input, init) {
  const [method, headers, body, timeout] = prepare(init ?? {});
  const maxBody = maxBodyOf(init ?? {}, "fetch");
  const r = answer(globalThis.Engine._httpStreamOpen(method, input, headers, body, timeout), "fetch");
  const bytes = new EngineReader(r.id ?? 0)._readRest(maxBody, "fetch");
  const response = new EngineResponse(r.status ?? 0, r.headers ?? [], "", input);
  response._bytes = bytes;
  return response;
}

export async function engineFetchStream(input, init) {
  const [method, headers, body, timeout] = prepare(init ?? {});
  const maxBody = maxBodyOf(init ?? {}, "fetchStream");
  const r = answer(globalThis.Engine._httpStreamOpen(method, input, headers, body, timeout), "fetchStream");
  return new EngineStreamedResponse(r.status ?? 0, r.headers ?? [], r.id ?? 0, input, maxBody);
}

// The most an event of parseSSE may hold, in characters: its data (the data
// lines joined by their line feeds), its event name and its id together.
// Field names, colons and line ends are not part of the event and do not
// count. A line that adds nothing to an event (a comment, another field) may
// be as long; past either, the loop throws, so what it holds stays bounded.
const SSE_MAX_EVENT = 32 * 1024 * 1024;

// Server-sent events from any async iterable of byte chunks. A UTF-8
// sequence or a CR LF pair split between two chunks is joined again first.
// Each chunk is looked at once: a long line is kept as pieces until its end
// arrives, so the work grows with the stream, not with the square of an
// event. A byte-order mark at the very start is dropped.
export async function* engineParseSSE(stream) {
  let carry = new Uint8Array(0);
  let heldCR = false;
  let atStart = true;
  let data = [];
  let event = "";
  let id = "";
  let size = 0; // characters the event holds: data with its joins, event, id
  // The line not yet ended: its pieces, their length, and once its first
  // colon has arrived the field it names and where its value begins.
  let line = [];
  let lineLength = 0;
  let field = null;
  let valueFrom = 0;
  const pending = () => data.length > 0 || event !== "" || id !== "";
  const take = () => {
    const ev = { data: data.join("\n"), event: event || "message", id };
    data = [];
    event = "";
    id = "";
    size = 0;
    return ev;
  };
  const tooLarge = () => new Error(`parseSSE: an event is larger than the limit of ${SSE_MAX_EVENT} characters`);
  const tooLong = () => new Error(`parseSSE: a line is longer than the limit of ${SSE_MAX_EVENT} characters`);
  // Adds a piece to the open line. What the event would hold with the value
  // read so far stays within the limit (the one blank that may follow the
  // colon is not yet known and so not counted: the exact check comes when
  // the line ends).
  const extend = (piece) => {
    if (field === null) {
      const colon = piece.indexOf(":");
      if (colon >= 0) {
        field = line.join("") + piece.slice(0, colon);
        valueFrom = lineLength + colon + 1;
      }
    }
    line.push(piece);
    lineLength += piece.length;
    if (field === null) {
      if (lineLength > SSE_MAX_EVENT) throw tooLong();
      return;
    }
    const value = Math.max(0, lineLength - valueFrom - 1);
    if (field === "data") {
      if (size + (data.length > 0 ? 1 : 0) + value > SSE_MAX_EVENT) throw tooLarge();
    } else if (field === "event") {
      if (size - event.length + value > SSE_MAX_EVENT) throw tooLarge();
    } else if (field === "id") {
      if (size - id.length + value > SSE_MAX_EVENT) throw tooLarge();
    } else if (value > SSE_MAX_EVENT) {
      throw tooLong();
    }
  };
  // A whole line: the event of an empty line, if any; a field line changes
  // the event, within the limit.
  const finish = (text) => {
    if (text === "") return pending() ? take() : null;
    const colon = text.indexOf(":");
    const name = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? "" : text.slice(colon + 1);
    if (value.charCodeAt(0) === 32) value = value.slice(1);
    if (name === "data") {
      size += (data.length > 0 ? 1 : 0) + value.length;
      data.push(value);
    } else if (name === "event") {
      size += value.length - event.length;
      event = value;
    } else if (name === "id") {
      size += value.length - id.length;
      id = value;
    } else if ((colon < 0 ? name.length : value.length) > SSE_MAX_EVENT) {
      throw tooLong(); // a comment (":") or another field
    }
    if (size > SSE_MAX_EVENT) throw tooLarge();
    return null;
  };
  function* lines(text) {
    let from = 0;
    for (;;) {
      const nl = text.indexOf("\n", from);
      if (nl < 0) break;
      let whole = text.slice(from, nl);
      if (line.length > 0) {
        extend(whole);
        whole = line.join("");
        line = [];
        lineLength = 0;
        field = null;
      }
      const ev = finish(whole);
      if (ev) yield ev;
      from = nl + 1;
    }
    if (from < text.length) extend(from === 0 ? text : text.slice(from));
  }
  for await (const chunk of stream) {
    let bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
    if (carry.length > 0) {
      const joined = new Uint8Array(carry.length + bytes.length);
      joined.set(carry, 0);
      joined.set(bytes, carry.length);
      bytes = joined;
    }
    const tail = incompleteTail(bytes);
    carry = bytes.slice(bytes.length - tail);
    let text = (heldCR ? "\r" : "") + utf8Decode(bytes.subarray(0, bytes.length - tail));
    if (atStart && text.length > 0) {
      atStart = false;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    heldCR = text.endsWith("\r");
    if (heldCR) text = text.slice(0, -1);
    if (text.indexOf("\r") >= 0) text = text.replace(/\r\n|\r/g, "\n");
    yield* lines(text);
  }
  // A CR held back at the very end still ended its line.
  if (heldCR) yield* lines("\n");
  if (pending()) yield take();
}

// What a script handed to allowExternalURL, in the words the native uses for
// JSON values ("integer `1`", "null"), so that a refusal names it.
function givenKind(v) {
  if (v === undefined) return "undefined";
  if (v === null) return "null";
  switch (typeof v) {
    case "boolean":
      return `boolean \`${v}\``;
    case "number":
      return `${Number.isInteger(v) ? "integer" : "floating point"} \`${v}\``;
    case "bigint":
      return `bigint \`${v}n\``;
    case "symbol":
      return `symbol \`${String(v)}\``;
    case "function":
      return "function";
  }
  try {
    const tag = Object.prototype.toString.call(v).slice(8, -1);
    if (tag !== "Object") return `${tag} object`;
    const j = JSON.stringify(v);
    if (j !== undefined) return `object \`${j}\``;
  } catch (e) {
    // a cycle or a revoked proxy: named by its kind alone
  }
  return "object";
}

// A host pattern as a text: a string, or the text of a String object; null
// for anything else.
function patternText(v) {
  if (typeof v === "string") return v;
  if (typeof v === "object" && v !== null) {
    try {
      return String.prototype.valueOf.call(v);
    } catch (e) {
      // not a String object
    }
  }
  return null;
}

// The patterns a call names: a list of texts, one text as a list of that one
// pattern, and true or false as the empty list, which lifts an earlier
// narrowing. Every other value is refused: taken for the empty list it would
// lift the narrowing too, and open the script to every host the command line
// allows without a word.
function allowedPatterns(allow) {
  const invalid = (v, expected) => `allowExternalURL: error: invalid type: ${givenKind(v)}, expected ${expected}`;
  if (typeof allow === "boolean") return [];
  if (Array.isArray(allow)) {
    const list = [];
    for (let i = 0; i < allow.length; i++) {
      const p = patternText(allow[i]);
      if (p === null) throw new Error(`${invalid(allow[i], "a string")} at index ${i}`);
      list.push(p);
    }
    return list;
  }
  const one = patternText(allow);
  if (one === null) throw new Error(invalid(allow, "a sequence, a string or a boolean"));
  return [one];
}

export function engineAllowExternalURL(allow) {
  const list = allowedPatterns(allow);
  const r = globalThis.Engine._setHttpAllowList(JSON.stringify(list));
  if (r !== "") throw new Error("allowExternalURL: " + r);
}
