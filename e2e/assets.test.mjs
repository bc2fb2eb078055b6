// The app origin's answers as the page sees them: content types of the front end's own files
// also for requests whose text differs from the file's key.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withTazu } from './support/harness.mjs';

test('the app origin types each file by the key that found it', async (t) => {
  await withTazu(t, async (tazu) => {
    const d = tazu.driver;
    const [script, sheet] = await d.executeScript(`return [
      new URL(document.querySelector('script[type=module]').src).pathname,
      new URL(document.querySelector('link[rel=stylesheet]').href).pathname,
    ];`);
    assert.match(script, /^\/assets\/index-.*\.js$/);
    const fetchAll = (paths) =>
      d.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
        Promise.all(arguments[0].map(async (path) => {
          const response = await fetch(path);
          const body = await response.arrayBuffer();
          return [path, response.status, response.headers.get('content-type'), body.byteLength];
        })).then(done, (error) => done(String(error)));`,
        paths,
      );
    const [plainScript, plainSheet, page, pdfWorker, imageWorker] = await fetchAll([
      script,
      sheet,
      '/index.html',
      '/assets/pdf.worker.min-iDqQPrd3.mjs',
      '/assets/image.worker.js',
    ]);
    assert.equal(plainScript[2], 'text/javascript');
    assert.equal(plainSheet[2], 'text/css');
    // The workers are scripts of their own, not the page served in their place.
    for (const worker of [pdfWorker, imageWorker]) {
      assert.deepEqual([worker[1], worker[2]], [200, 'text/javascript'], worker[0]);
      assert.notEqual(worker[3], page[3], worker[0]);
    }
    const cases = [
      [`${script}/`, 'text/javascript', plainScript[3]],
      [`${script}//`, 'text/javascript', plainScript[3]],
      [`${script}%2F`, 'text/javascript', plainScript[3]],
      [`${script}%2f%2F`, 'text/javascript', plainScript[3]],
      [`${sheet}//`, 'text/css', plainSheet[3]],
      [`${sheet.replace('/assets/', '/assets%2F')}`, 'text/css', plainSheet[3]],
      ['/assets/missing.svg', 'text/html', page[3]],
      ['/index', 'text/html', page[3]],
    ];
    const answers = await fetchAll(cases.map(([path]) => path));
    assert.deepEqual(
      answers,
      cases.map(([path, type, length]) => [path, 200, type, length]),
    );
  });
});
