import { describe, expect, it } from 'vitest';
import { annotationLabel, BRIGHT_PALETTE, BRUSHES, defaultOpacity, OPACITIES, PALETTE } from './model';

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
