//!TITLE: Filter Gallery contact sheet
//!DESC: Applies every Filter Gallery effect with its default settings to one picture and lays the results out side by side, each under its name.
//!INPUT: IN
//!OUTPUT: OUT
//!PARAM: COLUMNS:number=8, min=1, max=47
const effects = Engine.filters("gallery");
const photo = Engine.loadImage(IN);
const gap = 8;
const caption = 22;
const cellW = photo.width + gap;
const cellH = photo.height + caption + gap;
const rows = Math.ceil(effects.length / COLUMNS);
const sheet = Engine.createImage(gap + COLUMNS * cellW, gap + rows * cellH, "#1e1e1e");
effects.forEach((effect, i) => {
  const x = gap + (i % COLUMNS) * cellW;
  const y = gap + Math.floor(i / COLUMNS) * cellH;
  const tile = photo.clone();
  tile.gallery(effect.name);
  sheet.blendAt(tile, new Px(x, y), 1, 0);
  sheet.drawText(effect.label, x, y + photo.height + 16, { size: 14, color: "#f0f0f0" });
  tile.free();
});
sheet.save(OUT);
console.log(`${effects.length} effects on ${photo.width}×${photo.height}, sheet ${sheet.width}×${sheet.height}`);
photo.free();
sheet.free();
