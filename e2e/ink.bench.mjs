// Benchmark: the cost of one pointer move while drawing on a PDF page that already holds
// 1, 100 and 500 stored strokes of 200 points each, measured in the real web view.
// Prints figures; asserts nothing about time. Run: e2e/ink-bench.sh (after ./tazu.sh build).
import { randomUUID } from 'node:crypto';
import { samplePdf, writeFixtures } from './support/fixtures.mjs';
import { startTazu } from './support/harness.mjs';
import { chooseTool, openFile } from './support/ink.mjs';

const COUNTS = [1, 100, 500];
const POINTS = 200;
const MOVES = 400;

/** A wandering line of `POINTS` points inside the page. */
function randomStroke(seed) {
  let s = seed;
  const rand = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
  let x = 0.1 + rand() * 0.8;
  let y = 0.1 + rand() * 0.8;
  const points = [];
  for (let i = 0; i < POINTS; i++) {
    x = Math.min(0.98, Math.max(0.02, x + (rand() - 0.5) * 0.02));
    y = Math.min(0.98, Math.max(0.02, y + (rand() - 0.5) * 0.02));
    points.push({ x: Math.round(x * 1e5) / 1e5, y: Math.round(y * 1e5) / 1e5 });
  }
  return { points, width: 0.0028 };
}

async function sql(tazu, command, query, values = []) {
  const reply = await tazu.invoke(`plugin:sql|${command}`, { db: 'sqlite:tazu.db', query, values }, { timeout: 60000 });
  if (reply.status !== 200) throw new Error(`${command} failed: ${reply.body}`);
  return JSON.parse(reply.body);
}

/** Waits until the page's store has made its table. */
async function waitForStore(tazu) {
  await tazu.invoke('plugin:sql|load', { db: 'sqlite:tazu.db' });
  await tazu.driver.wait(
    async () => (await sql(tazu, 'select', "SELECT name FROM sqlite_master WHERE name = 'annotations'")).length === 1,
    10000,
    'the store made no table',
  );
}

async function storeStrokes(tazu, filePath, count) {
  await sql(tazu, 'execute', 'DELETE FROM annotations WHERE filePath = $1', [filePath]);
  const strokes = [];
  for (let i = 0; i < count; i++) {
    const stroke = randomStroke(i + 1);
    strokes.push(stroke);
    const at = new Date(Date.UTC(2024, 0, 1, 0, 0, 0, i)).toISOString();
    await sql(
      tazu,
      'execute',
      'INSERT INTO annotations (id, filePath, page, type, color, note, stroke, opacity, createdAt, updatedAt) VALUES ($1, $2, 1, $3, $4, $5, $6, $7, $8, $8)',
      [randomUUID(), filePath, 'draw', '#7B9AA8', '', JSON.stringify(stroke), 0.92, at],
    );
  }
  return strokes;
}

// In the page: press on the ink canvas, then time each pointer move until its picture is
// really drawn (reading a pixel back waits for the drawing), then release.
const measureScript = `
  const [moves, done] = arguments;
  const canvas = document.querySelector('canvas.paint-canvas.interactive');
  const ctx = canvas.getContext('2d');
  const box = canvas.getBoundingClientRect();
  const at = (i) => ({ clientX: box.left + box.width * (0.3 + 0.2 * Math.sin(i / 17)), clientY: box.top + 80 + (i % 200) * 1.5 });
  const send = (type, i) => canvas.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, ...at(i) }));
  send('pointerdown', 0);
  const times = [];
  for (let i = 1; i <= moves; i++) {
    const t0 = performance.now();
    send('pointermove', i);
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  send('pointerup', moves);
  done({ times, backing: [canvas.width, canvas.height], css: [box.width, box.height], ratio: window.devicePixelRatio });
`;

