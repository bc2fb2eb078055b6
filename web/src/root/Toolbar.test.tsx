import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Toolbar, type ToolbarProps } from './Toolbar';

function props(overrides: Partial<ToolbarProps> = {}): ToolbarProps {
  return {
    hasFile: true,
    fileType: 'pdf',
    tool: 'highlight',
    onToolChange: vi.fn(),
    color: '#E8A547',
    onColorChange: vi.fn(),
    brushIndex: 1,
    onBrushChange: vi.fn(),
    opacityIndex: 1,
    onOpacityChange: vi.fn(),
    searchQuery: '',
    onSearchChange: vi.fn(),
    onOpenFile: vi.fn(),
    onExportPdf: vi.fn(),
    onExportNotes: vi.fn(),
    canExportPdf: false,
    canExportNotes: false,
    canUndo: false,
    canRedo: false,
    onUndo: vi.fn(),
    onRedo: vi.fn(),
    themeMode: 'system',
    onCycleTheme: vi.fn(),
    onAbout: vi.fn(),
    ...overrides,
  };
}

function renderToolbar(overrides: Partial<ToolbarProps> = {}) {
  const p = props(overrides);
  const result = render(<Toolbar {...p} />);
  const header = result.container.querySelector('header.toolbar') as HTMLElement;
  return { ...result, p, header };
}

/** The toolbar's children as class names (or texts for plain buttons), left to right. */
function layout(header: HTMLElement): string[] {
  return [...header.children].map((el) => el.className || el.textContent || el.tagName);
}

