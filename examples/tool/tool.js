//!TITLE: External tool
//!DESC: Hands a photo to an external program described by a tool manifest (addons/tools/charcoal beside this script, which runs ImageMagick) and saves what it gives back.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: RADIUS:number=1.5, min=0.1, max=20
const img = Engine.loadImage(IN);
const drawn = Engine.tool("charcoal").apply(img, { radius: RADIUS });
drawn.save(OUT);
drawn.free();
img.free();