// The same move done the simple way, for reference: resize the backing store and draw
// every stored stroke and the stroke in progress again, on a canvas of the same size.
const referenceScript = `
  const [strokes, moves, done] = arguments;
  const frame = document.querySelector('canvas.paint-canvas').getBoundingClientRect();
  const W = frame.width, H = frame.height, ratio = window.devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'position:fixed;left:0;top:0;opacity:0;pointer-events:none';
  document.body.appendChild(canvas);
  const path = (ctx, pts) => {
    ctx.beginPath();
    ctx.moveTo(pts[0].x * W, pts[0].y * H);
    for (let i = 1; i < pts.length - 1; i++) ctx.quadraticCurveTo(pts[i].x * W, pts[i].y * H, (pts[i].x + pts[i + 1].x) / 2 * W, (pts[i].y + pts[i + 1].y) / 2 * H);
    ctx.lineTo(pts[pts.length - 1].x * W, pts[pts.length - 1].y * H);
  };
  const live = [{ x: 0.3, y: 0.1 }];
  const times = [];
  for (let i = 1; i <= moves; i++) {
    live.push({ x: 0.3 + 0.2 * Math.sin(i / 17), y: 0.1 + (i % 200) * 0.0015 });
    const t0 = performance.now();
    canvas.width = Math.round(W * ratio);
    canvas.height = Math.round(H * ratio);
    const ctx = canvas.getContext('2d');
    ctx.scale(ratio, ratio);
    ctx.clearRect(0, 0, W, H);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (const s of strokes) {
      ctx.strokeStyle = '#7B9AA8'; ctx.globalAlpha = 0.92; ctx.lineWidth = Math.max(1, s.width * W);
      path(ctx, s.points); ctx.stroke();
    }
    ctx.strokeStyle = '#E8A547'; ctx.globalAlpha = 0.5; ctx.lineWidth = Math.max(1, 0.0028 * W);
    path(ctx, live); ctx.stroke();
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  canvas.remove();
  done({ times });
`;

function stats(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: pick(0.5), p95: pick(0.95) };
}

const ms = (value) => value.toFixed(3).padStart(8);

const tazu = await startTazu('ink-bench');
try {
  const { driver } = tazu;
  await driver.manage().setTimeouts({ script: 600000 });
  const files = writeFixtures(tazu.folders.home, { 'bench.pdf': samplePdf('Ink benchmark page') });
  const file = files['bench.pdf'];
  await openFile(tazu, file);
  await waitForStore(tazu);
  const rows = [];
  for (const count of COUNTS) {
    const strokes = await storeStrokes(tazu, file, count);
    await openFile(tazu, file, '.page-frame[data-state="ready"] canvas.paint-canvas');
    // The hit boxes show when the reloaded list has reached the page.
    await chooseTool(driver, 'region');
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelectorAll('.page-frame .annotation-layer.interactive > *').length")) === count,
      60000,
      `the ${count} strokes did not reach the page`,
    );
    await chooseTool(driver, 'draw');
    const measured = await driver.executeAsyncScript(measureScript, MOVES);
    const reference = await driver.executeAsyncScript(referenceScript, strokes, MOVES);
    rows.push({ count, ink: stats(measured.times), full: stats(reference.times), measured });
  }
  const { backing, css, ratio } = rows[0].measured;
  console.log(`\nInk layer: one pointer move while drawing (${MOVES} moves, stored strokes of ${POINTS} points)`);
  console.log(`page frame ${css.map((v) => Math.round(v)).join(' x ')} CSS px, backing store ${backing.join(' x ')}, device ratio ${ratio}\n`);
  console.log('stored strokes | move: median ms     p95 ms | full repaint (reference): median ms     p95 ms');
  for (const { count, ink, full } of rows) {
    console.log(`${String(count).padStart(14)} | ${ms(ink.median)}   ${ms(ink.p95)}   | ${ms(full.median)}   ${ms(full.p95)}`);
  }
  const first = rows[0].ink;
  const last = rows.at(-1).ink;
  console.log(
    `\n500 strokes against 1: median x${(last.median / first.median).toFixed(2)}, p95 x${(last.p95 / first.p95).toFixed(2)} (goal: within x2)`,
  );
} finally {
  await tazu.stop();
}
