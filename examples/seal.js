//!TITLE: Protect and seal
//!DESC: Protects a photo and saves it with a C2PA seal that names the register entry.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: TITLE:string=Untitled
//!PARAM: OWNER:string=
// The device's signing identity is set up once, when there is none yet, under
// the name --OWNER gives: that name stays in the identity for good and goes
// into the EXIF Artist and Copyright of every photo protected with it.
if (Engine.provenance.identity() === null) {
  if (OWNER.trim() === "") {
    throw new Error("no signing identity yet: name yourself once with --OWNER='Your Name' " +
      "(kept for good, and written into each protected photo's Artist and Copyright)");
  }
  Engine.provenance.init(OWNER);
}
const img = Engine.loadImage(IN);
const done = img.protect({ title: TITLE });
console.log(`protected as ${done.id}`);
img.save(OUT, { quality: 95, seal: { aiTraining: "notAllowed" } });
img.free();
