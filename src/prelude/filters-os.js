// The library's own filters (source "os"): each runs the ImageHandle method
// of the same purpose with the checked values.
import { defineFilter, filterParams as P } from "./filters.js";
import { px } from "./coord.js";

const L = (en, de = en) => ({ en, de });
const PX = "px";
const DEG = "deg";

const factor = (def) => P.num(0, 3, def, { step: 0.01, label: L("Factor", "Faktor") });
const center = {
  centerX: P.num(0, 1, 0.5, { step: 0.01, label: L("Center X", "Mitte X") }),
  centerY: P.num(0, 1, 0.5, { step: 0.01, label: L("Center Y", "Mitte Y") }),
};
const percentRadius = () => P.num(1, 100, 50, { unit: "%", label: L("Radius") });
const strength = (def) => P.num(0, 1, def, { step: 0.01, label: L("Strength", "Stärke") });
const threshold = (def) => P.num(0, 1, def, { step: 0.01, label: L("Threshold", "Schwelle") });

// The centre as a pixel position and the radius as a share of the short side.
const centrePoint = (img, v) => px(img.width * v.centerX, img.height * v.centerY);
const shortSideRadius = (img, v) => (Math.min(img.width, img.height) * v.radius) / 100;

const OWN = {
  brightness: [L("Brightness", "Helligkeit"), "Adjust", { factor: factor(1.2) }, (img, v) => img.brightness(v.factor)],
  contrast: [L("Contrast", "Kontrast"), "Adjust", { factor: factor(1.3) }, (img, v) => img.contrast(v.factor)],
  saturation: [L("Saturation", "Sättigung"), "Adjust", { factor: factor(1.5) }, (img, v) => img.saturation(v.factor)],
  hue: [
    L("Hue Shift", "Farbton verschieben"),
    "Adjust",
    { degrees: P.num(-180, 180, 90, { unit: DEG, label: L("Angle", "Winkel") }) },
    (img, v) => img.hue(v.degrees),
  ],
  invert: [L("Invert", "Umkehren"), "Adjust", {}, (img) => img.invert()],
  grayscale: [L("Grayscale", "Graustufen"), "Adjust", {}, (img) => img.grayscale()],
  sepia: [L("Sepia"), "Adjust", {}, (img) => img.sepia()],
  tint: [
    L("Tint", "Tönen"),
    "Adjust",
    { color: P.color("#e0a040", { label: L("Color", "Farbe") }), strength: strength(0.4) },
    (img, v) => img.tint(v.color, v.strength),
  ],
  threshold: [L("Threshold", "Schwellenwert"), "Adjust", { value: threshold(0.5) }, (img, v) => img.threshold(v.value)],
  posterize: [
    L("Posterize", "Tontrennung"),
    "Adjust",
    { levels: P.int(2, 32, 5, { label: L("Levels", "Stufen") }) },
    (img, v) => img.posterize(v.levels),
  ],
  solarize: [L("Solarize", "Solarisation"), "Adjust", { threshold: threshold(0.5) }, (img, v) => img.solarize(v.threshold)],
  shadowsHighlights: [
    L("Shadows/Highlights", "Tiefen/Lichter"),
    "Adjust",
    {
      shadows: P.num(-1, 1, 0.3, { step: 0.01, label: L("Shadows", "Tiefen") }),
      highlights: P.num(-1, 1, -0.2, { step: 0.01, label: L("Highlights", "Lichter") }),
    },
    (img, v) => img.shadowsHighlights({ shadows: v.shadows, highlights: v.highlights }),
  ],
  gaussianBlur: [
    L("Gaussian Blur", "Gaußscher Weichzeichner"),
    "Blur",
    { sigma: P.num(0.1, 50, 2, { unit: PX, step: 0.1, label: L("Radius") }) },
    (img, v) => img.gaussianBlur(v.sigma),
  ],
  boxBlur: [
    L("Box Blur", "Box-Weichzeichner"),
    "Blur",
    { size: P.int(1, 50, 3, { unit: PX, label: L("Radius") }) },
    (img, v) => img.boxBlur(v.size),
  ],
  motionBlur: [
    L("Motion Blur", "Bewegungsunschärfe"),
    "Blur",
    {
      angle: P.num(-180, 180, 0, { unit: DEG, label: L("Angle", "Winkel") }),
      length: P.num(0, 200, 20, { unit: PX, label: L("Distance", "Distanz") }),
    },
    (img, v) => img.motionBlur(v.angle, v.length),
  ],
  anisotropicBlur: [
    L("Directional Blur", "Richtungs-Weichzeichner"),
    "Blur",
    {
      sigmaX: P.num(0, 50, 6, { unit: PX, step: 0.1, label: L("Horizontal") }),
      sigmaY: P.num(0, 50, 1, { unit: PX, step: 0.1, label: L("Vertical", "Vertikal") }),
    },
    (img, v) => img.anisotropicBlur(v.sigmaX, v.sigmaY),
  ],
  bilateralBlur: [
    L("Bilateral Blur", "Bilateraler Weichzeichner"),
    "Blur",
    {
      diameter: P.int(3, 25, 9, { unit: PX, label: L("Diameter", "Durchmesser") }),
      sigmaColor: P.num(0.01, 1, 0.3, { step: 0.01, label: L("Color range", "Farbbereich") }),
      sigmaSpace: P.num(1, 50, 12, { unit: PX, label: L("Spatial range", "Raumbereich") }),
    },
    (img, v) => img.bilateralBlur(v.diameter, v.sigmaColor, v.sigmaSpace),
  ],
  medianBlur: [
    L("Median"),
    "Noise",
    { radius: P.int(1, 10, 2, { unit: PX, label: L("Radius") }) },
    (img, v) => img.medianBlur(v.radius),
  ],
  nonLocalMeans: [
    L("Reduce Noise (Non-local Means)", "Rauschen entfernen (Non-local Means)"),
    "Noise",
    {
      searchRadius: P.int(3, 15, 7, { unit: PX, label: L("Search radius", "Suchradius") }),
      patchRadius: P.int(1, 5, 3, { unit: PX, label: L("Patch radius", "Feldradius") }),
      strength: P.num(0.01, 0.5, 0.08, { step: 0.01, label: L("Strength", "Stärke") }),
    },
    (img, v) => img.nonLocalMeans(v.searchRadius, v.patchRadius, v.strength),
  ],
  filmGrain: [
    L("Film Grain", "Filmkorn"),
    "Noise",
    { amount: P.num(0, 1, 0.15, { step: 0.01, label: L("Amount", "Stärke") }) },
    (img, v) => img.filmGrain(v.amount),
  ],
  dither: [L("Dither", "Dithering"), "Noise", {}, (img) => img.dither()],
  sharpen: [
    L("Sharpen", "Scharfzeichnen"),
    "Sharpen",
    { amount: P.num(0, 5, 1, { step: 0.05, label: L("Amount", "Stärke") }) },
    (img, v) => img.sharpen(v.amount),
  ],
  sobel: [L("Edge Detection (Sobel)", "Kanten finden (Sobel)"), "Stylize", {}, (img) => img.sobel()],
  canny: [
    L("Contours (Canny)", "Konturen (Canny)"),
    "Stylize",
    {
      low: P.num(0, 1, 0.1, { step: 0.01, label: L("Low threshold", "Untere Schwelle") }),
      high: P.num(0, 1, 0.3, { step: 0.01, label: L("High threshold", "Obere Schwelle") }),
    },
    (img, v) => img.canny(v.low, v.high),
  ],
  emboss: [L("Emboss", "Relief"), "Stylize", {}, (img) => img.emboss()],
  glow: [
    L("Glow", "Leuchten"),
    "Stylize",
    {
      blur: P.num(1, 100, 15, { unit: PX, label: L("Radius") }),
      color: P.color("#ffffff", { label: L("Color", "Farbe") }),
      strength: strength(0.8),
    },
    (img, v) => img.glow(v.blur, v.color, v.strength),
  ],
  vignette: [L("Vignette"), "Stylize", { strength: strength(0.6) }, (img, v) => img.vignette(v.strength)],
  kuwahara: [
    L("Kuwahara Painting", "Kuwahara-Malerei"),
    "Artistic",
    { radius: P.int(1, 20, 6, { unit: PX, label: L("Radius") }) },
    (img, v) => img.kuwahara(v.radius),
  ],
  anisotropicKuwahara: [
    L("Brushed Painting (Anisotropic Kuwahara)", "Pinselmalerei (anisotroper Kuwahara)"),
    "Artistic",
    { radius: P.int(1, 20, 6, { unit: PX, label: L("Radius") }) },
    (img, v) => img.anisotropicKuwahara(v.radius),
  ],
  oilPaint: [
    L("Oil Painting (Levels)", "Ölmalerei (Tonstufen)"),
    "Artistic",
    {
      radius: P.int(1, 10, 4, { unit: PX, label: L("Radius") }),
      levels: P.int(2, 64, 8, { label: L("Levels", "Stufen") }),
    },
    (img, v) => img.oilPaint(v.radius, v.levels),
  ],
  artisticBold: [
    L("Bold Ink", "Kräftige Tusche"),
    "Artistic",
    { size: P.int(1, 10, 3, { unit: PX, label: L("Line width", "Strichstärke") }) },
    (img, v) => img.artisticBold(v.size),
  ],
  pencilSketch: [
    L("Pencil Sketch", "Bleistiftskizze"),
    "Sketch",
    { strength: P.num(2, 60, 20, { unit: PX, label: L("Stroke width", "Strichbreite") }) },
    (img, v) => img.pencilSketch(v.strength),
  ],
  pixelate: [
    L("Pixelate", "Verpixeln"),
    "Pixelate",
    { size: P.int(2, 100, 8, { unit: PX, label: L("Cell size", "Zellengröße") }) },
    (img, v) => img.pixelate(v.size),
  ],
  swirl: [
    L("Swirl", "Strudel"),
    "Distort",
    { ...center, radius: percentRadius(), angle: P.num(-720, 720, 180, { unit: DEG, label: L("Angle", "Winkel") }) },
    (img, v) => img.swirl(centrePoint(img, v), shortSideRadius(img, v), v.angle),
  ],
  fisheye: [
    L("Fisheye", "Fischauge"),
    "Distort",
    { ...center, radius: percentRadius(), amount: P.num(-0.9, 2, 0.5, { step: 0.01, label: L("Amount", "Stärke") }) },
    (img, v) => img.fisheye(centrePoint(img, v), shortSideRadius(img, v), v.amount),
  ],
  kaleidoscope: [
    L("Kaleidoscope", "Kaleidoskop"),
    "Distort",
    {
      ...center,
      segments: P.int(2, 24, 6, { label: L("Segments", "Segmente") }),
      rotation: P.int(-180, 180, 0, { unit: DEG, label: L("Rotation", "Drehung") }),
    },
    (img, v) => img.kaleidoscope(centrePoint(img, v), v.segments, v.rotation),
  ],
  wave: [
    L("Wave", "Welle"),
    "Distort",
    {
      amplitudeX: P.num(0, 100, 10, { unit: PX, label: L("Amplitude X") }),
      amplitudeY: P.num(0, 100, 10, { unit: PX, label: L("Amplitude Y") }),
      freqX: P.num(0, 20, 3, { step: 0.1, label: L("Waves X", "Wellen X") }),
      freqY: P.num(0, 20, 3, { step: 0.1, label: L("Waves Y", "Wellen Y") }),
    },
    (img, v) => img.wave(v.amplitudeX, v.amplitudeY, v.freqX, v.freqY),
  ],
  flipH: [L("Flip Horizontal", "Horizontal spiegeln"), "Other", {}, (img) => img.flipH()],
  flipV: [L("Flip Vertical", "Vertikal spiegeln"), "Other", {}, (img) => img.flipV()],
  dilate: [
    L("Dilate (Maximum)", "Dilatation (Maximum)"),
    "Other",
    { size: P.int(1, 20, 2, { unit: PX, label: L("Radius") }) },
    (img, v) => img.dilate(v.size),
  ],
  erode: [
    L("Erode (Minimum)", "Erosion (Minimum)"),
    "Other",
    { size: P.int(1, 20, 2, { unit: PX, label: L("Radius") }) },
    (img, v) => img.erode(v.size),
  ],
  removeWhiteBackground: [
    L("Remove White Background", "Weißen Hintergrund entfernen"),
    "Other",
    {
      threshold: P.num(0.5, 1, 0.95, { step: 0.01, label: L("Threshold", "Schwelle") }),
      feather: P.num(0, 0.5, 0.05, { step: 0.01, label: L("Soft edge", "Weiche Kante") }),
    },
    (img, v) => img.removeWhiteBackground({ threshold: v.threshold, feather: v.feather }),
  ],
};

for (const [name, [label, category, params, apply]] of Object.entries(OWN)) {
  defineFilter(name, { label, category, params, apply });
}
