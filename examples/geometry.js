//!TITLE: Geometry
//!DESC: Crops the middle of a photo, turns it, scales it and puts a white border around it.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: ANGLE:number=8, min=-180, max=180
//!PARAM: WIDTH:number=320, min=16, max=4096
const img = Engine.loadImage(IN);
img.crop(Math.round(img.width / 8), Math.round(img.height / 8), Math.round(img.width * 3 / 4), Math.round(img.height * 3 / 4));
img.rotateExpand(ANGLE);
img.resize(WIDTH, Math.round(img.height * WIDTH / img.width), Interp.Bicubic);
img.pad(12, 12, 12, 12, "white");
console.log(`now ${img.width}×${img.height}`);
img.save(OUT);
img.free();
