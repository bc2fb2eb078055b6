// @vitest-environment node
import { EncryptedPDFError } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { PageCountMismatchError, UnreadableDocumentError, failureMessage } from './report';

describe('failureMessage', () => {
  it.each([
    [
      'an encrypted document',
      'Could not export “a.pdf”',
      new UnreadableDocumentError(new EncryptedPDFError()),
      'Could not export “a.pdf”: the document is encrypted.',
    ],
    [
      'a damaged document',
      'Could not export “a.pdf”',
      new UnreadableDocumentError(new Error('Failed to parse PDF document (line:0 col:0 offset=0): No PDF header found')),
      'Could not export “a.pdf”: the document is damaged or not a PDF.',
    ],
    [
      'a folder without write rights',
      'Could not save “/ro/a.pdf”',
      new Error('failed to open file at path: /ro/a.pdf with error: Permission denied'),
      'Could not save “/ro/a.pdf”: permission denied.',
    ],
    [
      'a full disk',
      'Could not save “/full/a.md”',
      new Error('failed to write bytes to file at path: /full/a.md with error: No space left on device'),
      'Could not save “/full/a.md”: no space left on device.',
    ],
    [
      'a refused path',
      'Could not save “/x.md”',
      new Error('forbidden path: /x.md'),
      'Could not save “/x.md”: forbidden path: /x.md.',
    ],
    [
      'a library that reads no pages of a document the view shows',
      'Could not export “a.pdf”',
      new PageCountMismatchError(0, 3),
      'Could not export “a.pdf”: the export reads 0 pages where the view shows 3.',
    ],
    [
      'a library that reads one page of two',
      'Could not export “a.pdf”',
      new PageCountMismatchError(1, 2),
      'Could not export “a.pdf”: the export reads 1 page where the view shows 2.',
    ],
    ['a text thrown', 'Could not save “/x.md”', 'Network gone.', 'Could not save “/x.md”: network gone.'],
  ])('%s', (_name, what, error, message) => {
    expect(failureMessage(what, error)).toBe(message);
  });
});

