// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Annotation } from '../store';
import { notesFileName, notesMarkdown } from './notesMarkdown';

function mark(page: number, type: string, fields: Partial<Annotation> = {}): Annotation {
  return {
    id: `id-${page}-${Math.random()}`,
    filePath: '/docs/paper.pdf',
    page,
    type: type as Annotation['type'],
    color: '#E8A547',
    note: '',
    opacity: 1,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    ...fields,
  };
}

describe('notesFileName', () => {
  it.each([
    ['paper.pdf', 'paper-notes.md'],
    ['scan.tiff', 'scan-notes.md'],
    ['archive.tar.gz', 'archive.tar-notes.md'],
    ['notes', 'notes-notes.md'],
    ['.pdf', '-notes.md'],
    ['ends.', 'ends.-notes.md'],
    ['Bücher.PNG', 'Bücher-notes.md'],
  ])('%s gives %s', (name, expected) => {
    expect(notesFileName(name)).toBe(expected);
  });
});

describe('notesMarkdown', () => {
  it('groups by numeric page, keeps list order within a page, and quotes without line feeds', () => {
    const text = notesMarkdown(
      [
        mark(10, 'region', { note: 'late page' }),
        mark(2, 'highlight', { selectedText: 'first line\nsecond line\r\nthird', note: 'Größe *und* _Form_\nzweite Zeile' }),
        mark(2, 'draw'),
        mark(2, 'paint', { note: '   ' }),
        mark(2, 'something else', { selectedText: '', note: '' }),
      ],
      'Über # paper.pdf',
      '17/12/2026, 08:00:00',
    );
    expect(text).toBe(
      [
        '# Über # paper.pdf',
        '',
        '*Exported 17/12/2026, 08:00:00*',
        '',
        '## Page 2',
        '',
        '**Highlight**',
        '',
        '> first line second line\r third',
        '',
        'Größe *und* _Form_\nzweite Zeile',
        '',
        '---',
        '',
        '**Draw**',
        '',
        '---',
        '',
        '**Region**',
        '',
        '   ',
        '',
        '---',
        '',
        '**Region**',
        '',
        '---',
        '',
        '## Page 10',
        '',
        '**Region**',
        '',
        'late page',
        '',
        '---',
        '',
      ].join('\n'),
    );
    expect(text.endsWith('---\n')).toBe(true);
  });

  it('is the title and the date line alone when there are no marks', () => {
    expect(notesMarkdown([], 'scan.png', 'now')).toBe('# scan.png\n\n*Exported now*\n');
  });
});
