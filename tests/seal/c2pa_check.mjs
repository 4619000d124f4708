// Reads a sealed file with the reference C2PA validator (run offline under
// Node) and prints its verdict as one JSON line: the validation state, the
// failure codes and the success codes of the active manifest.
//   node c2pa_check.mjs PACKAGE_DIR MEDIA_TYPE FILE [ANCHORS.pem]
import { readFileSync } from 'node:fs';

const [pkgDir, mime, file, anchorFile] = process.argv.slice(2);
const { initSync, WasmReader } = await import(pkgDir + '/pkg/c2pa.js');
initSync({ module: readFileSync(pkgDir + '/pkg/c2pa_bg.wasm') });
const pem = anchorFile ? readFileSync(anchorFile, 'utf8') : null;
const settings = pem
  ? { trust: { anchors: [{ trust_anchors: pem, trust_kind: 'manifest' }] }, verify: { verify_trust: true } }
  : { verify: { verify_trust: false } };
try {
  const reader = await WasmReader.fromBytes(mime, new Uint8Array(readFileSync(file)), JSON.stringify(settings));
  const report = JSON.parse(reader.json());
  const active = report.validation_results?.activeManifest ?? {};
  console.log(JSON.stringify({
    state: report.validation_state,
    failure: (report.validation_status ?? []).map((s) => s.code),
    success: (active.success ?? []).map((s) => s.code),
  }));
} catch (e) {
  console.log(JSON.stringify({ error: String(e) }));
}
