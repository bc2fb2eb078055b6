// A two-column page whose producer wrote each line from the left column straight on into
// the right one: one text object and one TJ array per baseline, the left half, a jump over
// the gutter, the right half. Both columns are justified (the spaces between words are the
// array's numbers). PDF.js's text content holds the gutter as one space item as wide as
// the jump, between the two halves of each line.
import { PDFArray, PDFDocument, PDFNumber, PDFOperator, StandardFonts } from 'pdf-lib';
import { TEXT, fillLines } from './justified.mjs';

export const ACROSS = {
  page: [612, 792],
  /** Left edges of the two columns and their width, in points. */
  columns: [72, 318],
  width: 222,
  /** The gutter lies between the left column's right edge (294) and the right column (318). */
  gutter: [294, 318],
  size: 10,
  leading: 13,
  top: 720,
};

/** The page as bytes, and the words of each line: `lines[i] = { left, right }`, each a list of words. */
export async function acrossColumnsPdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.TimesRoman);
  const page = doc.addPage(ACROSS.page);
  const F1 = page.node.newFontDictionary('F1', font.ref);
  const { size, width, leading, top, columns } = ACROSS;
  const measure = (t) => font.widthOfTextAtSize(t, size);
  // The paragraphs in order on the left, backwards on the right, so that the halves of a line differ.
  const leftLines = fillLines(TEXT.join(' ').split(' '), width, measure);
  const rightLines = fillLines([...TEXT].reverse().join(' ').split(' '), width, measure);
  const rows = Math.min(leftLines.length, rightLines.length);
  const units = (points) => PDFNumber.of(-Math.round((points * 1000) / size));
  const ops = [];
  const lines = [];
  for (let i = 0; i < rows; i++) {
    const [left, right] = [leftLines[i], rightLines[i]];
    const array = PDFArray.withContext(doc.context);
    // Each half justified to the column's width, but for the last line of its text.
    const half = (words, justify) => {
      const natural = words.reduce((sum, w) => sum + measure(w), 0);
      const gap = justify && words.length > 1 ? (width - natural) / (words.length - 1) : measure(' ');
      words.forEach((w, k) => {
        if (k > 0) array.push(units(gap));
        array.push(font.encodeText(w));
      });
      return natural + gap * (words.length - 1);
    };
    const drawn = half(left, i < leftLines.length - 1);
    array.push(units(columns[1] - columns[0] - drawn));
    half(right, i < rightLines.length - 1);
    const y = top - i * leading;
    ops.push(
      PDFOperator.of('BT'),
      PDFOperator.of('Tf', [F1, PDFNumber.of(size)]),
      PDFOperator.of('Td', [PDFNumber.of(columns[0]), PDFNumber.of(y)]),
      PDFOperator.of('TJ', [array]),
      PDFOperator.of('ET'),
    );
    lines.push({ left, right });
  }
  page.pushOperators(...ops);
  return { bytes: Buffer.from(await doc.save({ useObjectStreams: false })), lines };
}
