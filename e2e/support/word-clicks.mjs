// Presses on every word of a page, in the real program, with the highlight tool, and
// compares the box each press selects with the word's box as pdftotext finds it.
// The press is the page's own pointer handler (a pointer-down event at the word's
// middle, a single press as the web view counts it); the box is the selection it makes,
// as the release would store it. The selection is then cleared, so the release that
// follows makes no mark.
import { pageSize, waitForPage, wordBoxes } from './pdf-view.mjs';

// In the page: arguments[0] the page number, arguments[1] the words (boxes as fractions
// of the page), arguments[2] the page's width in points. Answers, per word, the text
// selected and its box in points (null when the press found no word).
const PRESS_EVERY_WORD = `
const [page, words, pageWidth] = arguments;
const frame = document.querySelector('.page-frame[data-page-number="' + page + '"]');
const area = document.querySelector('.viewer-canvas');
const out = [];
for (const w of words) {
  let f = frame.getBoundingClientRect();
  const a = area.getBoundingClientRect();
  const cx = f.left + (w.x + w.width / 2) * f.width;
  const cy = f.top + (w.y + w.height / 2) * f.height;
  if (cy < a.top + 40 || cy > a.bottom - 40) area.scrollTop += cy - (a.top + a.height / 2);
  if (cx < a.left + 20 || cx > a.right - 20) area.scrollLeft += cx - (a.left + a.width / 2);
  f = frame.getBoundingClientRect();
  const x = f.left + (w.x + w.width / 2) * f.width;
  const y = f.top + (w.y + w.height / 2) * f.height;
  const target = document.elementFromPoint(x, y);
  const selection = window.getSelection();
  selection.removeAllRanges();
  const init = { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: 1, detail: 1, pointerId: 1, isPrimary: true, pointerType: 'mouse' };
  try {
    target.dispatchEvent(new PointerEvent('pointerdown', init));
  } catch (e) {}
  let box = null;
  let text = '';
  if (selection.rangeCount > 0 && !selection.isCollapsed) {
    const range = selection.getRangeAt(0);
    text = range.toString();
    for (const r of range.getClientRects()) {
      if (r.width <= 1 || r.height <= 1) continue;
      const b = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      box = box ? { left: Math.min(box.left, b.left), top: Math.min(box.top, b.top), right: Math.max(box.right, b.right), bottom: Math.max(box.bottom, b.bottom) } : b;
    }
    if (box) {
      const unit = f.width / pageWidth;
      box = { x0: (box.left - f.left) / unit, y0: (box.top - f.top) / unit, x1: (box.right - f.left) / unit, y1: (box.bottom - f.top) / unit };
    }
  }
  selection.removeAllRanges();
  target.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
  out.push({ text, box });
}
return out;`;

/**
 * Presses every word of `page` of `file` (opened and shown at the current zoom) and
 * answers the figures: words, the share whose left and right edges lie within 1 pt of
 * pdftotext's, the worst edge error in points, the presses that found no word or
 * another word, and the boxes reaching over a letter of the word beside them.
 */
export async function measureWords(driver, file, page) {
  await driver.executeScript(`document.querySelector('.page-frame[data-page-number="${page}"]').scrollIntoView()`);
  await waitForPage(driver, page);
  const size = pageSize(file, page);
  const words = wordBoxes(file, page);
  const width = size.width;
  const results = await driver.executeScript(PRESS_EVERY_WORD, page, words, width);
  let within = 0;
  let worst = 0;
  let worstWord = '';
  let missed = 0;
  const misses = [];
  let overlaps = 0;
  const toPoints = (w) => ({ x0: w.x * width, x1: (w.x + w.width) * width, y0: w.y * size.height, y1: (w.y + w.height) * size.height });
  results.forEach((r, i) => {
    const want = toPoints(words[i]);
    if (!r.box || r.text !== words[i].text) {
      missed += 1;
      if (misses.length < 5) misses.push(`${words[i].text} → ${r.box ? JSON.stringify(r.text) : 'nothing'}`);
      return;
    }
    const error = Math.max(Math.abs(r.box.x0 - want.x0), Math.abs(r.box.x1 - want.x1));
    if (error <= 1) within += 1;
    if (error > worst) {
      worst = error;
      worstWord = words[i].text;
    }
    // A neighbour on the same line whose letters the box reaches into.
    for (const j of [i - 1, i + 1]) {
      if (!words[j]) continue;
      const n = toPoints(words[j]);
      const sameLine = Math.abs((n.y0 + n.y1) / 2 - (want.y0 + want.y1) / 2) < (want.y1 - want.y0) / 2;
      if (sameLine && r.box.x0 < n.x1 - 0.25 && r.box.x1 > n.x0 + 0.25) overlaps += 1;
    }
  });
  return { words: words.length, within: within / words.length, worst, worstWord, missed, misses, overlaps };
}
