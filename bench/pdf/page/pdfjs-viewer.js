// PDF.js's own viewer components in the web view's page, as the benchmark's baseline: a
// PDFViewer with an EventBus and a PDFLinkService over the area where Tazu shows its views.
// The runner hands over the texts of pdfjs-dist's library, its viewer module and their style
// sheet; the page loads the modules from blob addresses (pdf_viewer.mjs reads the library
// from globalThis.pdfjsLib). The worker is the one the program itself serves.
(() => {
  if (window.__pdfBenchPdfjs) return;
  const WORKER = '/assets/pdf.worker.min-iDqQPrd3.mjs';
  // Tazu's pages are zoom x PDF units in CSS pixels; PDF.js's scale 1 is 96/72 of that.
  const SCALE = 1.25 / (96 / 72);

  const moduleUrl = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));

  /** One call over the program's bridge, as its page client makes it. */
  async function call(command, body) {
    const bridge = window.__TAZU_BRIDGE__;
    const response = await fetch(bridge.endpoint + encodeURIComponent(command), {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'Tazu-Invoke-Key': bridge.invokeKey,
        'Tazu-Callback': '1',
        'Tazu-Error': '2',
      },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${command}: ${response.status} ${await response.text()}`);
    const type = response.headers.get('Content-Type') ?? '';
    if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
    return response.json();
  }

  let viewer = null;

  window.__pdfBenchPdfjs = {
    /** Loads the library and the viewer components; resolves when both are ready. */
    async load(libraryText, viewerText, styleText) {
      globalThis.pdfjsLib = await import(moduleUrl(libraryText));
      globalThis.pdfjsViewer = await import(moduleUrl(viewerText));
      globalThis.pdfjsLib.GlobalWorkerOptions.workerSrc = WORKER;
      // A style sheet from a blob address: the page's content security policy refuses inline <style>.
      const sheet = document.createElement('link');
      sheet.rel = 'stylesheet';
      sheet.href = URL.createObjectURL(new Blob([styleText], { type: 'text/css' }));
      await new Promise((resolve, reject) => {
        sheet.onload = resolve;
        sheet.onerror = () => reject(new Error('the viewer style sheet did not load'));
        document.head.append(sheet);
      });
      return globalThis.pdfjsLib.version;
    },

    /**
     * Opens a file the way the program does (the open dialog, then the file's bytes over the
     * bridge) and shows it in the viewer.
     */
    async open() {
      const { getDocument } = globalThis.pdfjsLib;
      const { EventBus, PDFLinkService, PDFViewer } = globalThis.pdfjsViewer;

      const pane = document.querySelector('.viewer-pane') ?? document.body;
      const box = pane.getBoundingClientRect();
      const container = document.createElement('div');
      container.id = 'pdf-bench-container';
      Object.assign(container.style, {
        position: 'fixed',
        left: `${box.left}px`,
        top: `${box.top}px`,
        width: `${box.width}px`,
        height: `${box.height}px`,
        overflow: 'auto',
        background: '#808080',
        zIndex: '1000',
      });
      const pages = document.createElement('div');
      pages.className = 'pdfViewer';
      container.append(pages);
      document.body.append(container);

      const eventBus = new EventBus();
      const linkService = new PDFLinkService({ eventBus });
      viewer = new PDFViewer({ container, viewer: pages, eventBus, linkService });
      linkService.setViewer(viewer);
      const timings = { started: performance.now() };
      window.__pdfBenchPdfjs.timings = timings;
      eventBus.on('pagesinit', () => {
        timings.pagesinit = performance.now();
        viewer.currentScale = SCALE;
      });
      eventBus.on('pagerendered', ({ pageNumber }) => {
        timings[`rendered${pageNumber}`] ??= performance.now();
      });

      const answer = await call('plugin:dialog|open', { options: { multiple: false } });
      const path = typeof answer === 'string' ? answer : Array.isArray(answer) ? answer[0] : answer?.path;
      if (!path) throw new Error('the open dialog answered no file');
      timings.dialog = performance.now();
      const bytes = await call('plugin:fs|read_file', { path });
      timings.read = performance.now();
      const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
      const document_ = await getDocument({ data }).promise;
      timings.document = performance.now();
      viewer.setDocument(document_);
      linkService.setDocument(document_, null);
    },

    pagesCount: () => viewer?.pagesCount ?? 0,

    /** One zoom step up, as Tazu's "+" from 125 % to 150 %. */
    zoomIn() {
      viewer.currentScale *= 1.5 / 1.25;
    },
    zoomOut() {
      viewer.currentScale /= 1.5 / 1.25;
    },
  };
})();
