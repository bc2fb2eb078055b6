// One measured export in a process of its own: "ours" (the program's builder) or "floor"
// (pdf-lib alone, marks drawn as if every page were unrotated and uncropped).
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { LineCapStyle, PDFDocument, rgb } from 'pdf-lib';

const [side, sourcePath, marksPath, outPath, modulePath] = process.argv.slice(2);
const data = new Uint8Array(fs.readFileSync(sourcePath));
const marks = JSON.parse(fs.readFileSync(marksPath, 'utf8'));
const { buildAnnotatedPdf } = await import(pathToFileURL(modulePath).href);

async function floor(bytes, list) {
  const doc = await PDFDocument.load(bytes.slice());
  const pages = doc.getPages();
  for (const m of list) {
    const page = pages[m.page - 1];
    if (!page) continue;
    const { width: W, height: H } = page.getSize();
    const color = rgb(0.91, 0.65, 0.28);
    if (m.rects) {
      for (const r of m.rects) page.drawRectangle({ x: r.x * W, y: H - (r.y + r.height) * H, width: r.width * W, height: r.height * H, color, opacity: m.opacity });
    } else if (m.stroke) {
      const thickness = Math.max(1, m.stroke.width * W);
      const p = m.stroke.points;
      for (let i = 1; i < p.length; i++) {
        page.drawLine({
          start: { x: p[i - 1].x * W, y: H - p[i - 1].y * H },
          end: { x: p[i].x * W, y: H - p[i].y * H },
          thickness,
          color,
          opacity: m.opacity,
          lineCap: LineCapStyle.Round,
        });
      }
    } else if (m.region) {
      const r = m.region;
      page.drawRectangle({ x: r.x * W, y: H - (r.y + r.height) * H, width: r.width * W, height: r.height * H, borderColor: color, borderWidth: 2, opacity: 1 });
    }
  }
  return doc.save();
}

globalThis.gc?.();
const rssBefore = process.memoryUsage().rss;
const cpuBefore = process.cpuUsage();
const start = performance.now();
const out = side === 'ours' ? (await buildAnnotatedPdf(data, marks)).bytes : await floor(data, marks);
const ms = performance.now() - start;
// Processor time of this process alone: on a machine that others share, wall time also counts their turns.
const used = process.cpuUsage(cpuBefore);
const cpuMs = (used.user + used.system) / 1000;
fs.writeFileSync(outPath, out);
const peak = process.resourceUsage().maxRSS * 1024;
console.log(JSON.stringify({ side, ms, cpuMs, peak, rssBefore }));
