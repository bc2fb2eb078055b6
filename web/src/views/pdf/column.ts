import { DrawQueue } from './drawQueue';
import {
  DEFAULT_ZOOM,
  JUMP_MARGIN,
  PDF_ZOOM,
  columnTops,
  nearestPage,
  pagesInBand,
  pointAt,
  pointY,
  zoomCap,
  zoomIn,
  zoomOut,
  type ColumnPoint,
} from './layout';
import { NO_PAGES, type PageRange } from './pageLoader';

// The PDF view's column of pages as one plain object, the way PDF.js's own viewer keeps its
// scale, scroll position and visible pages: it owns the zoom, the point of the document the
// view keeps through a zoom, the pages near the view (which it asks for and draws through its
// queue) and the current page, and announces each change. The view renders what it says and
// tells it when the area scrolled, changed size, or laid out a new column.

/** The scrolling area, as far as the column reads and moves it. */
export interface ScrollArea {
  scrollTop: number;
  scrollLeft: number;
  readonly clientHeight: number;
  readonly clientWidth: number;
  readonly scrollHeight: number;
  readonly scrollWidth: number;
  scrollTo(options: { top: number; behavior: 'smooth' }): void;
}

/** A page's size at scale 1, its rotation applied. */
export interface PageSize {
  width: number;
  height: number;
}

/** Where the pages stand (see columnTops), for one document at one zoom; a new layout is a new object. */
export interface ColumnLayout {
  /** The document on screen (any object that names it), or null while there is none. */
  doc: object | null;
  tops: Float64Array;
  padTop: number;
  gap: number;
  zoom: number;
}

/** What the view shows; a change makes a new object, so that it may be compared by identity. */
export interface ColumnState<P extends PageSize = PageSize> {
  /** The pages of the document on screen, in order; none while there is no document. */
  pages: readonly P[];
  layout: ColumnLayout;
  /** The largest zoom at which the whole column can be laid out. */
  maxZoom: number;
  /** From 1. */
  currentPage: number;
  /** The pages within a screen above and below the visible part: these are drawn. */
  live: PageRange;
  /** The pages with a part in the visible part of the view. */
  shown: PageRange;
  /** The pages that have frames: the live ones and a few on either side. */
  framed: PageRange;
}

/** A document point at the middle of the view, with the scroll offsets it stands for. */
interface Anchor {
  point: ColumnPoint;
  /** The view's middle across the column, as a share of its width. */
  across: number;
  top: number;
  left: number;
}

/** Pages on either side of those near the view that keep an (empty) frame. */
export const FRAMED_AROUND = 10;

/** The pages with frames: those near the view and a few on either side, so that a short document keeps all of its frames. */
function framedAround(live: PageRange, count: number): PageRange {
  return live.last < live.first
    ? { first: 0, last: Math.min(count, FRAMED_AROUND) - 1 }
    : { first: Math.max(0, live.first - FRAMED_AROUND), last: Math.min(count - 1, live.last + FRAMED_AROUND) };
}

const NO_ENTRIES: never[] = [];

const sameRange = (a: PageRange, b: PageRange) => a.first === b.first && a.last === b.last;

export class PdfColumn<P extends PageSize = PageSize> {
  /** The view's pages draw one at a time through this queue, the one nearest the middle of the view first. */
  readonly queue: DrawQueue;
  private area: ScrollArea | null = null;
  /** The zoom chosen with the buttons; a document too long for it is shown at its cap. */
  private chosenZoom = DEFAULT_ZOOM;
  /** The layout last laid out on screen, and the point kept through the view's own corrections. */
  private placed: ColumnLayout | null = null;
  private anchor: Anchor | null = null;
  private now: ColumnState<P>;
  private readonly listeners = new Set<() => void>();

  /** `want` is told the pages near the view whenever they change, so that they are read first. */
  constructor(private readonly want: (range: PageRange) => void = () => undefined) {
    this.queue = new DrawQueue((index) => this.distance(index));
    const layout: ColumnLayout = { doc: null, tops: columnTops(NO_ENTRIES, DEFAULT_ZOOM, 0), padTop: 0, gap: 0, zoom: DEFAULT_ZOOM };
    this.now = { pages: NO_ENTRIES, layout, maxZoom: PDF_ZOOM.max, currentPage: 1, live: NO_PAGES, shown: NO_PAGES, framed: framedAround(NO_PAGES, 0) };
  }