describe('what the toolbar shows', () => {
  it('with no file: title, Open, spacer and the theme toggle only', () => {
    const { header } = renderToolbar({ hasFile: false, fileType: null, canExportNotes: true, canExportPdf: true });
    expect(layout(header)).toEqual(['toolbar-title', 'btn btn-ghost', 'toolbar-spacer', 'theme-toggle']);
    expect(screen.getByText('Tazu').title).toBe('About Tazu');
    expect(button('Open').textContent).toBe('Open');
  });

  it('with a file and the draw tool, every group in its order', () => {
    const { header } = renderToolbar({ tool: 'draw', canExportPdf: true, canExportNotes: true });
    expect(layout(header)).toEqual([
      'toolbar-title',
      'btn btn-ghost',
      'undo-group',
      'segmented',
      'palette',
      'brushes',
      'opacities',
      'search',
      'toolbar-spacer',
      'btn btn-ghost',
      'btn btn-ghost',
      'theme-toggle',
    ]);
    expect([...header.querySelectorAll('.btn-ghost')].map((b) => b.textContent)).toEqual([
      'Open',
      'Export PDF',
      'Export Notes',
    ]);
  });

  it.each([
    ['pdf', ['Highlight', 'Draw', 'Region', 'Erase']],
    [null, ['Highlight', 'Draw', 'Region', 'Erase']],
    ['image', ['Draw', 'Region', 'Erase']],
  ] as const)('a %s file offers the tools %j', (fileType, texts) => {
    renderToolbar({ fileType, tool: 'draw' });
    const tools = screen.getByRole('group', { name: 'Tool' });
    expect([...tools.querySelectorAll('button')].map((b) => b.textContent)).toEqual(texts);
  });

  it('gives each tool its tooltip and marks the current one', () => {
    const { p } = renderToolbar({ tool: 'region' });
    const tools = [...screen.getByRole('group', { name: 'Tool' }).querySelectorAll('button')];
    expect(tools.map((b) => [b.title, b.className])).toEqual([
      ['Mark words on the page (H)', ''],
      ['Freehand draw (D)', ''],
      ['Drag to mark a region (R)', 'active'],
      ['Click an annotation to remove it (E)', ''],
    ]);
    fireEvent.click(tools[3]);
    expect(p.onToolChange).toHaveBeenCalledWith('erase');
  });

  it.each(['highlight', 'region', 'erase'] as const)('shows no brushes under the %s tool', (tool) => {
    const { header } = renderToolbar({ tool });
    expect(header.querySelector('.brushes')).toBeNull();
    expect(header.querySelector('.opacities')).not.toBeNull();
  });

  it('draws the brush dots 3, 6, 9 and 12 px wide and marks the current one', () => {
    const { header, p } = renderToolbar({ tool: 'draw', brushIndex: 2 });
    const dots = [...header.querySelectorAll<HTMLButtonElement>('.brush-dot')];
    expect(dots.map((d) => [d.title, d.getAttribute('aria-label'), d.className])).toEqual([
      ['Brush S', 'Brush S', 'brush-dot'],
      ['Brush M', 'Brush M', 'brush-dot'],
      ['Brush L', 'Brush L', 'brush-dot active'],
      ['Brush XL', 'Brush XL', 'brush-dot'],
    ]);
    expect(dots.map((d) => (d.firstElementChild as HTMLElement).style.width)).toEqual(['3px', '6px', '9px', '12px']);
    fireEvent.click(dots[3]);
    expect(p.onBrushChange).toHaveBeenCalledWith(3);
  });

  it('shows the opacity steps in the current colour', () => {
    const { header, p, rerender } = renderToolbar({ color: '#C97B7B', opacityIndex: 3 });
    const dots = () => [...header.querySelectorAll<HTMLButtonElement>('.opacity-dot')];
    expect(dots().map((d) => [d.title, d.getAttribute('aria-label'), d.classList.contains('active')])).toEqual([
      ['Opacity F · 25%', 'Opacity F', false],
      ['Opacity L · 50%', 'Opacity L', false],
      ['Opacity M · 70%', 'Opacity M', false],
      ['Opacity H · 92%', 'Opacity H', true],
    ]);
    const fill = (d: HTMLButtonElement) => (d.firstElementChild as HTMLElement).style;
    expect(dots().map((d) => [fill(d).background, fill(d).opacity])).toEqual([
      ['rgb(201, 123, 123)', '0.25'],
      ['rgb(201, 123, 123)', '0.5'],
      ['rgb(201, 123, 123)', '0.7'],
      ['rgb(201, 123, 123)', '0.92'],
    ]);
    rerender(<Toolbar {...p} color="#9A8BAA" />);
    expect(dots().every((d) => fill(d).background === 'rgb(154, 139, 170)')).toBe(true);
    fireEvent.click(dots()[0]);
    expect(p.onOpacityChange).toHaveBeenCalledWith(0);
  });

  it.each([
    [false, false, []],
    [false, true, ['Export Notes']],
    [true, true, ['Export PDF', 'Export Notes']],
  ])('with canExportPdf %s and canExportNotes %s shows %j', (canExportPdf, canExportNotes, shown) => {
    const { header, p } = renderToolbar({ canExportPdf, canExportNotes });
    const exports = [...header.querySelectorAll<HTMLButtonElement>('.btn-ghost')].slice(1);
    expect(exports.map((b) => b.textContent)).toEqual(shown);
    expect(exports.some((b) => b.disabled)).toBe(false);
    exports.forEach((b) => fireEvent.click(b));
    expect(p.onExportPdf).toHaveBeenCalledTimes(canExportPdf ? 1 : 0);
    expect(p.onExportNotes).toHaveBeenCalledTimes(canExportNotes ? 1 : 0);
  });

  it.each([
    [false, false],
    [true, false],
    [false, true],
  ])('undo enabled %s, redo enabled %s', (canUndo, canRedo) => {
    const { p } = renderToolbar({ canUndo, canRedo });
    const undo = button('Undo') as HTMLButtonElement;
    const redo = button('Redo') as HTMLButtonElement;
    expect([undo.textContent, undo.title, redo.textContent, redo.title]).toEqual(['↶', 'Undo (⌘Z)', '↷', 'Redo (⌘⇧Z)']);
    expect([!undo.disabled, !redo.disabled]).toEqual([canUndo, canRedo]);
    fireEvent.click(undo);
    fireEvent.click(redo);
    expect(p.onUndo).toHaveBeenCalledTimes(canUndo ? 1 : 0);
    expect(p.onRedo).toHaveBeenCalledTimes(canRedo ? 1 : 0);
  });

  it.each([
    ['system', '◐'],
    ['light', '☀'],
    ['dark', '☾'],
    ['sepia', '◐'],
  ])('the theme toggle for %s shows %s', (themeMode, glyph) => {
    const { p } = renderToolbar({ themeMode });
    const toggle = button('Cycle theme');
    expect([toggle.textContent, toggle.title]).toEqual([glyph, `Theme: ${themeMode}`]);
    fireEvent.click(toggle);
    expect(p.onCycleTheme).toHaveBeenCalledTimes(1);
  });

  it('calls back the title, Open and the search field', () => {
    const { p } = renderToolbar();
    fireEvent.click(screen.getByText('Tazu'));
    fireEvent.click(button('Open'));
    fireEvent.change(screen.getByPlaceholderText('Search notes…'), { target: { value: ' a' } });
    expect(p.onAbout).toHaveBeenCalledTimes(1);
    expect(p.onOpenFile).toHaveBeenCalledTimes(1);
    expect(p.onSearchChange).toHaveBeenCalledWith(' a');
  });
});

function button(name: string) {
  return screen.getByRole('button', { name });
}

const swatchStates = (header: HTMLElement) =>
  [...header.querySelectorAll('.palette .swatch')].filter((s) => s.classList.contains('active')).map((s) => s.getAttribute('aria-label'));

