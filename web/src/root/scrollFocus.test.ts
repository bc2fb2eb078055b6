import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { focusScrollArea, installScrollFocus } from './scrollFocus';

let stop: () => void;

beforeEach(() => {
  document.body.innerHTML = `
    <header class="toolbar"><button id="tool">Draw</button><label class="search"><input id="search"></label></header>
    <main class="viewer-pane">
      <div class="viewer-controls"><button id="next">›</button></div>
      <div class="viewer-canvas"><div class="page-frame" id="page"></div></div>
    </main>
    <aside class="notes-pane"><button id="delete">×</button></aside>`;
  stop = installScrollFocus();
});

afterEach(() => stop());

const el = (id: string) => document.getElementById(id)!;
const area = () => document.querySelector<HTMLElement>('.viewer-canvas')!;
const press = (id: string, type: 'pointerdown' | 'mousedown') => {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 });
  el(id).dispatchEvent(event);
  return event.defaultPrevented;
};

describe('the focus of the document for the scroll keys', () => {
  it('goes to the scrolling area, out of the Tab order, without scrolling', () => {
    expect(focusScrollArea()).toBe(true);
    expect(document.activeElement).toBe(area());
    expect(area().tabIndex).toBe(-1);
  });

  it('is nowhere to go without a document', () => {
    area().remove();
    expect(focusScrollArea()).toBe(false);
  });

  it.each([
    ['a press on the page', 'page', 'pointerdown', false, 'area'],
    ['a mouse press on a toolbar button', 'tool', 'mousedown', true, 'area'],
    ['a mouse press on a view-bar button', 'next', 'mousedown', true, 'area'],
    ['a mouse press in the notes pane', 'delete', 'mousedown', false, 'search'],
    ['a mouse press on the search field', 'search', 'mousedown', false, 'search'],
  ] as const)('%s', (_name, id, type, prevented, focused) => {
    el('search').focus();
    expect(press(id, type)).toBe(prevented);
    expect(document.activeElement).toBe(focused === 'area' ? area() : el('search'));
  });

  it('leaves no bar button focused by a press when there is no document', () => {
    area().remove();
    el('tool').focus();
    expect(press('tool', 'mousedown')).toBe(true);
    expect(document.activeElement).toBe(document.body);
  });
});
