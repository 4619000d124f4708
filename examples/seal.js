//!TITLE: Protect and seal
//!DESC: Protects a photo and saves it with a C2PA seal that names the register entry.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: TITLE:string=Untitled
//!PARAM: OWNER:string=Example Owner
// The device's identity is set up once, under OWNER, when there is none yet.
if (Engine.provenance.identity() === null) Engine.provenance.init(OWNER);
const img = Engine.loadImage(IN);
const done = img.protect({ title: TITLE });
console.log(`protected as ${done.id}`);
img.save(OUT, { quality: 95, seal: { aiTraining: "notAllowed" } });
img.free();
