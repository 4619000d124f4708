//!TITLE: Caption
//!DESC: Writes a caption across the bottom of a photo, on a dark band.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: CAPTION:string=Hello from quiba
//!PARAM: SIZE:number=18, min=6, max=200
const img = Engine.loadImage(IN);
const band = Math.round(SIZE * 1.8);
img.fillRectangle(0, img.height - band, img.width, band, "#00000099");
img.drawText(CAPTION, img.width / 2, img.height - band / 2 + SIZE / 3, { size: SIZE, color: "white", textAlign: "center" });
img.save(OUT);
img.free();
