import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { Annotation } from '../store';
import { CARD_NOTE_CHARS, CARD_QUOTE_CHARS } from './links';
import { NotesPanel, type NotesPanelProps } from './NotesPanel';

const at = '2024-01-01T00:00:00.000Z';

function mark(id: string, fields: Partial<Annotation> = {}): Annotation {
  return { id, filePath: '/f.pdf', page: 1, type: 'region', color: '#7B9AA8', note: '', opacity: 1, createdAt: at, updatedAt: at, ...fields };
}

const highlight = mark('h', { type: 'highlight', page: 3, color: '#E8A547', selectedText: 'the quick fox', note: 'see https://example.org/x), ok' });
const ink = mark('d', { type: 'draw', page: 4, color: '#9A8BAA', note: 'loop' });
const region = mark('r', { page: 7 });
const legacy = mark('p', { type: 'paint', page: 9, note: '   ' });

interface Harness {
  props: NotesPanelProps;
  onUpdate: Mock<(a: Annotation) => Promise<void>>;
  rerender: (changes: Partial<NotesPanelProps>) => void;
  pane: HTMLElement;
}

function setup(changes: Partial<NotesPanelProps> = {}): Harness {
  const onUpdate = vi.fn<(a: Annotation) => Promise<void>>().mockResolvedValue(undefined);
  let props: NotesPanelProps = {
    annotations: [highlight, ink, region],
    filteredAnnotations: [highlight, ink, region],
    isFiltering: false,
    hoveredId: null,
    activeId: null,
    onHover: vi.fn(),
    onSelect: vi.fn(),
    onDelete: vi.fn(),
    onUpdate,
    ...changes,
  };
  const result = render(<NotesPanel {...props} />);
  const harness: Harness = {
    get props() {
      return props;
    },
    onUpdate,
    rerender: (more) => {
      props = { ...props, ...more };
      result.rerender(<NotesPanel {...props} />);
    },
    pane: result.container.querySelector('aside.notes-pane') as HTMLElement,
  };
  return harness;
}

const cards = (h: Harness) => [...h.pane.querySelectorAll<HTMLElement>('.notes-list > .note-card')];
const card = (h: Harness, index: number) => cards(h)[index];
const count = (h: Harness) => h.pane.querySelector('.notes-count')!.textContent;
const empty = (h: Harness) => h.pane.querySelector('.notes-list > p.notes-empty')?.textContent ?? null;
const textarea = (h: Harness) => h.pane.querySelector('.note-edit textarea') as HTMLTextAreaElement | null;
const bodyOf = (c: HTMLElement) => c.querySelector('.note-card-body') as HTMLElement;
const buttonIn = (c: HTMLElement, text: string) => [...c.querySelectorAll('button')].find((b) => b.textContent === text)!;

let scrolled: { id: string | null; options: unknown }[];

