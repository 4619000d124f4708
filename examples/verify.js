//!TITLE: Verify
//!DESC: Looks for the hidden id in a photo, checks it against the register and checks the photo's seal.
//!INPUT: IN
const img = Engine.loadImage(IN);
const v = img.verify();
console.log(v.verdict);
if (v.found) console.log(`id ${v.id}, hash distance ${v.hashDistance ?? "-"}, owner ${v.owner ?? "-"}, own key: ${v.ownKey ?? false}`);
const seal = Engine.provenance.verifySeal(IN);
console.log(`seal: ${seal.state}${seal.registerId ? `, register id ${seal.registerId}` : ""}`);
img.free();
