//!TITLE: Measure
//!DESC: Prints a photo's statistics, its dominant colours, its perceptual hash and how far a blurred copy differs from it.
//!INPUT: IN
const img = Engine.loadImage(IN);
const s = img.stats();
console.log(`mean ${s.mean.map((v) => v.toFixed(3)).join(" ")}, sharpness ${s.sharpness.toFixed(1)}`);
console.log("dominant colours:", img.dominantColors(3).map((c) => JSON.stringify(c)).join(" "));
console.log("perceptual hash:", img.perceptualHash());
const soft = img.clone().gaussianBlur(3);
const d = img.compare(soft);
console.log(`blurred copy: PSNR ${d.psnr.toFixed(1)} dB, ${(d.differingFraction * 100).toFixed(1)} % of the pixels differ`);
soft.free();
img.free();