beforeEach(() => {
  scrolled = [];
  Element.prototype.scrollIntoView = function (this: Element, options?: unknown) {
    const meta = this.querySelector('.note-card-meta span:nth-child(3)')?.textContent ?? null;
    scrolled.push({ id: meta, options });
  };
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2025-06-07T08:09:10.123Z'));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('what the pane shows', () => {
  it('renders the header and one card per mark with its parts in order', () => {
    const h = setup({ annotations: [highlight, ink, region, legacy], filteredAnnotations: [highlight, ink, region, legacy] });
    const header = h.pane.querySelector('.notes-header')!;
    expect(header.querySelector('h2.notes-title')!.textContent).toBe('Notes');
    expect(count(h)).toBe('4');
    expect(empty(h)).toBeNull();

    const described = cards(h).map((c) => {
      const meta = c.querySelector('.note-card-meta')!;
      return {
        parts: [...c.children].map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
        meta: [...meta.children].map((e) => [e.tagName.toLowerCase(), e.className, e.textContent]),
        dot: (meta.querySelector('.dot') as HTMLElement).style.background,
      };
    });
    const metaOf = (kind: string, page: string) => [
      ['span', 'dot', ''],
      ['span', 'kind', kind],
      ['span', '', page],
      ['span', 'grow', ''],
      ['button', 'delete', '×'],
    ];
    expect(described).toEqual([
      { parts: ['div.note-card-meta', 'p.note-card-quote', 'div.note-card-body'], meta: metaOf('Highlight', '· p.3'), dot: 'rgb(232, 165, 71)' },
      { parts: ['div.note-card-meta', 'div.note-card-body'], meta: metaOf('Draw', '· p.4'), dot: 'rgb(154, 139, 170)' },
      { parts: ['div.note-card-meta', 'p.note-card-body placeholder'], meta: metaOf('Region', '· p.7'), dot: 'rgb(123, 154, 168)' },
      { parts: ['div.note-card-meta', 'div.note-card-body'], meta: metaOf('Region', '· p.9'), dot: 'rgb(123, 154, 168)' },
    ]);
    expect(card(h, 0).querySelector('.note-card-quote')!.textContent).toBe('"the quick fox"');
    expect(bodyOf(card(h, 2)).textContent).toBe('Click to write a note…');
    // A note of spaces is a blank body, not the prompt.
    expect(bodyOf(card(h, 3)).textContent).toBe('   ');
    const remove = card(h, 0).querySelector('button.delete')!;
    expect([remove.getAttribute('title'), remove.getAttribute('aria-label')]).toEqual(['Delete', 'Delete annotation']);
  });

  it('shows a note as text and links, each link opening in a new window', () => {
    const h = setup();
    const body = bodyOf(card(h, 0));
    expect([...body.children].map((e) => [e.tagName.toLowerCase(), e.textContent])).toEqual([
      ['span', 'see '],
      ['a', 'https://example.org/x),'],
      ['span', ' ok'],
    ]);
    const link = body.querySelector('a')!;
    expect([link.getAttribute('href'), link.getAttribute('target'), link.getAttribute('rel')]).toEqual([
      'https://example.org/x),',
      '_blank',
      'noopener noreferrer',
    ]);
  });

  it.each<[string, Partial<NotesPanelProps>, string, string | null, string[]]>([
    ['no file open', { annotations: [], filteredAnnotations: [] }, '0', 'Highlight a stroke or mark a region — your notes appear here.', []],
    ['a search that keeps two', { filteredAnnotations: [highlight, region], isFiltering: true }, '2 / 3', null, ['h', 'r']],
    ['a search that keeps nothing', { filteredAnnotations: [], isFiltering: true }, '0 / 3', 'No notes match that search.', []],
    [
      'a search in a file without marks',
      { annotations: [], filteredAnnotations: [], isFiltering: true },
      '0 / 0',
      'Highlight a stroke or mark a region — your notes appear here.',
      [],
    ],
    ['the filtered list while no search is active', { filteredAnnotations: [ink], isFiltering: false }, '3', null, ['h', 'd', 'r']],
  ])('with %s', (_name, props, counted, emptyText, shownIds) => {
    const h = setup(props);
    expect(count(h)).toBe(counted);
    expect(empty(h)).toBe(emptyText);
    const byPage: Record<string, string> = { '· p.3': 'h', '· p.4': 'd', '· p.7': 'r' };
    expect(cards(h).map((c) => byPage[c.querySelector('.note-card-meta span:nth-child(3)')!.textContent!])).toEqual(shownIds);
  });

  it.each<[string, string | null, string | null, boolean[]]>([
    ['nothing', null, null, [false, false, false]],
    ['the active mark', 'd', null, [false, true, false]],
    ['the hovered mark', null, 'r', [false, false, true]],
    ['one mark both hovered and active', 'h', 'h', [true, false, false]],
    ['an active and another hovered mark', 'h', 'r', [true, false, true]],
  ])('emphasises %s', (_name, activeId, hoveredId, emphasised) => {
    const h = setup({ activeId, hoveredId });
    expect(cards(h).map((c) => c.className)).toEqual(emphasised.map((on) => (on ? 'note-card active' : 'note-card')));
  });
});

