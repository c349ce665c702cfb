// Small helpers the page's modules share for their DOM.

// Text with folder paths: lines may break after a "/" rather than inside a
// name. <wbr> rather than an invisible character, so a copied path stays whole.
export function setBreakable(el, text) {
  el.replaceChildren();
  String(text)
    .split(/(?<=\/)/)
    .forEach((part, i) => {
      if (i) el.append(document.createElement("wbr"));
      el.append(part);
    });
}
