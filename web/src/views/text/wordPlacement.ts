import { OPS } from 'pdfjs-dist';
import { fontHeightOf, setScaleX } from './runStyle';

// PDF.js lays each text run of the text layer out in a fallback font, stretched to
// the run's width: inside a run, characters and spaces follow the fallback font's
// widths, not the page's, so on justified text a word's caret positions (and with
// them the highlight) drift along the line. Here the glyphs the page draws are
// traced through the page's operator list, and each run is split into one span
// per word and one per gap between words, each placed where the page draws it and
// stretched to its printed width.

type Matrix = [number, number, number, number, number, number];

const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

function multiply(m: readonly number[], n: readonly number[]): Matrix {
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

function apply(m: readonly number[], x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

/** One drawn glyph: its text and the start and end of its advance on the baseline, in user space. */
export interface PlacedGlyph {
  text: string;
  start: [number, number];
  end: [number, number];
}

/** A glyph of PDF.js's operator list, as much of it as is read here. */
interface OpGlyph {
  unicode?: string;
  width?: number;
  isSpace?: boolean;
}

interface FontInfo {
  fontMatrix?: number[];
  vertical?: boolean;
}

interface TextState {
  ctm: Matrix;
  textMatrix: Matrix;
  x: number;
  y: number;
  lineX: number;
  lineY: number;
  leading: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  rise: number;
  font: FontInfo | null;
  fontSize: number;
  fontDirection: number;
}

export interface OperatorList {
  fnArray: number[];
  argsArray: unknown[];
}

/** The text state a page starts with. */
function initialState(): TextState {
  return {
    ctm: IDENTITY,
    textMatrix: IDENTITY,
    x: 0,
    y: 0,
    lineX: 0,
    lineY: 0,
    leading: 0,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    rise: 0,
    font: null,
    fontSize: 0,
    fontDirection: 1,
  };
}

/** How many items a resumable step handles between two questions whether it may go on. */
const STRIDE = 64;

/**
 * Follows a page's operator list and collects the glyphs it draws, in drawing order,
 * a part at a time: `run` goes on while `more` answers true and answers whether the
 * list is done. `fontOf` answers PDF.js's font object for a loaded font name (null when
 * unknown). Vertical fonts are left out, and so is everything after the page's own
 * content (annotation appearances).
 */
export class GlyphTrace {
  readonly glyphs: PlacedGlyph[] = [];
  private s = initialState();
  private readonly stack: TextState[] = [];
  private next = 0;

  constructor(
    private readonly list: OperatorList,
    private readonly fontOf: (name: string) => FontInfo | null,
  ) {}

  run(more: () => boolean): boolean {
    const { list } = this;
    while (this.next < list.fnArray.length) {
      const end = Math.min(list.fnArray.length, this.next + STRIDE);
      for (; this.next < end; this.next++) {
        if (!this.step(list.fnArray[this.next], (list.argsArray[this.next] ?? []) as unknown[])) {
          this.next = list.fnArray.length;
          return true;
        }
      }
      if (this.next < list.fnArray.length && !more()) return false;
    }
    return true;
  }

  private setFont(name: unknown, size: unknown) {
    const s = this.s;
    s.font = typeof name === 'string' ? this.fontOf(name) : null;
    const n = Number(size) || 0;
    s.fontDirection = n < 0 ? -1 : 1;
    s.fontSize = Math.abs(n);
  }

  private moveText(x: number, y: number) {
    const s = this.s;
    s.x = s.lineX += x;
    s.y = s.lineY += y;
  }

  /** One operator; false at the end of the page's own content. */
  private step(fn: number, args: unknown[]): boolean {
    const s = this.s;
    switch (fn) {
      case OPS.save:
      case OPS.beginGroup:
      case OPS.paintFormXObjectBegin:
        this.stack.push({ ...s });
        if (fn === OPS.paintFormXObjectBegin && Array.isArray(args[0]) && args[0].length === 6) {
          s.ctm = multiply(args[0] as number[], s.ctm);
        }
        break;
      case OPS.restore:
      case OPS.endGroup:
      case OPS.paintFormXObjectEnd:
        this.s = this.stack.pop() ?? s;
        break;
      case OPS.transform:
        s.ctm = multiply(args as number[], s.ctm);
        break;
      case OPS.beginText:
        s.textMatrix = IDENTITY;
        s.x = s.lineX = 0;
        s.y = s.lineY = 0;
        break;
      case OPS.setTextMatrix: {
        const m = (args.length === 1 ? args[0] : args) as number[];
        s.textMatrix = [m[0], m[1], m[2], m[3], m[4], m[5]];
        s.x = s.lineX = 0;
        s.y = s.lineY = 0;
        break;
      }
      case OPS.moveText:
        this.moveText(Number(args[0]), Number(args[1]));
        break;
      case OPS.setLeadingMoveText:
        s.leading = Number(args[1]);
        this.moveText(Number(args[0]), Number(args[1]));
        break;
      case OPS.nextLine:
        this.moveText(0, s.leading);
        break;
      case OPS.setLeading:
        s.leading = -Number(args[0]);
        break;
      case OPS.setCharSpacing:
        s.charSpacing = Number(args[0]);
        break;
      case OPS.setWordSpacing:
        s.wordSpacing = Number(args[0]);
        break;
      case OPS.setHScale:
        s.hScale = Number(args[0]) / 100;
        break;
      case OPS.setTextRise:
        s.rise = Number(args[0]);
        break;
      case OPS.setFont:
        this.setFont(args[0], args[1]);
        break;
      case OPS.setGState:
        for (const [key, value] of (args[0] ?? []) as [string, unknown][]) {
          if (key === 'Font' && Array.isArray(value)) this.setFont(value[0], value[1]);
        }
        break;
      case OPS.showText:
        showText(s, (args[0] ?? []) as (OpGlyph | number)[], this.glyphs);
        break;
      case OPS.beginAnnotation:
        return false;
      default:
        break;
    }
    return true;
  }
}

/** The glyphs a page draws, in drawing order, from its operator list, all at once (see GlyphTrace). */
export function placedGlyphs(list: OperatorList, fontOf: (name: string) => FontInfo | null): PlacedGlyph[] {
  const trace = new GlyphTrace(list, fontOf);
  trace.run(() => true);
  return trace.glyphs;
}

function showText(s: TextState, items: (OpGlyph | number)[], out: PlacedGlyph[]) {
  const font = s.font;
  if (!font || s.fontSize === 0) return;
  const hScale = s.hScale * s.fontDirection;
  const advanceScale = s.fontSize * (font.fontMatrix?.[0] ?? 0.001);
  // Text space to user space, at the current line position.
  const toUser = multiply(s.textMatrix, s.ctm);
  let x = 0;
  for (const item of items) {
    if (typeof item === 'number') {
      x -= (item * s.fontSize) / 1000;
      continue;
    }
    const spacing = (item.isSpace ? s.wordSpacing : 0) + s.charSpacing;
    const advance = (item.width ?? 0) * advanceScale + spacing * s.fontDirection;
    if (!font.vertical) {
      out.push({
        text: item.unicode ?? '',
        start: apply(toUser, s.x + x * hScale, s.y + s.rise),
        end: apply(toUser, s.x + (x + advance) * hScale, s.y + s.rise),
      });
    }
    x += advance;
  }
  if (font.vertical) s.y -= x;
  else s.x += x * hScale;
}

/** A text run of the page's text content, as much of it as is read here. */
export interface TextRun {
  str: string;
  dir?: string;
  transform: number[];
  width: number;
}

/** The page's box in user space, as PDF.js's viewport gives it unscaled (`rawDims`). */
export interface PageBox {
  pageWidth: number;
  pageHeight: number;
  pageX: number;
  pageY: number;
}

const isSpace = (c: string) => /\s/u.test(c) || c === '\ufeff';

/** Where a piece of a run lies along its baseline: distances from the run's origin, in page units. */
export interface Piece {
  text: string;
  from: number;
  to: number;
}

interface GlyphChar {
  c: string;
  glyph: number;
  /** The share of the glyph's advance before and after this character (ligatures hold several). */
  f0: number;
  f1: number;
}

function glyphChars(glyphs: readonly PlacedGlyph[]): GlyphChar[] {
  const out: GlyphChar[] = [];
  glyphs.forEach((g, glyph) => {
    const chars = [...g.text.normalize('NFKC')].filter((c) => !isSpace(c));
    chars.forEach((c, k) => out.push({ c, glyph, f0: k / chars.length, f1: (k + 1) / chars.length }));
  });
  return out;
}

/** How far ahead of the expected glyph a run's character is looked for when the two disagree. */
const RESYNC_WINDOW = 64;

/**
 * Splits runs into words and the gaps between them, each with its extent on the run's
 * baseline as the page draws it, one run at a time in the text content's order. Runs
 * are matched to the drawn glyphs in order, character by character; a run whose
 * characters cannot all be matched, a right-to-left run gets null (it keeps PDF.js's layout).
 */
export class RunSplitter {
  private readonly chars: GlyphChar[];
  private cursor = 0;
  /** User space to the page's top-down space, as the text layer places its runs. */
  private readonly down: Matrix;

  constructor(
    private readonly glyphs: readonly PlacedGlyph[],
    box: PageBox,
  ) {
    this.chars = glyphChars(glyphs);
    this.down = [1, 0, 0, -1, -box.pageX, box.pageY + box.pageHeight];
  }

  private point(ch: GlyphChar, at: 'start' | 'end'): [number, number] {
    const g = this.glyphs[ch.glyph];
    const f = at === 'start' ? ch.f0 : ch.f1;
    return apply(this.down, g.start[0] + (g.end[0] - g.start[0]) * f, g.start[1] + (g.end[1] - g.start[1]) * f);
  }

  split(run: TextRun): Piece[] | null {
    const { chars } = this;
    const text = run.str.normalize('NFKC');
    if (text !== run.str || run.dir === 'rtl' || text === '') return null;
    // The run's characters, each matched to a glyph character (or not).
    const matched: (GlyphChar | null)[] = [];
    let whole = true;
    const units = [...text];
    units.forEach((c, j) => {
      if (isSpace(c)) {
        matched.push(null);
        return;
      }
      if (chars[this.cursor]?.c === c) {
        matched.push(chars[this.cursor++]);
        return;
      }
      const ahead = units.slice(j, j + 3).filter((u) => !isSpace(u));
      for (let p = this.cursor + 1; p < Math.min(chars.length, this.cursor + RESYNC_WINDOW); p++) {
        if (ahead.every((u, k) => chars[p + k]?.c === u)) {
          this.cursor = p;
          matched.push(chars[this.cursor++]);
          return;
        }
      }
      whole = false;
      matched.push(null);
    });
    if (!whole) return null;
    const [a, b, , , e, f] = run.transform;
    const length = Math.hypot(a, b) || 1;
    const dir: [number, number] = [a / length, -b / length];
    const origin = apply(this.down, e, f);
    const along = (p: [number, number]) => (p[0] - origin[0]) * dir[0] + (p[1] - origin[1]) * dir[1];
    // Words first, then the gaps between them.
    const pieces: Piece[] = [];
    let j = 0;
    while (j < units.length) {
      const space = isSpace(units[j]);
      let k = j;
      while (k < units.length && isSpace(units[k]) === space) k++;
      const piece: Piece = { text: units.slice(j, k).join(''), from: NaN, to: NaN };
      if (!space) {
        piece.from = along(this.point(matched[j]!, 'start'));
        piece.to = along(this.point(matched[k - 1]!, 'end'));
      }
      pieces.push(piece);
      j = k;
    }
    let end = 0;
    pieces.forEach((piece, i) => {
      if (!Number.isNaN(piece.from)) {
        end = Math.max(end, piece.to);
        return;
      }
      const next = pieces[i + 1];
      piece.from = end;
      piece.to = next ? next.from : Math.max(end, run.width);
    });
    // A word drawn backwards (against the run's direction) is not a layout this can follow.
    return pieces.every((p) => p.to >= p.from - 0.01) ? pieces : null;
  }
}

/** Splits every run at once (see RunSplitter). */
export function splitRuns(runs: readonly TextRun[], glyphs: readonly PlacedGlyph[], box: PageBox): (Piece[] | null)[] {
  const splitter = new RunSplitter(glyphs, box);
  return runs.map((run) => splitter.split(run));
}

/** How many fonts get a measuring context of their own; further fonts share one. */
const OWN_CONTEXTS = 32;

/**
 * Natural widths of text in the text layer's fonts, each measured once: every font
 * (family and size) has a canvas context of its own whose font is set once. Setting a
 * canvas font makes the engine bring the document's styles up to date first, which on
 * a text layer being rebuilt costs as much as the layer: set per span, that made
 * placement grow with the square of the span count.
 */
export class TextWidths {
  private readonly contexts = new Map<string, CanvasRenderingContext2D | null>();
  private shared: CanvasRenderingContext2D | null | undefined;
  private readonly widths = new Map<string, number>();

  private context(font: string): CanvasRenderingContext2D | null {
    const own = this.contexts.get(font);
    if (own !== undefined) return own;
    if (this.contexts.size < OWN_CONTEXTS) {
      const made = document.createElement('canvas').getContext('2d');
      if (made) made.font = font;
      this.contexts.set(font, made);
      return made;
    }
    if (this.shared === undefined) this.shared = document.createElement('canvas').getContext('2d');
    if (this.shared && this.shared.font !== font) this.shared.font = font;
    return this.shared;
  }

  /** The width of `text` laid out in `family` at `size` px. */
  width(text: string, size: number, family: string): number {
    const font = `${size}px ${family}`;
    const key = `${font}\n${text}`;
    let width = this.widths.get(key);
    if (width === undefined) {
      width = this.context(font)?.measureText(text).width ?? 0;
      this.widths.set(key, width);
    }
    return width;
  }
}

/** One span of a placed run: its text, where it starts, and its stretch (null: none). */
interface PlacedPiece {
  text: string;
  left: string;
  top: string;
  scaleX: string | null;
}

/**
 * What a text layer's words are placed from: the builder's spans and runs, and either the
 * drawing's operator list (with PDF.js's fonts) or the runs already split.
 */
export type PlacementInput = {
  /** The builder's spans, one per run of `runs` (a run without text has a span that is not in the layer). */
  spans: readonly HTMLElement[];
  runs: readonly TextRun[];
  box: PageBox;
} & ({ ops: OperatorList; fontOf: (name: string) => FontInfo | null } | { pieces: readonly (Piece[] | null)[] });

/**
 * Places the words of a built text layer, a part at a time: `run(more)` goes on while
 * `more` answers true and answers whether every run is placed. It first follows the
 * operator list, then splits and measures every run, reading the layer without
 * changing it, and only then replaces the spans, so that measuring never waits for the
 * engine to restyle a layer that is being changed.
 */
export class WordPlacement {
  private readonly trace: GlyphTrace | null;
  private split: ((run: TextRun, index: number) => Piece[] | null) | null = null;
  private readonly widths = new TextWidths();
  private readonly plans: { span: HTMLElement; pieces: PlacedPiece[] }[] = [];
  private factor = NaN;
  private planned = 0;
  private applied = 0;
  private finished = false;
  /** Spans the last call added or changed. */
  changed = 0;

  constructor(private readonly input: PlacementInput) {
    this.trace = 'ops' in input ? new GlyphTrace(input.ops, input.fontOf) : null;
  }

  get done(): boolean {
    return this.finished;
  }

  /** The runs are measured and their spans are being replaced (each step changes the layer). */
  get applying(): boolean {
    return !this.finished && this.split !== null && this.planned >= this.input.spans.length;
  }

  /**
   * `step` caps the spans one call adds or changes once it replaces spans: the engine styles
   * every new span in the frame that follows (about a tenth of a millisecond each), and a
   * dense page (an index whose dot leaders make thousands of words and gaps) replaced in one
   * go held the page for half a second. The caller lets a frame go by between two calls.
   * A call under a cap has the engine lay out what it changed before it returns, so that
   * the call's own time is what the change costs the page.
   */
  run(more: () => boolean, step = Infinity): boolean {
    this.changed = 0;
    if (this.finished) return true;
    if (this.trace && !this.trace.run(more)) return false;
    const { input } = this;
    const { spans, runs } = input;
    if (this.split === null) {
      if ('pieces' in input) {
        this.split = (_run, index) => input.pieces[index] ?? null;
      } else {
        const splitter = new RunSplitter(this.trace!.glyphs, input.box);
        this.split = (run) => splitter.split(run);
      }
      // The layer's font sizes are its spans' font heights times one factor (the zoom).
      const first = spans.find((span) => span.parentNode);
      this.factor = first ? parseFloat(getComputedStyle(first).fontSize) / fontHeightOf(first) : NaN;
      if (!Number.isFinite(this.factor) || this.factor <= 0) {
        this.finished = true;
        return true;
      }
      if (!more()) return false;
    }
    // The time is looked at after every run: the first width measured in a font of a new
    // size costs the engine several milliseconds, and a title page has runs in many sizes.
    while (this.planned < spans.length) {
      const span = spans[this.planned];
      const run = runs[this.planned];
      this.planned++;
      if (run && span.parentNode) {
        const parts = this.split(run, this.planned - 1);
        if (parts && parts.length > 0) {
          const pieces = this.plan(span, run, parts);
          if (pieces) this.plans.push({ span, pieces });
        }
      }
      if (this.planned < spans.length && !more()) return false;
    }
    // The spans of one parent element are replaced together where `step` allows, and a pause
    // comes between two parents: a change inside an element has the engine lay out all of its
    // runs again.
    let last: HTMLElement | null = null;
    const laidOut = (finished: boolean) => {
      if (step !== Infinity) last?.getBoundingClientRect();
      return finished;
    };
    while (this.applied < this.plans.length) {
      const parent = this.plans[this.applied].span.parentNode;
      for (; this.applied < this.plans.length && this.plans[this.applied].span.parentNode === parent; this.applied++) {
        const { span, pieces } = this.plans[this.applied];
        if (this.changed > 0 && this.changed + pieces.length > step) return laidOut(false);
        this.changed += pieces.length;
        if (pieces.length === 1 && pieces[0].text === span.textContent) {
          // A run of one word keeps its span, moved and stretched to the printed word.
          const [part] = pieces;
          span.style.left = part.left;
          span.style.top = part.top;
          if (part.scaleX !== null) setScaleX(span, part.scaleX);
          last = span;
          continue;
        }
        const made = pieces.map((part) => {
          const piece = span.cloneNode(false) as HTMLElement;
          piece.textContent = part.text;
          piece.style.left = part.left;
          piece.style.top = part.top;
          if (part.scaleX !== null) setScaleX(piece, part.scaleX);
          return piece;
        });
        span.replaceWith(...made);
        last = made[made.length - 1];
      }
      if (this.applied < this.plans.length && !more()) return laidOut(false);
    }
    this.plans.length = 0;
    this.finished = true;
    return laidOut(true);
  }

  /**
   * Where each piece of a run's span goes. Widths are measured at the span's own font
   * size: the engine's glyph widths at small sizes are not those of a larger size scaled down.
   */
  private plan(span: HTMLElement, run: TextRun, parts: Piece[]): PlacedPiece[] | null {
    const { box } = this.input;
    const left = (parseFloat(span.style.left) / 100) * box.pageWidth;
    const top = (parseFloat(span.style.top) / 100) * box.pageHeight;
    if (!Number.isFinite(left) || !Number.isFinite(top)) return null;
    const [a, b] = run.transform;
    const length = Math.hypot(a, b) || 1;
    const [cos, sin] = [a / length, -b / length];
    const fontHeight = fontHeightOf(span);
    // The span's font size S is the zoom times its font height (before the layer's
    // minimum-size factor, which scales back afterwards): at S a width w drawn on the
    // page is w × S / height pixels wide.
    const size = this.factor * fontHeight;
    if (!(size > 0)) return null;
    const family = span.style.fontFamily;
    return parts.map((part) => {
      const natural = this.widths.width(part.text, size, family);
      return {
        text: part.text,
        left: `${((100 * (left + part.from * cos)) / box.pageWidth).toFixed(4)}%`,
        top: `${((100 * (top + part.from * sin)) / box.pageHeight).toFixed(4)}%`,
        scaleX: natural > 0 ? String((Math.max(part.to - part.from, 0) * size) / (fontHeight * natural)) : null,
      };
    });
  }
}

/**
 * Replaces each run's span of a built text layer by one span per word and per gap,
 * placed and stretched to where the page draws them, all at once; `pieces` are the
 * runs split by `splitRuns`.
 */
export function placeWords(spans: readonly HTMLElement[], runs: readonly TextRun[], pieces: readonly (Piece[] | null)[], box: PageBox): void {
  new WordPlacement({ spans, runs, pieces, box }).run(() => true);
}