describe('a very long note or quote', () => {
  it('shows the start of each with "…" and no link past it, while the editor holds the whole note', () => {
    const note = `${'x'.repeat(2_000_000)} https://example.org/far`;
    const words = 'word '.repeat(100_000);
    const long = mark('long', { type: 'highlight', note, selectedText: words });
    const h = setup({ annotations: [long], filteredAnnotations: [long] });

    const body = bodyOf(card(h, 0));
    expect(body.textContent).toBe(`${'x'.repeat(CARD_NOTE_CHARS)}…`);
    expect(body.querySelector('a')).toBeNull();
    expect(card(h, 0).querySelector('.note-card-quote')!.textContent).toBe(`"${words.slice(0, CARD_QUOTE_CHARS)}…"`);

    fireEvent.click(body);
    expect(textarea(h)!.value).toBe(note);
  });
});

describe('pointer', () => {
  it('selects on a click on the card, its meta or its quote, and reports hovering', () => {
    const h = setup();
    fireEvent.click(card(h, 0));
    fireEvent.click(card(h, 0).querySelector('.kind')!);
    fireEvent.click(card(h, 0).querySelector('.note-card-quote')!);
    expect(h.props.onSelect).toHaveBeenCalledTimes(3);
    expect(vi.mocked(h.props.onSelect).mock.calls.every(([a]) => a === highlight)).toBe(true);
    fireEvent.mouseEnter(card(h, 1));
    fireEvent.mouseLeave(card(h, 1));
    expect(vi.mocked(h.props.onHover).mock.calls).toEqual([['d'], [null]]);
  });

  it.each<[string, (c: HTMLElement) => Element]>([
    ['the delete button', (c) => c.querySelector('button.delete')!],
    ['the note body', (c) => bodyOf(c).querySelector('span')!],
    ['a link', (c) => c.querySelector('a')!],
  ])('does not select on a click on %s', (_name, target) => {
    const h = setup();
    fireEvent.click(target(card(h, 0)));
    expect(h.props.onSelect).not.toHaveBeenCalled();
  });

  it('deletes from the delete button', () => {
    const h = setup();
    fireEvent.click(card(h, 1).querySelector('button.delete')!);
    expect(h.props.onDelete).toHaveBeenCalledWith(ink);
  });

  it('neither edits nor selects on a click on a link', () => {
    const h = setup();
    const link = card(h, 0).querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(textarea(h)).toBeNull();
    expect(h.props.onSelect).not.toHaveBeenCalled();
    // The click goes on to the web view, which opens the link.
    expect(click.defaultPrevented).toBe(false);
  });
});

