//!TITLE: Measure
//!DESC: Prints a photo's statistics, its dominant colours, its perceptual hash and how far a blurred copy differs from it.
//!INPUT: IN
const img = Engine.loadImage(IN);
const s = img.stats();
// Sharpness is a small number (around 0.001 for a photo): three significant
// digits tell photos apart.
console.log(`mean ${s.mean.map((v) => v.toFixed(3)).join(" ")}, sharpness ${s.sharpness.toPrecision(3)}`);
console.log("dominant colours:", img.dominantColors(3).map((c) => JSON.stringify(c)).join(" "));
console.log("perceptual hash:", img.perceptualHash());
const soft = img.clone().gaussianBlur(3);
const d = img.compare(soft);
console.log(`blurred copy: PSNR ${d.psnr.toFixed(1)} dB, ${(d.differingFraction * 100).toFixed(1)} % of the pixels differ`);
soft.free();
img.free();
