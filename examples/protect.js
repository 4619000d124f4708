//!TITLE: Protect
//!DESC: Signs a register entry for a photo, hides the entry's id invisibly in its pixels and saves the marked copy.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: TITLE:string=Untitled
//!PARAM: OWNER:string=Example Owner
// The device's identity is set up once, under OWNER, when there is none yet.
if (Engine.provenance.identity() === null) Engine.provenance.init(OWNER);
const img = Engine.loadImage(IN);
const done = img.protect({ title: TITLE });
console.log(`protected as ${done.id} (PSNR ${done.psnr.toFixed(1)} dB), EXIF filled: ${done.exifAdded.join(", ") || "nothing"}`);
img.save(OUT, { quality: 95 });
img.free();
