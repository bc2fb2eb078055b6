// The read path of a file, run in the web view's page of the program's test build: the open
// dialog's answer, then the file's bytes over the bridge's read_file (taken whole, and from the
// reply's stream as the program does), a copy of them made in one step and in pieces as the
// PDF view makes it, its hand-over to a worker, and PDF.js's first page from the bytes; beside a
// floor measured in the same page: the same bytes fetched from a blob address (the engine's own
// loader, no bridge). The longest block of the page's main thread is kept while each step runs,
// and, for the program's own open, between `reset` and `blocked`.
(() => {
  if (window.__readBench) return;

  // A timer every 10 ms: how late it fires is how long the main thread was busy.
  const beat = { last: performance.now(), maxGap: 0 };
  const tick = () => {
    const now = performance.now();
    beat.maxGap = Math.max(beat.maxGap, now - beat.last - 10);
    beat.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);

  const headers = (type) => {
    const bridge = window.__TAZU_BRIDGE__;
    return { 'Content-Type': type, 'Tazu-Invoke-Key': bridge.invokeKey, 'Tazu-Callback': '1', 'Tazu-Error': '2' };
  };
  const call = (command, body) =>
    fetch(window.__TAZU_BRIDGE__.endpoint + encodeURIComponent(command), {
      method: 'POST',
      headers: headers('application/json'),
      body: JSON.stringify(body),
    });

  /** Runs one step and answers its time and the longest main-thread block while it ran. */
  async function step(work) {
    await new Promise((r) => setTimeout(r, 50));
    beat.maxGap = 0;
    const start = performance.now();
    const value = await work();
    const ms = performance.now() - start;
    await new Promise((r) => setTimeout(r, 20));
    return { ms, blockMs: beat.maxGap, value };
  }

  // A worker that answers how many bytes it was given, moved or in pieces.
  const workerUrl = URL.createObjectURL(
    new Blob(
      [
        'onmessage = (e) => { const d = e.data; const n = Array.isArray(d) ? d.reduce((s, b) => s + b.byteLength, 0) : d.byteLength; postMessage(n); };',
      ],
      { type: 'text/javascript' },
    ),
  );
  function handOver(buffer) {
    const worker = new Worker(workerUrl);
    return new Promise((resolve) => {
      worker.onmessage = (e) => {
        worker.terminate();
        resolve(e.data);
      };
      worker.postMessage(buffer, [buffer]);
    });
  }

  // The copy the PDF view hands to PDF.js, made as it makes it: one buffer filled 4 MiB at a
  // time, a task each (web/src/views/workers/bytePieces.ts, copyWhole).
  async function copyInPieces(bytes) {
    const whole = new Uint8Array(bytes.length);
    for (let at = 0; at < bytes.length; at += 4 << 20) {
      if (at > 0) await new Promise((r) => setTimeout(r, 0));
      whole.set(bytes.subarray(at, at + (4 << 20)), at);
    }
    return whole;
  }

  /** PDF.js given the bytes: its document and first page, drawn into a canvas. */
  async function firstPage(data) {
    const task = window.__readBenchPdfjs.getDocument({ data, isEvalSupported: false, disableFontFace: true });
    const doc = await task.promise;
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 1.25 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(viewport.width);
    canvas.height = Math.round(viewport.height);
    await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
    await task.destroy();
  }

  window.__readBench = {
    /** Loads PDF.js from the text of its module; the worker is the one the program serves. */
    async loadPdfjs(libraryText) {
      const url = URL.createObjectURL(new Blob([libraryText], { type: 'text/javascript' }));
      window.__readBenchPdfjs = await import(url);
      window.__readBenchPdfjs.GlobalWorkerOptions.workerSrc = '/assets/pdf.worker.min-iDqQPrd3.mjs';
    },

    /** Starts keeping the longest block afresh. */
    reset() {
      beat.maxGap = 0;
    },
    /** The longest block since `reset`. */
    blocked() {
      return beat.maxGap;
    },

    async run() {
      const out = {};
      const dialog = await step(async () => {
        const answer = await (await call('plugin:dialog|open', { options: { multiple: false } })).json();
        return typeof answer === 'string' ? answer : answer?.path;
      });
      const path = dialog.value;
      // The file's bytes over the bridge's read_file: taken whole with arrayBuffer(), as the
      // page did before, and from the reply's stream as its client does now (bridge/invoke.ts).
      const whole = await step(async () => {
        const response = await call('plugin:fs|read_file', { path });
        if (!response.ok) throw new Error(await response.text());
        return new Uint8Array(await response.arrayBuffer());
      });
      out.schemeRead = { ms: whole.ms, blockMs: whole.blockMs };
      whole.value = null;
      const read = await step(async () => {
        const response = await call('plugin:fs|read_file', { path });
        if (!response.ok) throw new Error(await response.text());
        const pieces = [];
        let length = 0;
        const reader = response.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          pieces.push(value);
          length += value.length;
        }
        const joined = new Uint8Array(length);
        let at = 0;
        let since = 0;
        for (const piece of pieces) {
          if (since >= 8 << 20) {
            await new Promise((r) => setTimeout(r, 0));
            since = 0;
          }
          joined.set(piece, at);
          at += piece.length;
          since += piece.length;
        }
        return joined;
      });
      out.bridgeRead = { ms: read.ms, blockMs: read.blockMs };
      const bytes = read.value;
      out.size = bytes.byteLength;
      const copy = await step(async () => bytes.buffer.slice(0));
      out.copy = { ms: copy.ms, blockMs: copy.blockMs };
      const pieces = await step(() => copyInPieces(bytes));
      out.copyPieces = { ms: pieces.ms, blockMs: pieces.blockMs };
      pieces.value = null;
      const moved = await step(() => handOver(copy.value));
      out.handOver = { ms: moved.ms, blockMs: moved.blockMs };

      // From the bytes to PDF.js's first page drawn.
      const direct = await step(() => firstPage(new Uint8Array(bytes.buffer.slice(0))));
      out.pdfjsFirstPage = { ms: direct.ms, blockMs: direct.blockMs };

      // Floors: the same bytes through the engine's loader from a blob address, and a plain move.
      const blob = new Blob([bytes]);
      const url = URL.createObjectURL(blob);
      const fetched = await step(async () => new Uint8Array(await (await fetch(url)).arrayBuffer()));
      URL.revokeObjectURL(url);
      out.blobFetch = { ms: fetched.ms, blockMs: fetched.blockMs, same: fetched.value.byteLength === bytes.byteLength };
      return out;
    },
  };
})();
