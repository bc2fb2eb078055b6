import { describe, expect, it } from 'vitest';
import { parseShadow, shadowGeometry } from './pageShadow';

describe('parseShadow', () => {
  it.each([
    [
      'the light theme value',
      '0 24px 60px -20px #2a261f38, 0 4px 12px -4px #2a261f1a',
      [
        { x: 0, y: 24, blur: 60, spread: -20, color: '#2a261f38' },
        { x: 0, y: 4, blur: 12, spread: -4, color: '#2a261f1a' },
      ],
    ],
    [
      'a colour first, with commas inside it',
      'rgba(0, 0, 0, 0.5) 2px 3px',
      [{ x: 2, y: 3, blur: 0, spread: 0, color: 'rgba(0, 0, 0, 0.5)' }],
    ],
    ['inset layers are left out', 'inset 0 1px 2px #000, 1px 1px 1px red', [{ x: 1, y: 1, blur: 1, spread: 0, color: 'red' }]],
    ['"none" gives no layers', 'none', []],
    ['an empty value gives no layers', '', []],
  ])('%s', (_, value, layers) => {
    expect(parseShadow(value)).toEqual(layers);
  });
});

describe('shadowGeometry', () => {
  it('reaches past the farthest blurred edge and keeps the stretched pixel clear of every corner', () => {
    const layers = parseShadow('0 24px 60px -20px #000, 0 4px 12px -4px #000');
    const g = shadowGeometry(layers, 4);
    // Beyond the frame: blur 60 plus offset 24 (a negative spread draws the shape in, not out).
    expect(g.outset).toBeGreaterThanOrEqual(84);
    // Inside the frame the corner pieces reach past blur, offset, spread and radius.
    expect(g.width - g.outset).toBeGreaterThanOrEqual(60 + 24 + 20 + 4);
    expect(g.side).toBe(2 * g.width + 1);
  });
});
