import { writeFileBytes } from '../bridge';
import { annotationLabel, type Annotation } from '../store';
import { chooseTarget, writeOrReport, type Tell } from './report';

/** "scan.tiff" gives "scan-notes.md"; a name without a dot stays whole, one ending in a dot keeps it. */
export function notesFileName(fileName: string): string {
  return `${fileName.replace(/\.[^.]+$/, '')}-notes.md`;
}

/**
 * The notes as one Markdown text: a title, the date line, then a section per
 * page with marks, in numeric page order, each mark in list order. Nothing is
 * escaped; only the quoted text has its line feeds turned into spaces.
 */
export function notesMarkdown(annotations: readonly Annotation[], fileName: string, exportedAt: string): string {
  const lines = [`# ${fileName}`, '', `*Exported ${exportedAt}*`, ''];
  const pages = new Map<number, Annotation[]>();
  for (const mark of annotations) {
    const group = pages.get(mark.page);
    if (group) group.push(mark);
    else pages.set(mark.page, [mark]);
  }
  for (const page of [...pages.keys()].sort((a, b) => a - b)) {
    lines.push(`## Page ${page}`, '');
    for (const mark of pages.get(page) ?? []) {
      lines.push(`**${annotationLabel(mark.type)}**`, '');
      if (mark.selectedText) lines.push(`> ${mark.selectedText.replace(/\n/g, ' ')}`, '');
      if (mark.note) lines.push(mark.note, '');
      lines.push('---', '');
    }
  }
  return lines.join('\n');
}

/** Where the notes' file was opened from (never written over), and how the export tells the user. */
export interface NotesSource {
  path?: string;
  tell: Tell;
}

/**
 * Saves the marks' quotes and notes as Markdown where the user chooses. The text,
 * date line included, is built before the dialog opens; the open file is refused
 * as the target and the dialog asked again; a failed write is reported in a
 * message dialog, a cancelled dialog writes nothing.
 */
export async function exportNotesMarkdown(annotations: Annotation[], fileName: string, source: NotesSource): Promise<void> {
  const bytes = new TextEncoder().encode(notesMarkdown(annotations, fileName, new Date().toLocaleString()));
  const { tell } = source;
  const path = await chooseTarget(
    tell,
    { defaultPath: notesFileName(fileName), filters: [{ name: 'Markdown', extensions: ['md'] }] },
    source.path,
  );
  if (path === null) return;
  await writeOrReport(tell, path, () => writeFileBytes(path, bytes));
}
