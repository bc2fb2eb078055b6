import { describe, expect, it } from 'vitest';
import { OPEN_DIALOG_OPTIONS, fileKind, fileNameOf, makeOpenFile, pathFromAnswer } from './opening';

describe('fileKind', () => {
  it.each([
    ['/home/u/paper.pdf', 'pdf'],
    ['C:\\Docs\\REPORT.PDF', 'pdf'],
    ['/photos/IMG_1.JPG', 'image'],
    ['/scans/page.TIFF', 'image'],
    ['/a/b.png', 'image'],
    ['/a/b.jpeg', 'image'],
    ['/a/b.tif', 'image'],
    ['/a/b.bmp', 'image'],
    ['/a/b.webp', 'image'],
    ['/a/archive.tar.gif', 'image'],
    ['/a/pdf', 'pdf'],
    ['png', 'image'],
    ['/a/notes.txt', null],
    ['/a/README', null],
    ['/a/file.pdf.zip', null],
    ['/a.pdf/file', null],
    ['C:\\a.pdf\\b/c.png', 'image'],
    ['/a/b.', null],
  ])('%s is %s', (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/home/u/paper.pdf', 'paper.pdf'],
    ['C:\\Docs\\paper.pdf', 'paper.pdf'],
    ['C:\\Docs/sub\\x.png', 'x.png'],
    ['C:/Docs\\sub/y.png', 'y.png'],
    ['plain.pdf', 'plain.pdf'],
  ])('%s is named %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('pathFromAnswer', () => {
  it.each([
    [null, null],
    [undefined, null],
    ['', null],
    ['/a/b.pdf', '/a/b.pdf'],
    [{ path: '/a/c.png' }, '/a/c.png'],
  ])('%j gives %j', (answer, path) => {
    expect(pathFromAnswer(answer)).toBe(path);
  });
});

describe('the open dialog options', () => {
  it('ask for one file under one "Documents" filter and nothing else', () => {
    expect(JSON.parse(JSON.stringify(OPEN_DIALOG_OPTIONS))).toEqual({
      multiple: false,
      filters: [{ name: 'Documents', extensions: ['pdf', 'png', 'jpg', 'jpeg', 'tiff', 'tif', 'bmp', 'gif', 'webp'] }],
    });
  });

  it('cannot be changed', () => {
    expect(Object.isFrozen(OPEN_DIALOG_OPTIONS)).toBe(true);
    expect(Object.isFrozen(OPEN_DIALOG_OPTIONS.filters)).toBe(true);
    expect(Object.isFrozen(OPEN_DIALOG_OPTIONS.filters![0].extensions)).toBe(true);
  });
});

it('makeOpenFile keeps the path and bytes as given', () => {
  const data = new Uint8Array([37, 80, 68, 70]);
  expect(makeOpenFile('C:\\x\\Scan.Tif', data)).toEqual({ name: 'Scan.Tif', path: 'C:\\x\\Scan.Tif', data, type: 'image' });
});