  state(): ColumnState<P> {
    return this.now;
  }

  /** Calls `listener` after every change; answers the function that ends the subscription. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private change(next: Partial<ColumnState<P>>) {
    const was = this.now;
    const live = next.live !== undefined && !sameRange(next.live, was.live) ? next.live : was.live;
    const shown = next.shown !== undefined && !sameRange(next.shown, was.shown) ? next.shown : was.shown;
    const pages = next.pages ?? was.pages;
    const wantedFramed = framedAround(live, pages.length);
    const framed = sameRange(wantedFramed, was.framed) ? was.framed : wantedFramed;
    const state: ColumnState<P> = { ...was, ...next, live, shown, framed };
    if ((Object.keys(state) as (keyof ColumnState<P>)[]).every((key) => state[key] === was[key])) return;
    this.now = state;
    for (const listener of [...this.listeners]) listener();
  }

  /** The scrolling area, once it is there (the view calls this after laying it out). */
  setArea(area: ScrollArea | null) {
    if (area === this.area) return;
    this.area = area;
    this.placed = null;
    this.laidOut();
  }

  /** The column's spacing, as the style sheet gives it. */
  setSpacing(gap: number, padTop: number) {
    const { layout } = this.now;
    if (gap !== layout.gap || padTop !== layout.padTop) this.relayout(this.now.layout.doc, this.now.pages, gap, padTop);
  }

  /**
   * The document on screen and its pages (`doc` null: none, while one loads or after it
   * failed). Another document starts at its first page, at the top of its column.
   */
  show(doc: object | null, pages: readonly P[]) {
    const another = doc !== this.now.layout.doc;
    const { gap, padTop } = this.now.layout;
    // The pages near the view are measured again once the new column is laid out.
    this.relayout(doc, doc === null ? NO_ENTRIES : pages, gap, padTop, another ? { currentPage: 1, live: NO_PAGES, shown: NO_PAGES } : {});
  }

  zoomIn() {
    this.zoomTo(Math.min(this.now.maxZoom, zoomIn(this.now.layout.zoom)));
  }

  zoomOut() {
    this.zoomTo(zoomOut(this.now.layout.zoom));
  }

  resetZoom() {
    this.zoomTo(DEFAULT_ZOOM);
  }

  private zoomTo(zoom: number) {
    this.chosenZoom = zoom;
    const { layout, pages } = this.now;
    this.relayout(layout.doc, pages, layout.gap, layout.padTop);
  }

  private relayout(doc: object | null, pages: readonly P[], gap: number, padTop: number, extra: Partial<ColumnState<P>> = {}) {
    const maxZoom = zoomCap(pages, gap);
    const zoom = Math.min(this.chosenZoom, maxZoom);
    const old = this.now.layout;
    const sameTops = old.doc === doc && pages === this.now.pages && old.zoom === zoom && old.gap === gap;
    const layout = sameTops && old.padTop === padTop ? old : { doc, tops: sameTops ? old.tops : columnTops(pages, zoom, gap), padTop, gap, zoom };
    this.change({ pages, layout, maxZoom, ...extra });
  }

  private topOf(index: number) {
    return this.now.layout.padTop + this.now.layout.tops[index];
  }

  private middleOf(index: number) {
    const { tops, gap, padTop } = this.now.layout;
    return padTop + (tops[index] + tops[index + 1] - gap) / 2;
  }

  /** How far a page's middle lies from the middle of the view, in CSS pixels. */
  distance(index: number): number {
    const area = this.area;
    if (!area || index >= this.now.pages.length) return Infinity;
    return Math.abs(this.middleOf(index) - (area.scrollTop + area.clientHeight / 2));
  }

  private readAnchor(layout: ColumnLayout | null): Anchor | null {
    const area = this.area;
    if (!area || !layout) return null;
    const point = pointAt(layout.tops, layout.gap, area.scrollTop + area.clientHeight / 2 - layout.padTop);
    const across = area.scrollWidth > 0 ? (area.scrollLeft + area.clientWidth / 2) / area.scrollWidth : 0.5;
    return point ? { point, across, top: area.scrollTop, left: area.scrollLeft } : null;
  }