describe('palette', () => {
  it.each([
    ['#E8A547', ['Amber'], false],
    ['#e8a547', [], false],
    ['#FFEB3B', ['Yellow'], true],
    ['#ffeb3b', [], true],
    ['teal', [], false],
  ])('the colour %s makes %j active and is bright: %s', (color, active, bright) => {
    const { header } = renderToolbar({ color });
    const toggle = button('More highlighter colors');
    expect(toggle.classList.contains('in-bright')).toBe(bright);
    fireEvent.click(toggle);
    expect(swatchStates(header)).toEqual(active);
  });

  it('opens the popover from its toggle with the six bright colours', () => {
    const { header } = renderToolbar();
    const toggle = button('More highlighter colors');
    expect([toggle.textContent, toggle.title, toggle.getAttribute('aria-expanded')]).toEqual([
      '▾',
      'More highlighter colors',
      'false',
    ]);
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(toggle.classList.contains('open')).toBe(true);
    const menu = screen.getByRole('menu');
    expect([...menu.querySelectorAll('button')].map((b) => [b.title, b.className])).toEqual([
      ['Yellow', 'swatch swatch-bright'],
      ['Green', 'swatch swatch-bright'],
      ['Red', 'swatch swatch-bright'],
      ['Blue', 'swatch swatch-bright'],
      ['Purple', 'swatch swatch-bright'],
      ['Pink', 'swatch swatch-bright'],
    ]);
    expect(header.querySelector('.palette')!.lastElementChild).toBe(menu);
  });

  type Step = (header: HTMLElement) => void;
  const press = (el: Element) => {
    fireEvent.mouseDown(el);
    fireEvent.click(el);
  };
  const closing: [string, Step, boolean][] = [
    ['a click on a standard swatch keeps it open', () => press(button('Rose')), true],
    ['a second click on the toggle closes it', () => press(button('More highlighter colors')), false],
    ['a click on a bright swatch closes it', () => press(button('Blue')), false],
    ['a press outside the palette closes it', () => press(button('Open')), false],
    ['a press on the page closes it', () => fireEvent.mouseDown(document.body), false],
    ['Escape anywhere closes it', () => fireEvent.keyDown(document.body, { key: 'Escape' }), false],
    [
      'Escape in the search field closes it',
      () => fireEvent.keyDown(screen.getByPlaceholderText('Search notes…'), { key: 'Escape' }),
      false,
    ],
    ['another key leaves it open', () => fireEvent.keyDown(document.body, { key: 'a' }), true],
  ];

  it.each(closing)('%s', (_name, step, stillOpen) => {
    const { header } = renderToolbar();
    fireEvent.click(button('More highlighter colors'));
    step(header);
    expect(screen.queryByRole('menu') !== null).toBe(stillOpen);
  });

  it('sets the colour from either palette', () => {
    const { p } = renderToolbar();
    fireEvent.click(button('Sage'));
    fireEvent.click(button('More highlighter colors'));
    fireEvent.click(button('Pink'));
    expect(vi.mocked(p.onColorChange).mock.calls).toEqual([['#9DAA8C'], ['#FF80AB']]);
  });

  it('stops listening to the document once closed', () => {
    const remove = vi.spyOn(document, 'removeEventListener');
    renderToolbar();
    fireEvent.click(button('More highlighter colors'));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(remove.mock.calls.map(([type]) => type).sort()).toEqual(['keydown', 'mousedown']);
  });
});

describe('search shortcut', () => {
  function ctrlF(init: KeyboardEventInit = { key: 'f', ctrlKey: true }) {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => {
      document.body.dispatchEvent(event);
    });
    return event;
  }

  it.each([
    [{ key: 'f', ctrlKey: true }, true],
    [{ key: 'f', metaKey: true }, true],
    [{ key: 'F', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'f' }, false],
  ])('%j focuses and selects the search text: %s', (init, acts) => {
    renderToolbar({ searchQuery: 'old query' });
    const input = screen.getByPlaceholderText('Search notes…') as HTMLInputElement;
    const event = ctrlF(init);
    expect(event.defaultPrevented).toBe(acts);
    expect(document.activeElement === input).toBe(acts);
    if (acts) expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'old query'.length]);
  });

  it('does nothing without an open file', () => {
    renderToolbar({ hasFile: false });
    expect(ctrlF().defaultPrevented).toBe(false);
  });
});

describe('a search whose field the window hides', () => {
  /** A window whose width the test sets: `narrow` matches the query that hides the search field. */
  function fakeWindowWidth(narrow: boolean) {
    const listeners = new Set<() => void>();
    const list = {
      get matches() {
        return narrow;
      },
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    };
    const matchMedia = vi.fn((query: string) => {
      expect(query).toBe('(max-width: 880px)');
      return list;
    });
    vi.stubGlobal('matchMedia', matchMedia);
    return (next: boolean) => {
      narrow = next;
      act(() => listeners.forEach((listener) => listener()));
    };
  }

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a query, the window narrowed', 'old query', true, ['']],
    ['no query, the window narrowed', '', true, []],
    ['a query, the window still wide', 'old query', false, []],
  ])('%s: cleared %j', (_name, query, narrow, calls) => {
    const resize = fakeWindowWidth(false);
    const { p } = renderToolbar({ searchQuery: query });
    expect(p.onSearchChange).not.toHaveBeenCalled();
    resize(narrow);
    expect(vi.mocked(p.onSearchChange).mock.calls.map(([text]) => text)).toEqual(calls);
  });

  it('clears a query handed in while the window is narrow', () => {
    fakeWindowWidth(true);
    const { p } = renderToolbar({ searchQuery: 'abc' });
    expect(p.onSearchChange).toHaveBeenCalledWith('');
  });
});
