//!TITLE: SVG in and out
//!DESC: Draws a badge as SVG, writes the SVG file, renders the same SVG to an image and traces that image back into SVG.
//!NOIMAGE
//!OUTPUT: SVG, PNG, TRACED
//!PARAM: SCALE:number=2, min=0.1, max=16
const svg = Engine.createSVGCanvas(120, 120);
svg.fill("gold").drawPathStr("M60 8 L112 60 L60 112 L8 60 Z");
svg.pen("black", 4).drawPathStr("M60 8 L112 60 L60 112 L8 60 Z", true);
// The SVG canvas's text takes its colour and anchor from its options, not
// from fill() and textAlign.
svg.drawText("Q", 60, 74, { size: 40, color: "black", anchor: "middle" });
Engine.writeSVG(SVG, svg.toString());
const img = Engine.loadSVG(svg.toString(), SCALE);
console.log(`rendered ${img.width}×${img.height}`);
img.save(PNG);
img.toSVG(TRACED);
img.free();
