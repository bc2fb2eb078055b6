// A two-column page whose lines were written from the left column straight on into the
// right one, so that the text layer holds each line's gutter as one wide space: a drag
// from a line of the left column to a line of the right column stores one box per half
// line, each within its column, and the justified word spaces inside a column stay
// inside its boxes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { ACROSS, acrossColumnsPdf } from './support/across-columns.mjs';
import { withTazu } from './support/harness.mjs';
import { centre, chooseTool, drag, openPdf, setZoom, waitForMarks, wordBoxes } from './support/pdf-view.mjs';

/** pdftotext's words of the page by printed line, top down, each line's words left to right. */
function printedLines(file) {
  const lines = [];
  for (const w of wordBoxes(file, 1).sort((a, b) => a.y - b.y || a.x - b.x)) {
    const line = lines.find((l) => Math.abs(l[0].y - w.y) < w.height / 2);
    if (line) line.push(w);
    else lines.push([w]);
  }
  return lines.map((l) => l.sort((a, b) => a.x - b.x));
}

test('a drag from the left column of line 7 to the right column of line 10 stores boxes that stay out of the gutter', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const file = `${tazu.folders.home}/across-columns.pdf`;
    fs.writeFileSync(file, (await acrossColumnsPdf()).bytes);
    const [pageWidth] = ACROSS.page;
    const middle = (ACROSS.gutter[0] + ACROSS.gutter[1]) / 2 / pageWidth;
    const lines = printedLines(file).map((words) => ({ left: words.filter((w) => w.x < middle), right: words.filter((w) => w.x > middle) }));
    const from = lines[6].left[3];
    const to = lines[9].right[3];

    await openPdf(tazu, file);
    await chooseTool(driver, 'highlight');
    await setZoom(driver, '125%');
    await drag(driver, 1, [centre(from), centre(to)]);
    const [mark] = await waitForMarks(tazu, 1);

    const pt = (v) => +(v * pageWidth).toFixed(1);
    const boxes = mark.rects.map((r) => ({ left: pt(r.x), right: pt(r.x + r.width), top: r.y }));
    const what = JSON.stringify(boxes);
    // No box reaches into the gutter (1 pt of slack for the text layer's rounding).
    for (const b of boxes) assert.ok(b.right <= ACROSS.gutter[0] + 1 || b.left >= ACROSS.gutter[1] - 1, `a box crosses the gutter: ${what}`);
    // One box for each half line, lines 7 to 10, in order: left and right of each line.
    assert.equal(boxes.length, 8, what);
    const [leftEdge, rightEdge] = [ACROSS.columns[0], ACROSS.columns[0] + ACROSS.width];
    const expected = [
      [from.x * pageWidth, rightEdge],
      [ACROSS.columns[1], ACROSS.columns[1] + ACROSS.width],
      [leftEdge, rightEdge],
      [ACROSS.columns[1], ACROSS.columns[1] + ACROSS.width],
      [leftEdge, rightEdge],
      [ACROSS.columns[1], ACROSS.columns[1] + ACROSS.width],
      [leftEdge, rightEdge],
      [ACROSS.columns[1], (to.x + to.width) * pageWidth],
    ];
    const sorted = [...boxes].sort((a, b) => a.top - b.top || a.left - b.left);
    sorted.forEach((b, i) => {
      assert.ok(Math.abs(b.left - expected[i][0]) < 1.5 && Math.abs(b.right - expected[i][1]) < 1.5, `box ${i}: ${JSON.stringify(b)} against ${expected[i]}: ${what}`);
    });
    assert.ok(mark.selectedText.startsWith(from.text) && mark.selectedText.endsWith(to.text), mark.selectedText);
  });
});
