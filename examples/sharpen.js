//!TITLE: Sharpen
//!DESC: Sharpens a photo with the catalogue's Unsharp Mask, then shows a blurred copy beside it.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: AMOUNT:number=120, min=1, max=500
//!PARAM: RADIUS:number=1.5, min=0.1, max=50
const img = Engine.loadImage(IN);
img.filter("unsharpMask", { amount: AMOUNT, radius: RADIUS });
const soft = img.clone().filter("gaussianBlur", { radius: 4 });
img.montageH(soft).save(OUT);
soft.free();
img.free();
