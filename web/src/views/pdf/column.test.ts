import { describe, expect, it, vi } from 'vitest';
import { PdfColumn, type PageSize, type ScrollArea } from './column';
import type { PageRange } from './pageLoader';

/**
 * A scrolling area as the engine keeps it: the column's length is what the column last
 * laid out, and an offset past the end is pulled back, as the engine does when the
 * column gets shorter.
 */
function fakeArea(column: PdfColumn, height: number, width = 800) {
  const length = () => {
    const { tops, padTop } = column.state().layout;
    return padTop + tops[tops.length - 1];
  };
  const widest = () => Math.max(0, ...column.state().pages.map((p) => p.width)) * column.state().layout.zoom;
  const area = {
    clientHeight: height,
    clientWidth: width,
    get scrollHeight() {
      return Math.max(height, length());
    },
    get scrollWidth() {
      return Math.max(width, widest());
    },
    scrollTo: vi.fn<ScrollArea['scrollTo']>(),
  } as Pick<ScrollArea, 'clientHeight' | 'clientWidth' | 'scrollHeight' | 'scrollWidth'> & { scrollTo: ReturnType<typeof vi.fn<ScrollArea['scrollTo']>> };
  /** An offset the engine keeps within the scrolled length, read back as kept. */
  const offset = (name: 'scrollTop' | 'scrollLeft', range: () => number) => {
    let value = 0;
    const kept = () => (value = Math.max(0, Math.min(value, range())));
    Object.defineProperty(area, name, {
      get: kept,
      set: (next: number) => {
        value = next;
        kept();
      },
    });
  };
  offset('scrollTop', () => area.scrollHeight - height);
  offset('scrollLeft', () => area.scrollWidth - width);
  return area as typeof area & ScrollArea;
}

/** Pages of 600 × 800 points: 1000 px tall at the first zoom, 125 %. */
const pagesOf = (count: number): PageSize[] => Array.from({ length: count }, () => ({ width: 600, height: 800 }));

/** A column with its document on screen in an area `height` px tall; `lay` is what the view does after each render. */
function shown(count: number, height: number, spacing = { gap: 0, padTop: 0 }) {
  const wanted: PageRange[] = [];
  const column = new PdfColumn((range) => wanted.push(range));
  const area = fakeArea(column, height);
  const lay = () => column.laidOut();
  column.setSpacing(spacing.gap, spacing.padTop);
  column.setArea(area);
  const doc = {};
  column.show(doc, pagesOf(count));
  lay();
  const scroll = (top: number) => {
    area.scrollTop = top;
    column.scrolled();
  };
  const view = () => {
    const { layout, currentPage, live, shown, framed } = column.state();
    return {
      zoom: layout.zoom,
      top: area.scrollTop,
      page: currentPage,
      live: [live.first, live.last],
      shown: [shown.first, shown.last],
      framed: [framed.first, framed.last],
    };
  };
  return { column, area, lay, scroll, view, wanted, doc };
}

describe('the reading place through zoom steps', () => {
  it('keeps the document point at the middle of the view there, step after step', () => {
    const c = shown(9, 2000);
    // The view from 4500 has its middle halfway down page 6.
    c.scroll(4500);
    expect(c.view().page).toBe(6);
    const steps: [string, (column: PdfColumn) => void, number, number][] = [
      // At 150 % page 6 starts at 6000 and is 1200 px tall: its middle, 6600, at the view's middle.
      ['zoom in', (k) => k.zoomIn(), 1.5, 6600 - 1000],
      ['zoom out', (k) => k.zoomOut(), 1.25, 5500 - 1000],
      ['zoom out', (k) => k.zoomOut(), 1, 4400 - 1000],
      ['reset', (k) => k.resetZoom(), 1.25, 4500],
    ];
    for (const [name, step, zoom, top] of steps) {
      step(c.column);
      c.lay();
      expect([name, c.view().zoom, c.view().top, c.view().page]).toEqual([name, zoom, top, 6]);
    }
  });

  it('comes back to the point after zooming out at the top of a short document, where it could not be kept', () => {
    const c = shown(3, 2000);
    c.scroll(500);
    const tops: number[] = [];
    for (const step of [() => c.column.zoomOut(), () => c.column.zoomOut(), () => c.column.zoomOut(), () => c.column.resetZoom()]) {
      step();
      c.lay();
      tops.push(c.area.scrollTop);
    }
    // At 100 % the point (page 2's middle, 1200) stands at the middle; below, the column is too short to scroll.
    expect(tops).toEqual([200, 0, 0, 500]);
  });

  it('takes the reader’s own scrolling as the new point', () => {
    const c = shown(9, 2000);
    c.scroll(4500);
    c.scroll(0);
    c.column.zoomIn();
    c.lay();
    // Page 1's point at 1000 (its end) stays at the view's middle: 1200 at 150 %, less half the view.
    expect(c.view().top).toBe(200);
  });

  it('never zooms in past the zoom at which the whole column can be laid out', () => {
    const c = shown(20_000, 1000);
    const before = c.column.state().maxZoom;
    expect(before).toBeLessThan(4);
    for (let i = 0; i < 20; i++) c.column.zoomIn();
    c.lay();
    expect(c.view().zoom).toBe(before);
  });
});

