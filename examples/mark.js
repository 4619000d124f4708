//!TITLE: Invisible mark
//!DESC: Hides a short text invisibly in a picture and reads it back (the short side must be at least 256 pixels).
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: TEXT:string=quiba
const img = Engine.loadImage(IN);
img.mark(TEXT);
console.log("read back:", JSON.stringify(img.readMark()));
img.save(OUT);
img.free();
