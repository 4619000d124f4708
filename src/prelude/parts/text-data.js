// Text, JSON and CSV reading on the Engine object. The natives answer one
// JSON text and never throw; these wrappers unpack it and turn an `error`
// key into a thrown Error.

const E = globalThis.Engine;

function _unwrap(json) {
  const r = JSON.parse(json);
  if (r.error !== undefined) throw new Error(r.error);
  return r;
}

E.readText = function readText(keyOrPath) {
  return _unwrap(E._readText(keyOrPath)).text;
};

E.parseJSON = function parseJSON(keyOrPath) {
  return JSON.parse(_unwrap(E._parseJSON(keyOrPath)).json);
};

E.parseCSV = function parseCSV(keyOrPath, opts) {
  const optsJson = opts !== undefined ? JSON.stringify(opts) : "";
  return JSON.parse(_unwrap(E._parseCSV(keyOrPath, optsJson)).rows);
};