describe('the pages near the view and the current page', () => {
  it.each([
    // scroll offset, live pages (indexes), pages in the visible part, framed pages, current page
    [0, [0, 2], [0, 0], [0, 12], 1],
    [500, [0, 2], [0, 1], [0, 12], 1], // the view's middle, 1000, as far from page 1's middle as from page 2's: the lower wins
    [501, [0, 2], [0, 1], [0, 12], 2],
    [50_000, [48, 52], [50, 50], [38, 62], 51],
    [99_000, [97, 99], [99, 99], [87, 99], 100],
  ])('scrolled to %i: live %j, in view %j, framed %j, page %i', (top, live, inView, framed, page) => {
    const c = shown(100, 1000);
    c.scroll(top);
    expect(c.view()).toMatchObject({ live, shown: inView, framed, page });
  });

  it('asks for the pages near the view only when they change', () => {
    const c = shown(100, 1000);
    c.scroll(10);
    c.scroll(20);
    c.scroll(50_000);
    expect(c.wanted).toEqual([
      { first: 0, last: 2 },
      { first: 48, last: 52 },
    ]);
  });

  it('counts with the column’s padding and gaps', () => {
    const c = shown(5, 1000, { gap: 10, padTop: 24 });
    c.column.scrollToPage(3);
    expect(c.area.scrollTo).toHaveBeenLastCalledWith({ top: 24 + 2 * 1010 - 24, behavior: 'smooth' });
    c.column.scrollToPage(6);
    expect(c.area.scrollTo).toHaveBeenCalledTimes(1);
  });

  it('draws the page nearest the middle of the view first', () => {
    const c = shown(100, 1000);
    c.scroll(50_000);
    // The view's middle at 50,500: page index 50's middle.
    expect([49, 50, 51, 99].map((i) => c.column.distance(i))).toEqual([1000, 0, 1000, 49_000]);
  });
});

describe('another document', () => {
  it.each([
    ['after a load in between', true],
    ['straight after the first', false],
  ])('starts at the top of its column, on page 1 (%s)', (_name, loading) => {
    const c = shown(100, 1000);
    c.scroll(3876);
    c.area.scrollLeft = 120;
    expect(c.view().page).toBe(5);
    if (loading) {
      c.column.show(null, []);
      c.lay();
    }
    c.column.show({}, pagesOf(52));
    c.lay();
    expect(c.view()).toMatchObject({ top: 0, page: 1, live: [0, 2] });
    expect(c.area.scrollLeft).toBe(0);
  });

  it('reads nothing of the area while there is none, then starts at the top of the one that comes', () => {
    const column = new PdfColumn();
    const area = fakeArea(column, 1000);
    const read: PropertyKey[] = [];
    const watched = new Proxy(area, {
      get: (target, key) => {
        read.push(key);
        return Reflect.get(target, key);
      },
    });
    column.setArea(watched);
    column.setSpacing(24, 24);
    column.show(null, []);
    column.laidOut();
    expect(read).toEqual([]);
    column.show({}, pagesOf(20));
    column.laidOut();
    expect(read.length).toBeGreaterThan(0);
    expect(column.state()).toMatchObject({ currentPage: 1, live: { first: 0, last: 1 } });
  });

  it('keeps the place when only the page sizes of the same document come in', () => {
    const c = shown(9, 2000);
    c.scroll(4500);
    // Page 1 turns out twice as tall: the point on page 6 moves down by 1000.
    const pages = pagesOf(9);
    pages[0] = { width: 600, height: 1600 };
    c.column.show(c.doc, pages);
    c.lay();
    expect(c.view()).toMatchObject({ top: 5500, page: 6 });
  });
});
