import { describe, expect, it } from 'vitest';
import { fontHeightOf, plainRun, setScaleX } from './runStyle';

/** A run as PDF.js's builder makes it: its place and font, and its figures as custom properties. */
function builtRun(figures: Record<string, string>): HTMLElement {
  const span = document.createElement('span');
  span.style.left = '10%';
  span.style.top = '20%';
  span.style.fontFamily = 'serif';
  for (const [name, value] of Object.entries(figures)) span.style.setProperty(name, value);
  return span;
}

const customProperties = (span: HTMLElement) => Array.from({ length: span.style.length }, (_, i) => span.style.item(i)).filter((name) => name.startsWith('--'));

const shown = (span: HTMLElement) => [customProperties(span), span.style.fontSize, span.style.transform, fontHeightOf(span)];

describe('a run shown without custom properties', () => {
  it.each([
    ['a plain run', { '--font-height': '12.50px' }, { zoom: 1, minFontSize: 1 }, '12.5px', 'scaleX(1)'],
    ['a stretched run at 200 %', { '--font-height': '12.50px', '--scale-x': '0.8' }, { zoom: 2, minFontSize: 1 }, '25px', 'scaleX(0.8)'],
    [
      'a turned run under a minimum font size',
      { '--font-height': '12.50px', '--scale-x': '0.8', '--rotate': '90deg' },
      { zoom: 1, minFontSize: 4 },
      '50px',
      'rotate(90deg) scaleX(0.8) scale(0.25)',
    ],
  ])('%s: its figures go into its font size and transform', (_name, figures, scale, fontSize, transform) => {
    const span = builtRun(figures);
    plainRun(span, scale);
    expect(shown(span)).toEqual([[], fontSize, transform, 12.5]);
    expect([span.style.left, span.style.top, span.style.fontFamily]).toEqual(['10%', '20%', 'serif']);
  });

  it('restretches a word of a turned run, keeping the turn', () => {
    const span = builtRun({ '--font-height': '8px', '--rotate': '-90deg' });
    plainRun(span, { zoom: 1, minFontSize: 2 });
    const word = span.cloneNode(false) as HTMLElement;
    setScaleX(word, '1.25');
    expect(word.style.transform).toBe('rotate(-90deg) scaleX(1.25) scale(0.5)');
  });

  it('leaves a line break, and a run without figures, as they are', () => {
    const br = document.createElement('br');
    const bare = builtRun({});
    plainRun(br, { zoom: 1, minFontSize: 1 });
    plainRun(bare, { zoom: 1, minFontSize: 1 });
    expect([br.getAttributeNames(), bare.style.transform, fontHeightOf(bare)]).toEqual([[], '', NaN]);
  });
});
