//!TITLE: Blur
//!DESC: Softens a picture with a Gaussian blur of the given sigma (in pixels).
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: SIGMA:number=3, min=0, max=50
const img = Engine.loadImage(IN);
img.gaussianBlur(SIGMA);
img.save(OUT);
console.log(`blurred ${img.width}×${img.height} with sigma ${SIGMA}`);
img.free();
