// Reads sealed files with the reference C2PA validator (run offline under
// Node) and prints its verdict on each as one JSON line, in order: the
// validation state, the failure codes and the success codes of the active
// manifest; for each ingredient of the active manifest the failure codes it
// records, and for each ingredient manifest what validating it now found
// (the deltas: success and failure codes). The anchors are trusted for
// claim signers, identities and time-stamping authorities alike.
//   node c2pa_check.mjs PACKAGE_DIR ANCHORS.pem MEDIA_TYPE FILE [MEDIA_TYPE FILE]...
import { readFileSync } from 'node:fs';

const [pkgDir, anchorFile, ...files] = process.argv.slice(2);
const { initSync, WasmReader } = await import(pkgDir + '/pkg/c2pa.js');
initSync({ module: readFileSync(pkgDir + '/pkg/c2pa_bg.wasm') });
const pem = readFileSync(anchorFile, 'utf8');
const settings = {
  trust: {
    anchors: ['manifest', 'cawg', 'tsa'].map((kind) => ({ trust_anchors: pem, trust_kind: kind })),
  },
  verify: { verify_trust: true },
};
for (let i = 0; i + 1 < files.length; i += 2) {
  const [mime, file] = [files[i], files[i + 1]];
  try {
    const reader = await WasmReader.fromBytes(mime, new Uint8Array(readFileSync(file)), JSON.stringify(settings));
    const report = JSON.parse(reader.json());
    const active = report.validation_results?.activeManifest ?? {};
    const codes = (list) => (list ?? []).map((s) => s.code);
    const ingredients = report.manifests?.[report.active_manifest]?.ingredients ?? [];
    console.log(JSON.stringify({
      state: report.validation_state,
      failure: codes(report.validation_status),
      success: codes(active.success),
      ingredients: ingredients.map((i) => ({ failure: codes(i.validation_results?.activeManifest?.failure) })),
      deltas: (report.validation_results?.ingredientDeltas ?? []).map((d) => ({
        success: codes(d.validationDeltas?.success),
        failure: codes(d.validationDeltas?.failure),
      })),
    }));
  } catch (e) {
    console.log(JSON.stringify({ error: String(e) }));
  }
}
