// Makes the benchmark's long PDF: pages of real prose (the licence texts every Debian system
// ships) set in DejaVu Serif by pango-view, which embeds subsets of the fonts, then joined
// and multiplied to the wanted page count with qpdf's page selection.
//
//   node bench/pdf/make-document.mjs [out.pdf] [pages]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const LICENCES = '/usr/share/common-licenses';
const TEXTS = ['GPL-3', 'GPL-2', 'LGPL-2.1', 'MPL-2.0', 'MPL-1.1', 'GFDL-1.3', 'Apache-2.0', 'LGPL-3', 'Artistic', 'CC0-1.0'];
const LINE_CHARS = 80;
const BODY_LINES = 58;

const escapeMarkup = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Rough set width of a text in widths of a lower-case letter: capitals and m, w are wider.
const setWidth = (text) => [...text].reduce((sum, c) => sum + (/[A-Z@%mwMW]/.test(c) ? 1.45 : 1), 0);

function wrap(paragraph, width) {
  const lines = [];
  let line = '';
  // Words longer than a line (addresses) are cut, so that no line wraps again when set.
  const words = paragraph.split(/\s+/).flatMap((word) => word.match(new RegExp(`.{1,${Math.floor(width / 1.45)}}`, 'g')) ?? []);
  for (const word of words) {
    if (line && setWidth(line) + 1 + setWidth(word) > width) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  if (line) lines.push(line);
  return lines;
}

/** The prose as pages of at most BODY_LINES lines, each with the heading of its text. */
export function paginate(texts) {
  const pages = [];
  for (const { name, body } of texts) {
    const lines = [];
    for (const paragraph of body.split(/\n\s*\n/)) {
      const wrapped = wrap(paragraph, LINE_CHARS);
      if (wrapped.length === 0) continue;
      lines.push(...wrapped, '');
    }
    for (let at = 0, part = 1; at < lines.length; at += BODY_LINES, part++) {
      pages.push({ heading: `${name}, part ${part}`, lines: lines.slice(at, at + BODY_LINES) });
    }
  }
  return pages;
}

function requireTool(tool, pkg) {
  try {
    execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
  } catch {
    throw new Error(`${tool} is missing: install the Debian package ${pkg} (scripts/bootstrap.sh does)`);
  }
}

/** Writes a PDF of `pageCount` pages to `out`; returns the number of distinct pages it repeats. */
export function makeDocument(out, pageCount) {
  requireTool('pango-view', 'pango1.0-tools');
  requireTool('qpdf', 'qpdf');
  const texts = TEXTS.filter((name) => fs.existsSync(path.join(LICENCES, name))).map((name) => ({
    name,
    body: fs.readFileSync(path.join(LICENCES, name), 'utf8'),
  }));
  if (texts.length === 0) throw new Error(`no texts found in ${LICENCES}`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tazu-bench-pdf-'));
  try {
    const pages = paginate(texts);
    const files = pages.map((page, index) => {
      const markup = path.join(work, `p${index}.txt`);
      const pdf = path.join(work, `p${index}.pdf`);
      const body = [
        `<span size="x-large" weight="bold" face="DejaVu Sans">${escapeMarkup(page.heading)}</span>`,
        '',
        ...page.lines.map(escapeMarkup),
      ];
      // Every page has the same number of lines, the last one a footer, so the same height.
      while (body.length < BODY_LINES + 2) body.push('');
      body.push(`<span size="small">${index + 1}</span>`);
      fs.writeFileSync(markup, body.join('\n'));
      execFileSync('pango-view', [
        '-q', '--markup', '--font', 'DejaVu Serif 10', '--width', '451', '--wrap', 'word',
        '--margin', '72', '--output', pdf, markup,
      ]);
      return pdf;
    });
    const base = path.join(work, 'base.pdf');
    execFileSync('qpdf', ['--empty', '--pages', ...files, '--', base]);
    const whole = Math.floor(pageCount / files.length);
    const rest = pageCount % files.length;
    const selection = Array(whole).fill([base, `1-${files.length}`]).flat();
    if (rest > 0) selection.push(base, `1-${rest}`);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    execFileSync('qpdf', ['--empty', '--pages', ...selection, '--', out]);
    return files.length;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = path.resolve(process.argv[2] ?? 'long.pdf');
  const pageCount = Number(process.argv[3] ?? 2415);
  const distinct = makeDocument(out, pageCount);
  console.log(`${out}: ${pageCount} pages (${distinct} distinct), ${fs.statSync(out).size} bytes`);
}
