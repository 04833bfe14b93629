// The size of the QR codes on the page, set after each drawing of the markup.

// Draws each QR code in `root` with a whole number of device pixels per module, at least 4, so
// that a camera (or a screenshot) sees even modules. The full-size code keeps about 288 CSS pixels
// when that gives more. Where the card has no room for 4 pixels a module, the code is drawn at what
// fits and becomes a button (named `enlarge`) that shows it large over the page.
export function sizeQR(root, enlarge) {
  const dpr = window.devicePixelRatio || 1;
  for (const box of root.querySelectorAll(".qr")) {
    const svg = box.querySelector("svg");
    const vb = svg && svg.viewBox && svg.viewBox.baseVal;
    const modules = vb && vb.width > 0 ? vb.width : 0;
    if (!modules) continue;
    const large = box.classList.contains("qr-large");
    let per = 4;
    if (!large && !box.classList.contains("small")) per = Math.max(4, Math.floor((288 * dpr) / modules));
    const room = large ? Infinity : box.parentElement.clientWidth;
    const zoomable = !large && (modules * per) / dpr > room;
    if (zoomable) per = Math.max(1, Math.floor((room * dpr) / modules));
    const size = (modules * per) / dpr + "px";
    box.style.width = size;
    box.style.height = size;
    box.classList.toggle("zoomable", zoomable);
    if (zoomable) {
      box.setAttribute("role", "button");
      box.setAttribute("tabindex", "0");
      box.setAttribute("aria-label", enlarge);
      box.dataset.action = "qr-open";
    }
  }
}
