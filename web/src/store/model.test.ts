import { describe, expect, it } from 'vitest';
import { annotationLabel, BRIGHT_PALETTE, BRUSHES, defaultOpacity, OPACITIES, PALETTE, clippedText, styleColor } from './model';

describe('defaultOpacity', () => {
  it.each([
    ['draw', 0.92],
    ['highlight', 0.5],
    ['region', 1],
    ['paint', 1],
    ['', 1],
    ['Draw', 1],
  ])('%j gives %d', (kind, expected) => {
    expect(defaultOpacity(kind)).toBe(expected);
  });
});

describe('annotationLabel', () => {
  it.each([
    ['highlight', 'Highlight'],
    ['draw', 'Draw'],
    ['region', 'Region'],
    ['paint', 'Region'],
    ['HIGHLIGHT', 'Region'],
    ['sticker', 'Region'],
  ])('%j is shown as %j', (kind, label) => {
    expect(annotationLabel(kind)).toBe(label);
  });
});

describe('tool constants', () => {
  it('cannot be changed at run time', () => {
    for (const list of [PALETTE, BRIGHT_PALETTE, BRUSHES, OPACITIES]) {
      expect(Object.isFrozen(list)).toBe(true);
      expect(list.every((entry) => Object.isFrozen(entry))).toBe(true);
    }
    expect(() => {
      (PALETTE as { name: string; value: string }[]).push({ name: 'x', value: '#000000' });
    }).toThrow(TypeError);
  });
});

describe('styleColor', () => {
  it.each([
    ['#E8A547', '#E8A547'],
    ['#abc', '#abc'],
    ['#e8a54780', '#e8a54780'],
    ['rebeccapurple', 'rebeccapurple'],
    ['rgba(232, 165, 71, 0.5)', 'rgba(232, 165, 71, 0.5)'],
    ['hsl(120deg 50% 50% / 40%)', 'hsl(120deg 50% 50% / 40%)'],
    ['url(http://127.0.0.1:9/beacon)', undefined],
    ['#fff url(http://127.0.0.1:9/beacon)', undefined],
    ['rgb(from url(http://127.0.0.1:9/b) r g b)', undefined],
    ['image-set("http://127.0.0.1:9/b" 1x)', undefined],
    ['var(--accent)', undefined],
    ['#E8A547; background-image: url(x)', undefined],
    ['', undefined],
  ])('%j gives %j', (text, color) => {
    expect(styleColor(text)).toBe(color);
  });
});

describe('clippedText', () => {
  it.each([
    ['abc', 3, 'abc'],
    ['abcd', 3, 'abc…'],
    ['', 3, ''],
    ['ab\u{1F600}cd', 3, 'ab…'],
    ['ab\u{1F600}cd', 4, 'ab\u{1F600}…'],
  ])('%j within %d gives %j', (text, limit, shown) => {
    expect(clippedText(text, limit)).toBe(shown);
  });
});
