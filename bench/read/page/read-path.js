// The read path of a file, run in the web view's page of the program's test build: the open
// dialog's answer, then the file's bytes over the bridge's read_file (time to the reply's
// headers and to the whole body), the copy PDF.js is given, and the hand-over of that copy to
// a worker; beside floors measured in the same page: the same bytes fetched from a blob address
// (the engine's own loader, no bridge) and handed to a worker from there. The longest block of
// the page's main thread is kept while each step runs.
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

  window.__readBench = {
    async run() {
      const out = {};
      const dialog = await step(async () => {
        const answer = await (await call('plugin:dialog|open', { options: { multiple: false } })).json();
        return typeof answer === 'string' ? answer : answer?.path;
      });
      const path = dialog.value;
      // The file's bytes over the bridge: as a scheme's reply (fetch), and as the reply of the
      // web view's message handler, which the program's client uses for whole files.
      const viaScheme = await step(async () => {
        const start = performance.now();
        const response = await call('plugin:fs|read_file', { path });
        const answered = performance.now() - start;
        if (!response.ok) throw new Error(await response.text());
        return { answered, bytes: new Uint8Array(await response.arrayBuffer()) };
      });
      out.schemeRead = { ms: viaScheme.ms, blockMs: viaScheme.blockMs, answeredMs: viaScheme.value.answered };
      viaScheme.value = null;
      const handler = window.webkit?.messageHandlers?.tazuCall;
      const read = await step(async () => {
        if (!handler) return null;
        const message = { tazu: 'call', id: 3, path: encodeURIComponent('plugin:fs|read_file'), headers: headers('application/json'), body: JSON.stringify({ path }) };
        const reply = await handler.postMessage(JSON.stringify(message));
        if (!reply || reply.status !== 200) throw new Error(reply ? new TextDecoder().decode(reply.body) : 'no reply');
        return new Uint8Array(reply.body);
      });
      out.bridgeRead = { ms: handler ? read.ms : null, blockMs: handler ? read.blockMs : null };
      const bytes = read.value ?? (await (await call('plugin:fs|read_file', { path })).arrayBuffer().then((b) => new Uint8Array(b)));
      out.size = bytes.byteLength;
      const copy = await step(async () => bytes.buffer.slice(0));
      out.copy = { ms: copy.ms, blockMs: copy.blockMs };
      const moved = await step(() => handOver(copy.value));
      out.handOver = { ms: moved.ms, blockMs: moved.blockMs };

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
