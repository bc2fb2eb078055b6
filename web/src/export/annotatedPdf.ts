import {
  LineCapStyle,
  PDFDocument,
  PDFNumber,
  drawRectangle,
  degrees,
  lineTo,
  moveTo,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  setDashPattern,
  setGraphicsState,
  setLineCap,
  setLineWidth,
  setStrokingColor,
  stroke,
  type Color,
  type PDFName,
  type PDFOperator,
  type PDFPage,
} from 'pdf-lib';
import { writeFileBytes } from '../bridge';
import type { Annotation } from '../store';
import { UNUSABLE, markDrawing, pageFrame, type MarkDrawing, type PageFrame, type UserRect } from './geometry';
import {
  PageCountMismatchError,
  UnreadableDocumentError,
  chooseTarget,
  reportFailure,
  reportSkipped,
  writeOrReport,
  type Tell,
} from './report';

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
/** Operators handed to the page at a time: a long stroke's would overflow the call's argument list. */
const OPERATOR_BATCH = 8192;

/** A rectangle as the library's drawRectangle writes it: filled with `fill`, or outlined in `border`. */
function rectangle(rect: UserRect, state: PDFName, fill: Color | undefined, border: Color | undefined, borderWidth: number): PDFOperator[] {
  return drawRectangle({
    ...rect,
    color: fill,
    borderColor: border,
    borderWidth,
    rotate: degrees(0),
    xSkew: degrees(0),
    ySkew: degrees(0),
    graphicsState: state,
  });
}

/**
 * One page of the copy: its frame and the graphics states its marks share.
 *
 * The library's own drawing calls add a new graphics state to the page for every
 * call that carries an opacity, under a fresh name checked against every name the
 * page already has: a stroke of n segments cost time in n squared. Here each opacity
 * gets one state per page, and the operators are those the library's calls write.
 */
class MarkedPage {
  readonly frame: PageFrame;
  private readonly states = new Map<string, PDFName>();

  constructor(private readonly page: PDFPage) {
    this.frame = pageFrame(page);
  }

  /** The page's state for a fill opacity ("ca") or a stroke opacity ("CA"). */
  private state(entry: 'ca' | 'CA', opacity: number): PDFName {
    const key = `${entry}${opacity}`;
    let name = this.states.get(key);
    if (name === undefined) {
      name = this.page.node.newExtGState('GS', this.page.doc.context.obj({ Type: 'ExtGState', [entry]: opacity }));
      this.states.set(key, name);
    }
    return name;
  }

  private push(operators: PDFOperator[]): void {
    for (let i = 0; i < operators.length; i += OPERATOR_BATCH) {
      this.page.pushOperators(...operators.slice(i, i + OPERATOR_BATCH));
    }
  }

  draw(drawing: MarkDrawing, color: Color): void {
    switch (drawing.kind) {
      case 'fill': {
        // Each box is filled on its own, at the mark's opacity.
        const state = this.state('ca', drawing.opacity);
        this.push(drawing.rects.flatMap((rect) => rectangle(rect, state, color, undefined, 0)));
        break;
      }
      case 'outline':
        this.push(rectangle(drawing.rect, this.state('ca', 1), undefined, color, REGION_BORDER));
        break;
      case 'line': {
        // Every segment is a straight line with round caps, stroked on its own, so
        // that where the caps overlap at a joint a translucent stroke shows darker.
        // The segments share one saved state: setting it again for each would draw the same.
        const { points, thickness, opacity } = drawing;
        const operators: PDFOperator[] = [
          pushGraphicsState(),
          setGraphicsState(this.state('CA', opacity)),
          setStrokingColor(color),
          setLineWidth(thickness),
          setDashPattern([], 0),
          setLineCap(LineCapStyle.Round),
        ];
        // Each point's numbers are made once, for the segment it ends and the one it starts.
        const at = points.map(({ x, y }) => [PDFNumber.of(x), PDFNumber.of(y)] as const);
        const paint = stroke();
        for (let i = 1; i < at.length; i++) {
          operators.push(moveTo(...at[i - 1]), lineTo(...at[i]), paint);
        }
        operators.push(popGraphicsState());
        this.push(operators);
        break;
      }
    }
  }
}

/** The copy's bytes, and how many marks could not be drawn into it. */
export interface AnnotatedCopy {
  bytes: Uint8Array;
  skipped: number;
}

/**
 * Draws every mark into its page's content, in list order, on a copy of the
 * document, and answers the copy's bytes. Marks on pages that do not exist are
 * left out; marks whose geometry cannot be drawn are left out and counted. Fails
 * when the library cannot load the document (encrypted, damaged), and when it
 * finds another number of pages than `viewPageCount`, the pages the view shows
 * (marks would then land on other pages, or on none, without a word).
 */
export async function buildAnnotatedPdf(
  data: Uint8Array,
  annotations: readonly Annotation[],
  viewPageCount?: number | null,
): Promise<AnnotatedCopy> {
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(data.slice());
  } catch (error) {
    throw new UnreadableDocumentError(error);
  }
  const pages = doc.getPages();
  if (viewPageCount != null && pages.length !== viewPageCount) throw new PageCountMismatchError(pages.length, viewPageCount);
  const marked = new Map<number, MarkedPage>();
  let skipped = 0;
  for (const mark of annotations) {
    if (!Number.isInteger(mark.page)) {
      skipped++;
      continue;
    }
    const index = mark.page - 1;
    if (index < 0 || index >= pages.length) continue;
    let page = marked.get(index);
    if (!page) {
      page = new MarkedPage(pages[index]);
      marked.set(index, page);
    }
    const drawing = markDrawing(page.frame, mark);
    if (drawing === UNUSABLE) skipped++;
    else if (drawing !== null) {
      const { r, g, b } = hexToRgb(mark.color);
      page.draw(drawing, rgb(r, g, b));
    }
  }
  return { bytes: await doc.save(), skipped };
}

/** What the program knows of the open file beyond its bytes and name, and how it tells the user. */
export interface OpenDocument {
  /** Where it was opened from: the copy is never written over it. */
  path?: string;
  /** How many pages the view shows; null or absent while the view has not read the document. */
  pageCount?: number | null;
  tell: Tell;
}

/**
 * Saves an annotated copy of the open PDF where the user chooses. The copy is
 * built whole before the save dialog opens. A copy that cannot be built, or a
 * write that fails, is reported in a message dialog; a cancelled dialog writes
 * nothing and says nothing; marks left out of a written copy are counted in a message.
 */
export async function exportAnnotatedPdf(
  data: Uint8Array,
  annotations: Annotation[],
  fileName: string,
  open: OpenDocument,
): Promise<void> {
  const { tell } = open;
  let copy: AnnotatedCopy;
  try {
    copy = await buildAnnotatedPdf(data, annotations, open.pageCount);
  } catch (error) {
    await reportFailure(tell, `Could not export “${fileName}”`, error);
    throw error;
  }
  const path = await chooseTarget(tell, { defaultPath: annotatedPdfName(fileName), filters: [{ name: 'PDF', extensions: ['pdf'] }] }, open.path);
  if (path === null) return;
  await writeOrReport(tell, path, () => writeFileBytes(path, copy.bytes));
  if (copy.skipped > 0) await reportSkipped(tell, copy.skipped, path);
}
