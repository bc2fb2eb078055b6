// Where a search keystroke and a hover over a note card spend their time while a PDF is shown:
// the input handler (React's render and commit), the longest block after the key, DOM changes in the
// document view and ink-layer canvas calls, and an idle frame check. Probe, not a benchmark.
// Run after ./tazu.sh build: xvfb-run -a node bench/probe-keystroke.mjs [marks] [hideview|hidetext|hidecanvas|contain-pane-strict|css:RULES ...]
// ("css:RULES" adds a style sheet, to try a rule without a build).
// Environment: PAGES (document length, default 1), ROUNDS, QUIET, IDLE_WINDOWS, TAZU_E2E_BUILD_BINARY.
import { By, Key } from 'selenium-webdriver';
import { samplePdf, writeFixtures } from '../e2e/support/fixtures.mjs';
import { startTazu } from '../e2e/support/harness.mjs';
import { DB, longPdf, openFile, waitForStore } from '../e2e/support/notes.mjs';

const N = Number(process.argv[2] ?? 50);
const PAGES = Number(process.env.PAGES ?? 1);
const SPREAD = Math.max(1, Math.ceil(N / PAGES));
const SEED = `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO annotations (id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt)
SELECT printf('00000000-0000-4000-%04d-%012d', $2 % 10000, i), $1, 1 + (i - 1) / ${SPREAD},
  CASE i % 3 WHEN 0 THEN 'highlight' WHEN 1 THEN 'draw' ELSE 'region' END, '#E8A547',
  'Note ' || i, CASE i % 3 WHEN 0 THEN '[{"x":0.1,"y":0.1,"width":0.3,"height":0.02}]' END,
  CASE i % 3 WHEN 0 THEN 'words ' || i END, CASE i % 3 WHEN 2 THEN '{"x":0.5,"y":0.5,"width":0.2,"height":0.1}' END,
  CASE i % 3 WHEN 1 THEN '{"points":[{"x":0.2,"y":0.2},{"x":0.4,"y":0.3}],"width":0.0028}' END,
  0.9, '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z' FROM n`;

const PROBE = `
  const field = document.querySelector('input[placeholder="Search notes…"]');
  const view = document.querySelector('.viewer-pane');
  let mutations = 0;
  let paints = 0;
  if (!window.__probeWrapped) {
    window.__probeWrapped = true;
    for (const name of ['clearRect', 'drawImage', 'stroke']) {
      const original = CanvasRenderingContext2D.prototype[name];
      CanvasRenderingContext2D.prototype[name] = function (...args) { window.__probePaints = (window.__probePaints ?? 0) + 1; return original.apply(this, args); };
    }
  }
  window.__probePaints = 0;
  const observer = new MutationObserver((list) => { mutations += list.length; });
  observer.observe(view, { subtree: true, childList: true, attributes: true, characterData: true });
  const t = {};
  window.addEventListener('keydown', () => { t.key = performance.now(); }, { capture: true, once: true });
  window.addEventListener('input', () => { t.inputStart = performance.now(); }, { capture: true, once: true });
  window.addEventListener('input', () => { t.inputEnd = performance.now(); document.body.getBoundingClientRect(); t.layoutEnd = performance.now(); }, { once: true });
  window.__probe = new Promise((resolve) => {
    const channel = new MessageChannel();
    const beat = { last: 0, longest: 0, on: true };
    field.addEventListener('keydown', () => {
      beat.last = performance.now();
      channel.port1.onmessage = () => {
        const now = performance.now();
        beat.longest = Math.max(beat.longest, now - beat.last);
        beat.last = now;
        if (beat.on) setTimeout(() => channel.port2.postMessage(0), 0);
      };
      channel.port2.postMessage(0);
      requestAnimationFrame(() => requestAnimationFrame((at) => {
        setTimeout(() => {
          beat.on = false;
          observer.disconnect();
          resolve({ canvasCalls: window.__probePaints, react: t.inputEnd - t.inputStart, layoutAfter: t.layoutEnd - t.inputEnd, toFrame2: at - t.key, block: beat.longest, viewMutations: mutations });
        }, 300);
      }));
    }, { once: true });
  });`;

