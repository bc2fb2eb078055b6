// Measuring probe of the PDF view benchmark, run in the web view's page. It installs
// window.__pdfBench, which finds a page's canvas in either viewer (Tazu's PDF view or PDF.js's
// own viewer components), tells when it shows drawn text, jumps and scrolls, and keeps the
// longest gap between two animation frames (a stall of the page's main thread).
(() => {
  if (window.__pdfBench) return;

  // Every gap over 100 ms is kept with its end time, to line stalls up with what the viewer did.
  const frames = { last: 0, maxGap: 0, count: 0, stalls: [] };
  const tick = (now) => {
    if (frames.last) {
      const gap = now - frames.last;
      frames.maxGap = Math.max(frames.maxGap, gap);
      if (gap > 100 && frames.stalls.length < 1000) frames.stalls.push([Math.round(now), Math.round(gap)]);
    }
    frames.last = now;
    frames.count += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);

  // A timer every 10 ms: how late it fires is how long the main thread was busy with
  // something else (script, style, layout). A frame gap without a timer gap is time the
  // engine spent producing the frame (painting, compositing).
  const tasks = { last: performance.now(), maxGap: 0 };
  const beat = () => {
    const now = performance.now();
    tasks.maxGap = Math.max(tasks.maxGap, now - tasks.last - 10);
    tasks.last = now;
    setTimeout(beat, 10);
  };
  setTimeout(beat, 10);

  const viewers = {
    // The PDF view gives frames only to the pages near the view; its page count is in the indicator.
    tazu: {
      scroller: () => document.querySelector('.viewer-canvas'),
      page: (n) => document.querySelector(`.viewer-canvas .page-frame[data-page-number="${n}"]`),
      pageCount: () => Number(/\/\s*(\d+)/.exec(document.querySelector('.viewer-controls .label')?.textContent ?? '')?.[1] ?? 0),
    },
    pdfjs: {
      scroller: () => document.getElementById('pdf-bench-container'),
      page: (n) => document.querySelector(`#pdf-bench-container .page[data-page-number="${n}"]`),
      pageCount: () => document.querySelectorAll('#pdf-bench-container .page').length,
    },
  };

  // A small copy of the canvas, read back to see whether the page's text is drawn yet: a page
  // that is only cleared or filled white has no pixel darker than nearly white.
  const thumb = document.createElement('canvas');
  thumb.width = 96;
  thumb.height = 128;
  const thumbContext = thumb.getContext('2d', { willReadFrequently: true });

  function showsText(canvas) {
    if (!canvas || !canvas.isConnected || canvas.hidden || canvas.width === 0 || canvas.height === 0) return false;
    const box = canvas.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || getComputedStyle(canvas).visibility === 'hidden') return false;
    thumbContext.clearRect(0, 0, thumb.width, thumb.height);
    thumbContext.drawImage(canvas, 0, 0, thumb.width, thumb.height);
    const pixels = thumbContext.getImageData(0, 0, thumb.width, thumb.height).data;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] > 128 && pixels[i] + pixels[i + 1] + pixels[i + 2] < 720) return true;
    }
    return false;
  }

  function pagePainted(side, n) {
    const page = viewers[side].page(n);
    if (!page) return false;
    for (const canvas of page.querySelectorAll('canvas')) if (showsText(canvas)) return true;
    return false;
  }

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  /** Resolves the time at which page n of the viewer first shows drawn text, or null after `timeout` ms. */
  async function waitPainted(side, n, timeout) {
    const deadline = performance.now() + timeout;
    while (performance.now() < deadline) {
      if (pagePainted(side, n)) return performance.now();
      await nextFrame();
    }
    return null;
  }

  /** Resolves true once the viewer's scrolling area is in the page, false after `timeout` ms. */
  async function waitScroller(side, timeout) {
    const deadline = performance.now() + timeout;
    while (performance.now() < deadline) {
      if (viewers[side].scroller()) return true;
      await nextFrame();
    }
    return false;
  }

  /**
   * Scrolls at once so that page n's top stands 24 px below the top of the scrolling area.
   * A page without a frame yet is first scrolled to by its share of the column, as a drag of
   * the scroll bar would; its top is set exactly once its frame is there. Resolves the time
   * of the first scroll, or null when the page never got a frame.
   */
  async function jump(side, n, timeout = 10000) {
    const scroller = viewers[side].scroller();
    if (!scroller) return null;
    const place = (page) => {
      const top = page.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      scroller.scrollTop = top - 24;
    };
    const at = performance.now();
    const page = viewers[side].page(n);
    if (page) {
      place(page);
      return at;
    }
    const count = viewers[side].pageCount();
    scroller.scrollTop = ((n - 1) / Math.max(1, count)) * scroller.scrollHeight;
    while (performance.now() - at < timeout) {
      await nextFrame();
      const framed = viewers[side].page(n);
      if (framed) {
        place(framed);
        return at;
      }
    }
    return null;
  }

  /**
   * Scrolls the way a reader does, one step each animation frame: steadily down, then a fling
   * up through many pages, then steadily down again. Resolves the longest frame gap meanwhile.
   */
  async function scrollRun(side) {
    const scroller = viewers[side].scroller();
    if (!scroller) return null;
    const phases = [
      { ms: 3000, step: () => 30 },
      { ms: 1500, step: () => -scroller.clientHeight },
      { ms: 3000, step: () => 30 },
    ];
    frames.maxGap = 0;
    tasks.maxGap = 0;
    const count = frames.count;
    for (const phase of phases) {
      const end = performance.now() + phase.ms;
      while (performance.now() < end) {
        scroller.scrollTop += phase.step();
        await nextFrame();
      }
    }
    return { maxGap: frames.maxGap, maxTaskGap: tasks.maxGap, frames: frames.count - count };
  }

  /** The width of page n's widest canvas that shows drawn text; 0 when none does. */
  function drawnWidth(side, n) {
    const page = viewers[side].page(n);
    let widest = 0;
    for (const canvas of page ? page.querySelectorAll('canvas') : []) if (showsText(canvas)) widest = Math.max(widest, canvas.width);
    return widest;
  }

  /**
   * One zoom step up (125 % to 150 %) while page n is in view; resolves the ms until page n
   * shows its text drawn at the new size, or null after `timeout` ms.
   */
  async function zoomStep(side, n, timeout) {
    const before = drawnWidth(side, n);
    const at = performance.now();
    if (side === 'tazu') document.querySelector('.viewer-controls button[aria-label="Zoom in"]').click();
    else window.__pdfBenchPdfjs.zoomIn();
    while (performance.now() - at < timeout) {
      await nextFrame();
      if (drawnWidth(side, n) >= before * 1.1) return performance.now() - at;
    }
    return null;
  }

  /** Back to the zoom before zoomStep, so that scrolling is measured at the first zoom. */
  function zoomBack(side) {
    if (side === 'tazu') document.querySelector('.viewer-controls button[aria-label="Zoom out"]').click();
    else window.__pdfBenchPdfjs.zoomOut();
  }

  window.__pdfBench = {
    zoomStep,
    zoomBack,
    viewers,
    pagePainted,
    waitPainted,
    waitScroller,
    jump,
    scrollRun,
    /** Starts a new window for the longest frame gap; returns the time. */
    mark() {
      frames.maxGap = 0;
      tasks.maxGap = 0;
      return performance.now();
    },
    maxGap: () => frames.maxGap,
    maxTaskGap: () => tasks.maxGap,
    stalls: () => frames.stalls,
    pageCount: (side) => viewers[side].pageCount(),
  };
})();
