//!TITLE: Animation
//!DESC: Turns a photo once around in a few frames and saves the frames as an animated PNG and an animated WebP.
//!INPUT: IN
//!OUTPUT: APNG, WEBP
//!PARAM: FRAMES:number=8, min=2, max=60
const img = Engine.loadImage(IN).resize(96, 64);
const anim = Engine.animation(img.width, img.height, { loop: 0 });
for (let i = 0; i < FRAMES; i++) {
  const frame = img.clone().rotate((360 * i) / FRAMES);
  anim.addFrame(frame, { delay: 80 });
  frame.free();
}
anim.saveAPNG(APNG);
anim.saveWebP(WEBP, { quality: 80 });
console.log(`${anim.frameCount} frames`);
anim.free();
img.free();
