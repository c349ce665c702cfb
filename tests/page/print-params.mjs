// Prints the page's parameter table and what the page makes of it, as JSON, for
// the test that compares it entry by entry with the program's own parameters
// (tests/processor/ParameterTests.cpp).
import { PARAMS, toSlider, fromSlider, formatParam } from "../../ui/js/params.js";
import { COLOUR_MODES } from "../../ui/js/palette.js";

const params = PARAMS.map((p) => ({
  ...p,
  sliderAtDefault: toSlider(p.id, p.def),
  // [plain value, text the page shows]
  texts: [p.min, p.def, p.max].map((v) => [v, formatParam(p.id, v)]),
  // [slider position, plain value]; no position lands on a half step
  fromSlider: [0.3, 0.6, 0.9].map((s) => [s, fromSlider(p.id, s)]),
}));

process.stdout.write(JSON.stringify({ params, colourModes: COLOUR_MODES }));
