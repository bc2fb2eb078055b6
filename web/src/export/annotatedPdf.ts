import { LineCapStyle, PDFDocument, rgb, type PDFPage } from 'pdf-lib';
import { showSaveDialog, writeFileBytes } from '../bridge';
import type { Annotation } from '../store';
import { displayedSize, mapPoint, mapRect, pageFrame, type PageFrame } from './geometry';
import { UnreadableDocumentError, reportFailure, writeOrReport } from './report';

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const HEX_COLOR = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;
const YELLOW: Readonly<Rgb> = Object.freeze({ r: 1, g: 1, b: 0 });

/** "#RRGGBB" (the hash optional, any case) as fractions; anything else is yellow. */
export function hexToRgb(text: string): Rgb {
  const match = HEX_COLOR.exec(text);
  if (!match) return { ...YELLOW };
  const [r, g, b] = match.slice(1).map((pair) => parseInt(pair, 16) / 255);
  return { r, g, b };
}

/** "Report.PDF" gives "Report-annotated.pdf": one final ".pdf", in any case, gives way. */
export function annotatedPdfName(fileName: string): string {
  return `${fileName.replace(/\.pdf$/i, '')}-annotated.pdf`;
}

const REGION_BORDER = 2;

function drawMark(page: PDFPage, frame: PageFrame, mark: Annotation): void {
  const { r, g, b } = hexToRgb(mark.color);
  const color = rgb(r, g, b);
  const opacity = mark.opacity;
  if (mark.type === 'highlight' && mark.rects) {
    for (const rect of mark.rects) page.drawRectangle({ ...mapRect(frame, rect), color, opacity });
  } else if (mark.type === 'draw' && mark.stroke) {
    const { points, width } = mark.stroke;
    const thickness = Math.max(1, width * displayedSize(frame).width);
    for (let i = 1; i < points.length; i++) {
      page.drawLine({
        start: mapPoint(frame, points[i - 1]),
        end: mapPoint(frame, points[i]),
        thickness,
        color,
        opacity,
        lineCap: LineCapStyle.Round,
      });
    }
  } else if (mark.type === 'region' && mark.region) {
    page.drawRectangle({ ...mapRect(frame, mark.region), borderColor: color, borderWidth: REGION_BORDER, opacity: 1 });
  }
}

/**
 * Draws every mark into its page's content, in list order, on a copy of the
 * document, and answers the copy's bytes. Marks on pages that do not exist are
 * skipped. Fails when the library cannot load the document (encrypted, damaged).
 */
export async function buildAnnotatedPdf(data: Uint8Array, annotations: readonly Annotation[]): Promise<Uint8Array> {
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(data.slice());
  } catch (error) {
    throw new UnreadableDocumentError(error);
  }
  const pages = doc.getPages();
  const frames = new Map<number, PageFrame>();
  for (const mark of annotations) {
    const index = mark.page - 1;
    if (!Number.isInteger(index) || index < 0 || index >= pages.length) continue;
    const page = pages[index];
    let frame = frames.get(index);
    if (!frame) {
      frame = pageFrame(page);
      frames.set(index, frame);
    }
    drawMark(page, frame, mark);
  }
  return doc.save();
}

/**
 * Saves an annotated copy of the open PDF where the user chooses. The copy is
 * built whole before the save dialog opens. A copy that cannot be built, or a
 * write that fails, is reported in a message dialog; a cancelled dialog writes
 * nothing and says nothing.
 */
export async function exportAnnotatedPdf(data: Uint8Array, annotations: Annotation[], fileName: string): Promise<void> {
  let bytes: Uint8Array;
  try {
    bytes = await buildAnnotatedPdf(data, annotations);
  } catch (error) {
    await reportFailure(`Could not export “${fileName}”`, error);
    throw error;
  }
  const path = await showSaveDialog({
    defaultPath: annotatedPdfName(fileName),
    filters: [{ name: 'PDF', extensions: ['pdf'] }],
  });
  if (path === null) return;
  await writeOrReport(path, () => writeFileBytes(path, bytes));
}
