// A justified page as a typesetter makes it: every word placed on its own, the
// space between words stretched to fill the line, no space characters drawn.
// Page 1 has two columns in 10 pt Times with headings in Helvetica Bold, each line
// one TJ array whose numbers make the gaps; page 2 one wide column in which every
// word is moved to its place with Td. The fonts are the standard ones, named and not
// embedded, so the page's widths are Adobe's and differ from any fallback font's.
import { PDFArray, PDFDocument, PDFNumber, PDFOperator, StandardFonts } from 'pdf-lib';

export const TEXT = [
  'Marks are kept apart from the document they belong to, so that a file can be read, moved and shared without the notes that one reader made on it.',
  'A highlight covers whole words: pressing on a word takes that word, and dragging to another word takes every word between the two, line by line, in the order of the text.',
  'The boxes of a highlight follow the printed words, whatever the type, and, for example, whatever the width of the spaces that a justified line stretches between its words.',
  'Long words are broken at the line end by a hyphen where the typesetter found no better place, and the quote of a highlight keeps the hyphen as printed.',
  'Regions and ink strokes are stored as fractions of the page, so they stay on the same part of the page at every zoom, and the export draws them into the page itself.',
  'Each note belongs to one mark; searching the notes finds the mark, and choosing it shows its page with the mark emphasised until another is chosen.',
];

const HEADINGS = ['Keeping marks', 'Words and lines', 'Regions and ink', 'Notes'];

/** Greedy lines of at most `width` points; a word that does not fit is hyphenated once if it is long. */
export function fillLines(words, width, measure) {
  const out = [];
  let line = [];
  const fits = (ws) => measure(ws.join(' ')) <= width;
  for (const word of words) {
    if (fits([...line, word])) {
      line.push(word);
      continue;
    }
    // Break a long word after its first half when its head still fits.
    if (word.length >= 9 && /^[a-z]+[,.]?$/.test(word)) {
      const cut = Math.ceil(word.length / 2);
      const head = `${word.slice(0, cut)}-`;
      if (fits([...line, head])) {
        out.push([...line, head]);
        line = [word.slice(cut)];
        continue;
      }
    }
    out.push(line);
    line = [word];
  }
  if (line.length > 0) out.push(line);
  return out;
}

const hex = (font, text) => font.encodeText(text);

function op(name, ...args) {
  return PDFOperator.of(name, args);
}

/** The justified test document (two pages) as bytes. */
export async function justifiedPdf() {
  const doc = await PDFDocument.create();
  const body = await doc.embedFont(StandardFonts.TimesRoman);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const size = 10;
  const leading = 12;
  const words = [...TEXT, ...TEXT, ...TEXT].join(' ').split(' ');

  // Page 1: two columns, TJ arrays.
  {
    const page = doc.addPage([612, 792]);
    const F1 = page.node.newFontDictionary('F1', body.ref);
    const F2 = page.node.newFontDictionary('F2', bold.ref);
    const width = 240;
    const columns = [72, 72 + width + 28];
    const ops = [];
    let column = 0;
    let y = 720;
    let heading = 0;
    // The paragraphs over and over until both columns are full.
    for (let p = 0; column < columns.length; p++) {
      const paragraph = TEXT[p % TEXT.length].split(' ');
      if (p % 3 === 0) {
        if (y < 80 + leading * 3) {
          column += 1;
          y = 720;
          if (column === columns.length) break;
        }
        ops.push(op('BT'), op('Tf', F2, PDFNumber.of(12)), op('Td', PDFNumber.of(columns[column]), PDFNumber.of(y)));
        ops.push(op('Tj', hex(bold, HEADINGS[heading++ % HEADINGS.length])), op('ET'));
        y -= leading * 1.5;
      }
      const set = fillLines(paragraph, width, (t) => body.widthOfTextAtSize(t, size));
      for (const [i, line] of set.entries()) {
        const natural = line.reduce((sum, w) => sum + body.widthOfTextAtSize(w, size), 0);
        const last = i === set.length - 1;
        const gap = line.length > 1 && !last ? (width - natural) / (line.length - 1) : body.widthOfTextAtSize(' ', size);
        const parts = [];
        line.forEach((w, k) => {
          if (k > 0) parts.push(PDFNumber.of(-Math.round((gap * 1000) / size)));
          parts.push(hex(body, w));
        });
        const array = PDFArray.withContext(doc.context);
        parts.forEach((part) => array.push(part));
        ops.push(op('BT'), op('Tf', F1, PDFNumber.of(size)), op('Td', PDFNumber.of(columns[column]), PDFNumber.of(y)), op('TJ', array), op('ET'));
        y -= leading;
        if (y < 80) {
          column += 1;
          y = 720;
          if (column === columns.length) break;
        }
      }
      y -= leading / 2;
    }
    page.pushOperators(...ops);
  }

  // Page 2: one column, every word moved into place with Td inside one text object per line.
  {
    const page = doc.addPage([612, 792]);
    const F1 = page.node.newFontDictionary('F1', body.ref);
    const width = 468;
    const ops = [op('BT'), op('Tf', F1, PDFNumber.of(size)), op('TL', PDFNumber.of(leading * 1.2))];
    let y = 720;
    ops.push(op('Td', PDFNumber.of(72), PDFNumber.of(y)));
    const set = fillLines(words, width, (t) => body.widthOfTextAtSize(t, size));
    for (const [i, line] of set.entries()) {
      const natural = line.reduce((sum, w) => sum + body.widthOfTextAtSize(w, size), 0);
      const last = i === set.length - 1;
      const gap = line.length > 1 && !last ? (width - natural) / (line.length - 1) : body.widthOfTextAtSize(' ', size);
      let x = 0;
      line.forEach((w, k) => {
        if (k > 0) ops.push(op('Td', PDFNumber.of(+(x).toFixed(3)), PDFNumber.of(0)));
        ops.push(op('Tj', hex(body, w)));
        x = body.widthOfTextAtSize(w, size) + gap;
      });
      // Back to the line's start, then down one line.
      const back = line.slice(0, -1).reduce((sum, w) => sum + body.widthOfTextAtSize(w, size) + gap, 0);
      ops.push(op('Td', PDFNumber.of(+(-back).toFixed(3)), PDFNumber.of(0)), op('T*'));
      y -= leading * 1.2;
    }
    ops.push(op('ET'));
    page.pushOperators(...ops);
  }
  return Buffer.from(await doc.save({ useObjectStreams: false }));
}

