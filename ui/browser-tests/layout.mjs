// Layout faults a person would see, found in the page itself: content that
// runs out of its box, a check box squeezed out of its square, a label that
// breaks onto a second line, and text below a contrast of 4.5:1 (3:1 for
// large text) against what it is drawn on.
//
// Marks in the markup: data-may-truncate (a title that ellipsises on
// purpose), data-overflow-ok (a decoration drawn outside its box, or a track
// that clips its moving fill).

/** Problems of the page as it is now, as readable lines; empty when none. */
export function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const name = (el) => {
      const cls = typeof el.className === "string" && el.className.trim() ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
      const words = (el.innerText || el.textContent || "").trim().replace(/\s+/g, " ").slice(0, 48);
      return `${el.tagName.toLowerCase()}${cls} "${words}"`;
    };
    const shown = (el) => {
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) return false;
      const style = getComputedStyle(el);
      return style.visibility !== "hidden" && style.display !== "none";
    };

    // ---- overflow -------------------------------------------------------------------
    for (const el of document.querySelectorAll("body *")) {
      if (!shown(el) || el.closest("[data-may-truncate], [data-overflow-ok]")) continue;
      const style = getComputedStyle(el);
      if (style.display === "inline" || style.display === "contents") continue;
      if (["TEXTAREA", "INPUT", "SELECT"].includes(el.tagName)) continue;
      const scrollsX = ["auto", "scroll"].includes(style.overflowX);
      const scrollsY = ["auto", "scroll"].includes(style.overflowY);
      if (!scrollsX && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`overflows its width by ${el.scrollWidth - el.clientWidth}px: ${name(el)}`);
      }
      if (!scrollsY && el.scrollHeight > el.clientHeight + 1) {
        problems.push(`overflows its height by ${el.scrollHeight - el.clientHeight}px: ${name(el)}`);
      }
    }

    // ---- controls at their size -----------------------------------------------------------
    // A flex row with a long description can shrink a check box below its
    // square, and Chromium then draws it smaller than its neighbours.
    for (const el of document.querySelectorAll('input[type="checkbox"], input[type="radio"]')) {
      if (!shown(el)) continue;
      const box = el.getBoundingClientRect();
      // A switch keeps its track's proportions; a bare box is square.
      const [width, height] = el.getAttribute("role") === "switch" ? [36, 20] : [box.height, box.height];
      if (Math.abs(box.width - width) > 0.5 || Math.abs(box.height - height) > 0.5) {
        problems.push(`is squeezed to ${box.width.toFixed(1)}x${box.height.toFixed(1)}px: ${name(el)} #${el.dataset.testid || el.id}`);
      }
      // Never the web view's bare white box: every check box here is drawn as a switch.
      if (el.type === "checkbox" && getComputedStyle(el).appearance !== "none") {
        problems.push(`is an unstyled check box: ${name(el)} #${el.dataset.testid || el.id}`);
      }
    }

    // ---- labels on one line -----------------------------------------------------------
    const labels = "button:not(.option-card):not(.model-main), .badge, .chip, .status-pill, .step-chip, kbd, .nav-label";
    for (const el of document.querySelectorAll(labels)) {
      if (!shown(el)) continue;
      const tops = new Set();
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top / 4));
      }
      if (tops.size > 1) problems.push(`label breaks onto ${tops.size} lines: ${name(el)}`);
    }

    // ---- contrast ---------------------------------------------------------------------
    const parse = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
    };
    const over = (top, bottom) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
    };
    const luminance = ([r, g, b]) => {
      const channel = (c) => {
        c /= 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const backdrop = (el) => {
      const layers = [];
      for (let node = el; node && node.nodeType === 1; node = node.parentElement) layers.push(parse(getComputedStyle(node).backgroundColor));
      let color = [16, 17, 19, 1];
      for (const layer of layers.reverse()) color = over(layer, color);
      return color;
    };
    const opacity = (el) => {
      let value = 1;
      for (let node = el; node && node.nodeType === 1; node = node.parentElement) value *= Number(getComputedStyle(node).opacity);
      return value;
    };
    for (const el of document.querySelectorAll("body *")) {
      if (!shown(el) || el.closest("[aria-hidden=true]")) continue;
      const disabled = el.closest("button:disabled, input:disabled");
      if (disabled && !disabled.classList.contains("option-card")) continue;
      const ownText = [...el.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim());
      if (!ownText) continue;
      const style = getComputedStyle(el);
      const background = backdrop(el);
      const foreground = parse(style.color);
      foreground[3] *= opacity(el);
      const [light, dark] = [luminance(over(foreground, background)), luminance(background)].sort((a, b) => b - a);
      const ratio = (light + 0.05) / (dark + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) problems.push(`contrast ${ratio.toFixed(2)}:1: ${name(el)}`);
    }
    return problems;
  });
}
