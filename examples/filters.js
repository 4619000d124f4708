//!TITLE: Filters by name
//!DESC: Counts the filters a script can apply by name, then applies a catalogue filter to the left half of a photo and one of the script library's own filters to all of it.
//!INPUT: IN
//!OUTPUT: OUT
console.log(`${Engine.filters().length} filters, ${Engine.filters("gallery").length} of them gallery effects`);
const img = Engine.loadImage(IN);
img.filter("mosaic", { cellSize: 6 }, [0, 0, 0.5, 1]);
img.filter("os.kuwahara", { radius: 3 });
img.save(OUT);
img.free();