const tazu = await startTazu('probe-keystroke');
try {
  const { driver } = tazu;
  const paths = writeFixtures(tazu.folders.home, { 'empty.pdf': samplePdf(), 'marks.pdf': PAGES > 1 ? longPdf(PAGES) : samplePdf() });
  await openFile(tazu, paths['empty.pdf']);
  await waitForStore(tazu);
  const reply = await tazu.invoke('plugin:sql|execute', { db: DB, query: SEED, values: [paths['marks.pdf'], N] }, { timeout: 60000 });
  if (reply.status !== 200) throw new Error(reply.body);
  await openFile(tazu, paths['marks.pdf'], N);
  await driver.wait(() => driver.executeScript("const f=[...document.querySelectorAll('.page-frame')]; return f.length>0 && f[0].dataset.state==='ready' && f.every((x)=>x.dataset.state!=='drawing');"), 30000);
  await driver.sleep(1500);
  const input = await driver.findElement(By.css('input[placeholder="Search notes…"]'));
  const HOVER = `const done = arguments[0]; const cards = [...document.querySelectorAll('.notes-list .note-card')];
    const results = [];
    let k = 0;
    const step = () => {
      if (k >= 6) return done(results);
      const card = cards[k % cards.length];
      const enter = k % 2 === 0;
      const channel = new MessageChannel();
      const beat = { last: performance.now(), longest: 0, on: true };
      channel.port1.onmessage = () => {
        const now = performance.now();
        beat.longest = Math.max(beat.longest, now - beat.last);
        beat.last = now;
        if (beat.on) setTimeout(() => channel.port2.postMessage(0), 0);
      };
      window.__probePaints = 0;
      channel.port2.postMessage(0);
      card.dispatchEvent(new MouseEvent(enter ? 'mouseover' : 'mouseout', { bubbles: true, relatedTarget: document.body }));
      setTimeout(() => {
        beat.on = false;
        results.push([enter ? 'in' : 'out', Math.round(beat.longest), window.__probePaints]);
        k++;
        setTimeout(step, 200);
      }, 400);
    };
    step();`;
  const variants = process.argv.slice(3);
  const IDLE = `const done = arguments[0]; const start = performance.now(); let last = start; let longest = 0; const gaps = [];
    const frame = (now) => { gaps.push(now - last); longest = Math.max(longest, now - last); last = now; if (now - start < 2000) requestAnimationFrame(frame); else done([longest, gaps.length]); };
    requestAnimationFrame(frame);`;
  for (const variant of ['normal', ...variants]) {
    if (variant === 'hideview') await driver.executeScript("document.querySelector('.viewer-pane').style.display='none'");
    if (variant.startsWith('contain-')) await driver.executeScript("const [sel, value] = arguments; document.querySelector(sel).style.contain = value;", variant.split('-')[1] === 'pane' ? '.viewer-pane' : '.viewer-canvas', variant.split('-').slice(2).join(' '));
    for (let w = 0; w < Number(process.env.IDLE_WINDOWS ?? 1); w++) console.log(variant, 'idle 2 s: longest frame gap, frames', JSON.stringify(await driver.executeAsyncScript(IDLE)));
    if (variant === 'hideview') await driver.executeScript("document.querySelector('.viewer-pane').style.display='none'");
    if (variant === 'hidecanvas') await driver.executeScript("document.querySelectorAll('.viewer-pane canvas').forEach((c)=>c.style.visibility='hidden')");
    if (variant.startsWith('css:')) await driver.executeScript("const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/css' })); document.head.append(sheet);", variant.slice(4));
    if (variant === 'hidetext') await driver.executeScript("document.querySelectorAll('.pdf-text-layer').forEach((c)=>c.style.display='none')");
    if (variant === 'normal') await driver.executeScript(`if (!window.__probeWrapped) { window.__probeWrapped = true;
      for (const name of ['clearRect', 'drawImage', 'stroke']) { const original = CanvasRenderingContext2D.prototype[name];
        CanvasRenderingContext2D.prototype[name] = function (...args) { window.__probePaints = (window.__probePaints ?? 0) + 1; return original.apply(this, args); }; } }`);
    if (variant === 'normal') console.log('hover [in/out, block ms, canvas calls]', JSON.stringify(await driver.executeAsyncScript(HOVER)));
    const all = { react: [], block: [], layoutAfter: [] };
    for (let i = 0; i < Number(process.env.ROUNDS ?? 4); i++) {
      for (const key of ['7', Key.BACK_SPACE]) {
        await driver.executeScript(PROBE);
        await input.sendKeys(key);
        const r = await driver.executeAsyncScript('window.__probe.then(arguments[0]);');
        all.react.push(r.react);
        all.block.push(r.block);
        all.layoutAfter.push(r.layoutAfter);
        if (process.env.QUIET) continue;
        console.log(variant.padEnd(10), key === '7' ? '7 ' : 'BS', JSON.stringify(Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v * 10) / 10]))));
        await driver.sleep(300);
      }
    }
    const med = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    console.log(variant, 'keystrokes', all.react.length, 'median react ms', med(all.react).toFixed(1), 'median block ms', med(all.block).toFixed(1), 'median style+layout after ms', med(all.layoutAfter).toFixed(1), 'worst block', Math.max(...all.block).toFixed(1));
  }
} finally {
  await tazu.stop();
}
