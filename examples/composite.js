//!TITLE: Composite
//!DESC: Lays a tinted noise texture over a photo with a blend mode and places a small copy of the photo with a drop shadow on top.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: MODE:enum(Overlay|Multiply|Screen|SoftLight)=Overlay
const img = Engine.loadImage(IN);
const texture = Engine.createNoise(img.width, img.height, { scale: 24, seed: 3 }).tint("steelblue", 0.5);
img.blend(texture, 0.6, BlendMode[MODE]);
const small = img.clone().resize(Math.round(img.width / 3), Math.round(img.height / 3));
small.pad(8, 8, 8, 8, "transparent").dropShadow(4, 4, 4, "#000000", 0.8);
img.blendAt(small, { x: 10, y: 10 }, 1, BlendMode.Over);
img.save(OUT);
small.free();
texture.free();
img.free();