describe('editing', () => {
  it.each<[string, number]>([
    ['the note body', 1],
    ['the prompt', 2],
  ])('starts from a click on %s, with the note as the text, focused, without selecting', (_name, index) => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, index)));
    const editor = textarea(h)!;
    expect(editor.value).toBe(index === 1 ? 'loop' : '');
    expect([editor.rows, editor.placeholder]).toEqual([3, 'Write a note…']);
    expect(document.activeElement).toBe(editor);
    const actions = editor.nextElementSibling!;
    expect([...actions.children].map((b) => [b.className, b.textContent])).toEqual([
      ['primary', 'Save'],
      ['', 'Cancel'],
    ]);
    expect(card(h, index).querySelector('.note-card-body')).toBeNull();
    fireEvent.click(editor);
    fireEvent.click(card(h, index).querySelector('.note-edit')!);
    expect(h.props.onSelect).not.toHaveBeenCalled();
  });

  it.each<[string, (h: Harness) => void]>([
    ['Ctrl+Enter', (h) => fireEvent.keyDown(textarea(h)!, { key: 'Enter', ctrlKey: true })],
    ['Cmd+Enter', (h) => fireEvent.keyDown(textarea(h)!, { key: 'Enter', metaKey: true })],
    ['Save', (h) => fireEvent.click(buttonIn(card(h, 1), 'Save'))],
  ])('saves the text exactly as typed with a new updatedAt on %s', async (_name, save) => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    fireEvent.change(textarea(h)!, { target: { value: '  two\nlines ' } });
    await act(async () => save(h));
    expect(h.onUpdate).toHaveBeenCalledTimes(1);
    expect(h.onUpdate).toHaveBeenCalledWith({ ...ink, note: '  two\nlines ', updatedAt: '2025-06-07T08:09:10.123Z' });
    expect(textarea(h)).toBeNull();
  });

  it('keeps the editor open until the store answers', async () => {
    const h = setup();
    let answer!: () => void;
    h.onUpdate.mockImplementationOnce(() => new Promise<void>((resolve) => (answer = resolve)));
    fireEvent.click(bodyOf(card(h, 1)));
    fireEvent.click(buttonIn(card(h, 1), 'Save'));
    await act(async () => {});
    expect(textarea(h)).not.toBeNull();
    await act(async () => answer());
    expect(textarea(h)).toBeNull();
  });

  it('sends an unchanged note too, with a new updatedAt', async () => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    await act(async () => fireEvent.keyDown(textarea(h)!, { key: 'Enter', ctrlKey: true }));
    expect(h.onUpdate).toHaveBeenCalledWith({ ...ink, updatedAt: '2025-06-07T08:09:10.123Z' });
  });

  it('takes the mark from the current list when saving', async () => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    const recoloured = { ...ink, color: '#FF5252' };
    h.rerender({ annotations: [highlight, recoloured, region], filteredAnnotations: [highlight, recoloured, region] });
    await act(async () => fireEvent.click(buttonIn(card(h, 1), 'Save')));
    expect(h.onUpdate.mock.calls[0][0].color).toBe('#FF5252');
  });

  it.each<[string, (h: Harness) => void]>([
    ['Escape', (h) => fireEvent.keyDown(textarea(h)!, { key: 'Escape' })],
    ['Cancel', (h) => fireEvent.click(buttonIn(card(h, 1), 'Cancel'))],
  ])('%s closes the editor and sends nothing', (_name, cancel) => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    fireEvent.change(textarea(h)!, { target: { value: 'changed' } });
    cancel(h);
    expect(textarea(h)).toBeNull();
    expect(bodyOf(card(h, 1)).textContent).toBe('loop');
    expect(h.onUpdate).not.toHaveBeenCalled();
    expect(h.props.onSelect).not.toHaveBeenCalled();
  });

  it('a plain Enter types a line break rather than saving', () => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    textarea(h)!.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(false);
    expect(h.onUpdate).not.toHaveBeenCalled();
  });

  it('keeps the editor and its text when the save fails', async () => {
    const h = setup();
    const failure = new Error('database is locked');
    h.onUpdate.mockRejectedValueOnce(failure);
    const unhandled: unknown[] = [];
    const onRejection = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', onRejection);
    try {
      fireEvent.click(bodyOf(card(h, 1)));
      fireEvent.change(textarea(h)!, { target: { value: 'keep me' } });
      await act(async () => fireEvent.click(buttonIn(card(h, 1), 'Save')));
      await new Promise((resolve) => setTimeout(resolve, 0));
    } finally {
      process.off('unhandledRejection', onRejection);
    }
    expect(textarea(h)!.value).toBe('keep me');
    // The failure is not swallowed by the pane.
    expect(unhandled).toEqual([failure]);
  });

  it('editing another card drops the first one\'s text', () => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    fireEvent.change(textarea(h)!, { target: { value: 'draft' } });
    fireEvent.click(bodyOf(card(h, 2)));
    expect(h.pane.querySelectorAll('.note-edit')).toHaveLength(1);
    expect(bodyOf(card(h, 1)).textContent).toBe('loop');
    expect(textarea(h)!.value).toBe('');
    fireEvent.click(bodyOf(card(h, 1)));
    expect(textarea(h)!.value).toBe('loop');
  });

  it('keeps the editor with its text through a search that hides the card, a reload and another file', () => {
    const h = setup();
    fireEvent.click(bodyOf(card(h, 1)));
    fireEvent.change(textarea(h)!, { target: { value: 'draft' } });

    h.rerender({ filteredAnnotations: [highlight], isFiltering: true });
    expect(textarea(h)).toBeNull();
    h.rerender({ filteredAnnotations: [highlight, ink, region], isFiltering: false });
    expect(textarea(h)!.value).toBe('draft');

    h.rerender({ annotations: [highlight, { ...ink }, region], filteredAnnotations: [highlight, { ...ink }, region] });
    expect(textarea(h)!.value).toBe('draft');

    const other = mark('o', { filePath: '/g.png' });
    h.rerender({ annotations: [other], filteredAnnotations: [other] });
    expect(textarea(h)).toBeNull();
    h.rerender({ annotations: [highlight, ink], filteredAnnotations: [highlight, ink] });
    expect(textarea(h)!.value).toBe('draft');
    expect(card(h, 1).querySelector('.note-edit')).not.toBeNull();
  });
});

