import { describe, expect, it } from 'vitest';
import { PREVENTS_DEFAULT, isTextField, keyAction, type KeyAction, type KeyPress } from './keyboard';

type Mods = Partial<Omit<KeyPress, 'key'>>;

function press(key: string, mods: Mods = {}): KeyPress {
  return { key, metaKey: false, ctrlKey: false, shiftKey: false, inTextField: false, ...mods };
}

const ctrl = { ctrlKey: true };
const meta = { metaKey: true };
const field = { inTextField: true };

describe('keyAction', () => {
  const rows: [string, KeyPress, boolean, KeyAction | null][] = [
    ['Ctrl+O opens', press('o', ctrl), false, { kind: 'open' }],
    ['Cmd+O opens from a text field', press('o', { ...meta, ...field }), false, { kind: 'open' }],
    ['Ctrl+Shift+O with a capital O does nothing', press('O', { ...ctrl, shiftKey: true }), false, null],
    ['Ctrl+T cycles the theme in a text field', press('t', { ...ctrl, ...field }), false, { kind: 'cycleTheme' }],
    ['a capital T with Ctrl does nothing', press('T', ctrl), false, null],
    ['Ctrl+Z undoes', press('z', ctrl), false, { kind: 'undo' }],
    ['Cmd+Z undoes in a text field', press('z', { ...meta, ...field }), false, { kind: 'undo' }],
    ['Ctrl+Z with Caps Lock still undoes', press('Z', ctrl), false, { kind: 'undo' }],
    ['Ctrl+Shift+Z redoes', press('Z', { ...ctrl, shiftKey: true }), false, { kind: 'redo' }],
    ['Cmd+Shift+z redoes in a text field', press('z', { ...meta, shiftKey: true, ...field }), false, { kind: 'redo' }],
    ['Ctrl+Y has no binding', press('y', ctrl), false, null],
    ['a bare z does nothing', press('z'), false, null],
    ['h chooses highlight', press('h'), false, { kind: 'tool', tool: 'highlight' }],
    ['h with an image open does nothing', press('h'), true, null],
    ['d chooses draw', press('d'), false, { kind: 'tool', tool: 'draw' }],
    ['d with an image open chooses draw', press('d'), true, { kind: 'tool', tool: 'draw' }],
    ['Ctrl+D chooses draw', press('d', ctrl), false, { kind: 'tool', tool: 'draw' }],
    ['Cmd+R chooses region', press('r', meta), false, { kind: 'tool', tool: 'region' }],
    ['e chooses erase', press('e'), false, { kind: 'tool', tool: 'erase' }],
    ['a capital D does nothing', press('D', { shiftKey: true }), false, null],
    ['d in a text field types', press('d', field), false, null],
    ['1 chooses Amber', press('1'), false, { kind: 'color', color: '#E8A547' }],
    ['Ctrl+1 chooses Amber', press('1', ctrl), false, { kind: 'color', color: '#E8A547' }],
    ['6 chooses Lavender', press('6'), false, { kind: 'color', color: '#9A8BAA' }],
    ['7 does nothing', press('7'), false, null],
    ['a digit in a text field types', press('3', field), false, null],
    ['Escape drops the active mark', press('Escape'), false, { kind: 'escape' }],
    ['Escape in a text field is not the application’s', press('Escape', field), false, null],
    ['Ctrl+F is not the application’s', press('f', ctrl), false, null],
    ['an unbound key does nothing', press('x'), false, null],
  ];

  it.each(rows)('%s', (_name, keyPress, imageOpen, action) => {
    expect(keyAction(keyPress, { imageOpen })).toEqual(action);
  });

  it('stops the default only of the command rows', () => {
    expect([...PREVENTS_DEFAULT].sort()).toEqual(['cycleTheme', 'open', 'redo', 'undo']);
  });
});

describe('isTextField', () => {
  it.each([
    ['input', true],
    ['textarea', true],
    ['button', false],
    ['a', false],
    ['div', false],
  ])('<%s> → %s', (tag, expected) => {
    expect(isTextField(document.createElement(tag))).toBe(expected);
  });

  it('is false for the window and for no target', () => {
    expect(isTextField(window)).toBe(false);
    expect(isTextField(null)).toBe(false);
  });
});