  /** The page whose middle is nearest to the view's. */
  private pageInView(): number {
    const area = this.area;
    const count = this.now.pages.length;
    if (!area || count === 0) return 1;
    return nearestPage(count, (i) => this.middleOf(i), area.scrollTop + area.clientHeight / 2) + 1;
  }

  /** The pages within one screen above and below the visible part, and those in the visible part. */
  private measureNear(): Pick<ColumnState<P>, 'live' | 'shown'> {
    const area = this.area;
    const count = this.now.pages.length;
    let live = NO_PAGES;
    let shown = NO_PAGES;
    if (area && count > 0) {
      const { tops, gap, padTop } = this.now.layout;
      const view = area.clientHeight;
      const from = area.scrollTop - padTop;
      const band = (top: number, bottom: number) => pagesInBand(count, (i) => tops[i], (i) => tops[i + 1] - gap, top, bottom) ?? NO_PAGES;
      live = band(from - view, from + 2 * view);
      // A page that only touches the visible part is not in it.
      shown = band(from + 1, from + view - 1);
    }
    if (!sameRange(live, this.now.live)) this.want(live);
    return { live, shown };
  }

  /**
   * The view has laid out the column as `state().layout` says. A new layout of the same
   * document (zoom, page sizes read) keeps the reading place: the point of the document that
   * was at the middle of the view is brought back there. The point is kept through the view's
   * own corrections (a zoom out at the top of the document cannot keep it there), so that
   * zooming back in returns to it. Another document starts at the top.
   */
  laidOut() {
    const area = this.area;
    const before = this.placed;
    const now = this.now.layout;
    if (before === now) return;
    this.placed = now;
    if (!area || now.doc === null || before === null || before.doc !== now.doc) {
      if (area && now.doc !== null && before !== null) {
        area.scrollTop = 0;
        area.scrollLeft = 0;
      }
      // With no document there is no point to keep, and nothing of the area is read: reading
      // it while the view is first committed makes the engine style and lay out everything then.
      this.anchor = now.doc === null ? null : this.readAnchor(now);
      this.change(this.measureNear());
      return;
    }
    let held = this.anchor;
    // Scrolled since the point was read (a scroll whose event has not come yet), unless the
    // engine only pulled the offset back because the column got shorter.
    const clamped = held !== null && held.top > area.scrollTop && area.scrollTop >= area.scrollHeight - area.clientHeight - 1;
    if (held === null || (Math.abs(area.scrollTop - held.top) > 1 && !clamped) || Math.abs(area.scrollLeft - held.left) > 1) {
      held = this.readAnchor(before);
    }
    let currentPage = this.now.currentPage;
    if (held !== null) {
      const was = before.padTop + pointY(before.tops, before.gap, held.point);
      const y = now.padTop + pointY(now.tops, now.gap, held.point);
      if (Math.abs(was - y) > 0.5 || before.zoom !== now.zoom) {
        const top = y - area.clientHeight / 2;
        if (Math.abs(area.scrollTop - top) > 0.5) area.scrollTop = top;
        if (before.zoom !== now.zoom && area.scrollWidth > area.clientWidth) {
          area.scrollLeft = held.across * area.scrollWidth - area.clientWidth / 2;
        }
        held = { ...held, top: area.scrollTop, left: area.scrollLeft };
        currentPage = this.pageInView();
      }
    }
    this.anchor = held;
    this.change({ currentPage, ...this.measureNear() });
  }

  /** The area scrolled: the current page follows, and so do the pages near the view. */
  scrolled() {
    const area = this.area;
    if (!area || this.now.layout.doc === null) return;
    const held = this.anchor;
    // The view's own correction after a zoom keeps the point it was made for.
    if (held === null || Math.abs(area.scrollTop - held.top) > 1 || Math.abs(area.scrollLeft - held.left) > 1) {
      this.anchor = this.readAnchor(this.placed);
    }
    this.change({ currentPage: this.pageInView(), ...this.measureNear() });
  }

  /** The area changed size. */
  resized() {
    this.change(this.measureNear());
  }

  /** Scrolls smoothly until the page's top stands JUMP_MARGIN below the top of the view; a page the document lacks is ignored. */
  scrollToPage(page: number) {
    const area = this.area;
    if (!area || page < 1 || page > this.now.pages.length) return;
    area.scrollTo({ top: this.topOf(page - 1) - JUMP_MARGIN, behavior: 'smooth' });
  }
}