describe('keyboard', () => {
  const key = (target: Element, k: string, more: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...more });
    act(() => void target.dispatchEvent(event));
    return event;
  };

  it.each(['Enter', ' '])('%j on a card selects its mark; on its delete button or a link it does not', (k) => {
    const h = setup();
    expect(card(h, 0).tabIndex).toBe(0);
    expect(key(card(h, 0), k).defaultPrevented).toBe(true);
    expect(h.props.onSelect).toHaveBeenCalledWith(highlight);
    key(card(h, 0).querySelector('button.delete')!, k);
    key(card(h, 0).querySelector('a')!, k);
    key(card(h, 0), k, { ctrlKey: true });
    expect(h.props.onSelect).toHaveBeenCalledTimes(1);
    expect(card(h, 0).getAttribute('aria-label')).toBe('Highlight, page 3');
  });

  it.each<[string, number, string]>([
    ['the note body', 1, 'Enter'],
    ['the prompt', 2, ' '],
  ])('%s opens the editor on a key, focused on the named field, without selecting', (_name, index, k) => {
    const h = setup();
    const body = bodyOf(card(h, index));
    expect([body.tabIndex, body.getAttribute('role')]).toEqual([0, 'button']);
    key(body, k);
    expect(document.activeElement).toBe(textarea(h));
    expect(textarea(h)!.getAttribute('aria-label')).toBe('Note');
    expect(h.props.onSelect).not.toHaveBeenCalled();
  });

  it.each<[string, (h: Harness) => void]>([
    ['Ctrl+Enter', (h) => fireEvent.keyDown(textarea(h)!, { key: 'Enter', ctrlKey: true })],
    ['Save', (h) => fireEvent.click(buttonIn(card(h, 1), 'Save'))],
    ['Escape', (h) => fireEvent.keyDown(textarea(h)!, { key: 'Escape' })],
    ['Cancel', (h) => fireEvent.click(buttonIn(card(h, 1), 'Cancel'))],
  ])('gives the focus back to the card after %s', async (_name, close) => {
    const h = setup();
    key(bodyOf(card(h, 1)), 'Enter');
    await act(async () => close(h));
    expect(textarea(h)).toBeNull();
    expect(document.activeElement).toBe(card(h, 1));
  });

  it('leaves the focus where the user took it while a save was under way', async () => {
    const h = setup();
    let answer!: () => void;
    h.onUpdate.mockImplementationOnce(() => new Promise<void>((resolve) => (answer = resolve)));
    const elsewhere = document.body.appendChild(document.createElement('input'));
    try {
      key(bodyOf(card(h, 1)), 'Enter');
      fireEvent.keyDown(textarea(h)!, { key: 'Enter', ctrlKey: true });
      elsewhere.focus();
      await act(async () => answer());
      expect(textarea(h)).toBeNull();
      expect(document.activeElement).toBe(elsewhere);
    } finally {
      elsewhere.remove();
    }
  });
});

