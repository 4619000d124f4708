//!TITLE: Noise
//!OUTPUT: OUT
//!PARAM: SIZE:number=256, min=16, max=2048
// Makes a test picture: seeded fractal noise, tinted, saved to --OUT.
const img = Engine.createNoise(SIZE, SIZE, { scale: 48, seed: 7 });
img.tint("tomato", 0.6);
img.save(OUT);
img.free();
