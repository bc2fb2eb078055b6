import { describe, expect, it } from 'vitest';
import { applyTheme, brushCursor, nextThemeMode, readIndex, readSettings, selectionColor } from './settings';

describe('readIndex', () => {
  it.each([
    ['3', 3],
    ['0', 0],
    ['2px', 2],
    ['2.9', 2],
    ['+3', 3],
    ['  2', 2],
    ['-1', 1],
    ['4', 1],
    ['7', 1],
    ['abc', 1],
    ['', 1],
    ['px2', 1],
    [null, 1],
  ])('%j gives %d', (text, index) => {
    expect(readIndex(text, 4, 1)).toBe(index);
  });
});

describe('readSettings', () => {
  function storageWith(entries: Record<string, string>): Storage {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    return localStorage;
  }

  it('gives every default for empty storage', () => {
    expect(readSettings(storageWith({}))).toEqual({
      themeMode: 'system',
      tool: 'highlight',
      color: '#E8A547',
      brushIndex: 1,
      opacityIndex: 1,
    });
  });

  it.each([
    [{ 'tazu.theme': 'dark' }, { themeMode: 'dark' }],
    [{ 'tazu.theme': 'sepia' }, { themeMode: 'sepia' }],
    [{ 'tazu.theme': '' }, { themeMode: 'system' }],
    [{ 'tazu.tool': 'erase' }, { tool: 'erase' }],
    [{ 'tazu.tool': 'paint' }, { tool: 'highlight' }],
    [{ 'tazu.tool': 'Draw' }, { tool: 'highlight' }],
    [{ 'tazu.color': '#ffeb3b' }, { color: '#ffeb3b' }],
    [{ 'tazu.color': 'teal' }, { color: 'teal' }],
    [{ 'tazu.color': '' }, { color: '#E8A547' }],
    [{ 'tazu.brush': '3', 'tazu.opacity': '0' }, { brushIndex: 3, opacityIndex: 0 }],
    [{ 'tazu.brush': '2px', 'tazu.opacity': '2.9' }, { brushIndex: 2, opacityIndex: 2 }],
    [{ 'tazu.brush': '-1', 'tazu.opacity': '7' }, { brushIndex: 1, opacityIndex: 1 }],
    [{ 'tazu.brush': 'abc', 'tazu.opacity': '' }, { brushIndex: 1, opacityIndex: 1 }],
  ])('%j reads as %j', (entries, expected) => {
    expect(readSettings(storageWith(entries))).toMatchObject(expected);
  });
});

describe('nextThemeMode', () => {
  it.each([
    ['system', 'light'],
    ['light', 'dark'],
    ['dark', 'system'],
    ['sepia', 'system'],
  ])('%s → %s', (mode, next) => {
    expect(nextThemeMode(mode)).toBe(next);
  });
});

describe('applyTheme', () => {
  it.each([
    ['light', 'light', 'light'],
    ['dark', 'dark', 'dark'],
    ['sepia', 'sepia', 'sepia'],
    ['system', 'light dark', null],
  ])('%s sets color-scheme %j and data-theme %j', (mode, scheme, attribute) => {
    const root = document.createElement('html');
    root.setAttribute('data-theme', 'dark');
    applyTheme(mode, root);
    expect(root.style.getPropertyValue('color-scheme')).toBe(scheme);
    expect(root.getAttribute('data-theme')).toBe(attribute);
  });
});

describe('brushCursor', () => {
  it('is the pencil in the colour, its hot spot and the crosshair fallback', () => {
    expect(brushCursor('#E8A547')).toBe(
      `url("data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' fill='none'>` +
        `<path d='M3 21 L5 15 L18 2 L22 6 L9 19 L3 21 Z' fill='%23E8A547' stroke='%232A261F' stroke-width='0.7' stroke-linejoin='round'/>` +
        `<path d='M3 21 L5 15 L9 19 L3 21 Z' fill='%232A261F' fill-opacity='0.4'/></svg>") 2 22, crosshair`,
    );
  });

  it.each([
    ['#FFEB3B', "fill='%23FFEB3B'"],
    ['#ab#cd', "fill='%23ab#cd'"],
    ['teal', "fill='teal'"],
  ])('fills the pencil with %s as %s', (color, fill) => {
    expect(brushCursor(color)).toContain(`Z' ${fill} stroke=`);
  });
});

describe('selectionColor', () => {
  it.each([
    ['#E8A547', 0.5, 'rgba(232, 165, 71, 0.5)'],
    ['#FFEB3B', 0.92, 'rgba(255, 235, 59, 0.92)'],
    ['#e8a547', 0.25, 'rgba(232, 165, 71, 0.25)'],
    ['#000000', 0.7, 'rgba(0, 0, 0, 0.7)'],
    ['#2G0000', 0.5, 'rgba(2, 0, 0, 0.5)'],
    ['teal', 0.5, 'rgba(NaN, 10, NaN, 0.5)'],
    // Hand-edited colours: each pair is read from its start, hexadecimal digits only.
    ['#0x1234', 0.5, 'rgba(0, 18, 52, 0.5)'],
    ['#0X12ab', 0.7, 'rgba(0, 18, 171, 0.7)'],
    ['#-10000', 0.5, 'rgba(NaN, 0, 0, 0.5)'],
    ['#+F0000', 0.5, 'rgba(NaN, 0, 0, 0.5)'],
    ['# 10000', 0.5, 'rgba(NaN, 0, 0, 0.5)'],
    ['#abc', 0.25, 'rgba(171, 12, NaN, 0.25)'],
    ['#12#3456', 0.5, 'rgba(18, NaN, 69, 0.5)'],
  ])('%s at %d is %s', (color, opacity, css) => {
    expect(selectionColor(color, opacity)).toBe(css);
  });
});