describe('scrolling into view', () => {
  it('scrolls the hovered card, else the active one, smoothly and by the least movement', () => {
    const h = setup();
    expect(scrolled).toEqual([]);
    h.rerender({ activeId: 'r' });
    h.rerender({ hoveredId: 'd' });
    h.rerender({ hoveredId: null });
    expect(scrolled).toEqual([
      { id: '· p.7', options: { behavior: 'smooth', block: 'nearest' } },
      { id: '· p.4', options: { behavior: 'smooth', block: 'nearest' } },
      { id: '· p.7', options: { behavior: 'smooth', block: 'nearest' } },
    ]);
  });

  it('scrolls nothing for a mark the search hides or that has no card, nor on other changes', () => {
    const h = setup({ filteredAnnotations: [highlight], isFiltering: true });
    h.rerender({ activeId: 'd' });
    h.rerender({ hoveredId: 'gone' });
    h.rerender({ hoveredId: null, activeId: null });
    h.rerender({ annotations: [highlight, ink], filteredAnnotations: [highlight, ink] });
    expect(scrolled).toEqual([]);
  });

  it('finds a card that came back after the search hid it', () => {
    const h = setup({ filteredAnnotations: [highlight], isFiltering: true });
    h.rerender({ isFiltering: false });
    h.rerender({ activeId: 'd' });
    expect(scrolled.map((s) => s.id)).toEqual(['· p.4']);
  });
});

describe('a long list', () => {
  const many = Array.from({ length: 2000 }, (_, i) => mark(`m${i}`, { page: i + 1, note: i % 2 ? `note ${i}` : '' }));
  const pageOf = (c: HTMLElement) => c.querySelector('.note-card-meta span:nth-child(3)')!.textContent;
  const list = (h: Harness) => h.pane.querySelector('.notes-list') as HTMLElement;

  function scrollTo(h: Harness, top: number) {
    Object.defineProperty(list(h), 'scrollTop', { value: top, configurable: true });
    fireEvent.scroll(list(h));
  }

  it('puts only the cards near the view in the page, and keeps the space of the others', () => {
    const h = setup({ annotations: many, filteredAnnotations: many });
    expect(count(h)).toBe('2000');
    const shown = cards(h);
    expect(shown.length).toBeLessThan(100);
    expect(pageOf(shown[0])).toBe('· p.1');
    expect(Number.parseFloat(shown.at(-1)!.style.marginBottom)).toBeGreaterThan(100000);

    scrollTo(h, 60000);
    const later = cards(h);
    expect(later.length).toBeLessThan(100);
    const first = Number(pageOf(later[0]).slice(4));
    expect(first).toBeGreaterThan(500);
    expect(Number.parseFloat(later[0].style.marginTop)).toBeGreaterThan(50000);
  });

  it('starts the window where a short list was scrolled when it grows long', () => {
    const few = many.slice(0, 30);
    const h = setup({ annotations: many, filteredAnnotations: few, isFiltering: true });
    expect(cards(h)).toHaveLength(30);
    scrollTo(h, 40000);
    h.rerender({ isFiltering: false });
    expect(Number(pageOf(card(h, 0)).slice(4))).toBeGreaterThan(300);
  });

  it('keeps the edited card with its text and the card to scroll to in the page wherever the list is scrolled', () => {
    const h = setup({ annotations: many, filteredAnnotations: many });
    fireEvent.click(bodyOf(card(h, 1)));
    fireEvent.change(textarea(h)!, { target: { value: 'draft far away' } });
    scrollTo(h, 120000);
    expect(textarea(h)!.value).toBe('draft far away');
    expect(pageOf(card(h, 0))).toBe('· p.2');

    h.rerender({ activeId: 'm1990' });
    expect(scrolled.at(-1)!.id).toBe('· p.1991');
    scrollTo(h, 0);
    expect(cards(h).some((c) => pageOf(c) === '· p.1991')).toBe(true);
  });
});
