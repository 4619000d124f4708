//!TITLE: Verify
//!DESC: Looks for the hidden id in a photo, checks it against the register and checks the photo's seal.
//!INPUT: IN
const img = Engine.loadImage(IN);
const v = img.verify();
console.log(v.verdict);
// The owner name inside an entry is whatever its signer wrote; the key's fingerprint says whether it was this device's.
const ownKey = v.fingerprint !== undefined && v.fingerprint === Engine.provenance.identity()?.fingerprint;
if (v.found) console.log(`id ${v.id}, hash distance ${v.hashDistance ?? "-"}, owner ${v.owner ?? "-"}, own key: ${ownKey}`);
const seal = Engine.provenance.verifySeal(IN);
console.log(`seal: ${seal.state}${seal.registerId ? `, register id ${seal.registerId}` : ""}`);
img.free();
