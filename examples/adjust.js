//!TITLE: Adjust
//!DESC: Brightens a photo a little, adds contrast and colour, and darkens its corners.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: BRIGHTNESS:number=1.1, min=0, max=3
//!PARAM: CONTRAST:number=1.2, min=0, max=3
//!PARAM: SATURATION:number=1.3, min=0, max=3
const img = Engine.loadImage(IN);
img.brightness(BRIGHTNESS).contrast(CONTRAST).saturation(SATURATION).vignette(0.4);
img.save(OUT);
img.free();
