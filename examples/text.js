//!TITLE: Caption
//!DESC: Writes a caption across the bottom of a photo, on a dark band through which the photo still shows.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: CAPTION:string=Hello from quiba
//!PARAM: SIZE:number=18, min=6, max=200
const img = Engine.loadImage(IN);
const band = Math.round(SIZE * 1.8);
// fillRectangle would replace the pixels with the translucent colour itself;
// a band image laid over the photo with BlendMode.Over darkens them instead.
const shade = Engine.createImage(img.width, band, "#00000099");
img.blendAt(shade, { x: 0, y: img.height - band }, 1, BlendMode.Over);
shade.free();
img.drawText(CAPTION, img.width / 2, img.height - band / 2 + SIZE / 3, { size: SIZE, color: "white", textAlign: "center" });
img.save(OUT);
img.free();
