//!TITLE: Copy
//!INPUT: IN
//!OUTPUT: OUT
// Loads --IN, prints what the loader recorded about it, and saves it to
// --OUT; the output's extension picks the format.
const img = Engine.loadImage(IN);
console.log(JSON.stringify(img.meta().tavrelon));
img.save(OUT, { quality: 85 });
img.free();
