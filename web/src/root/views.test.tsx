import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AboutModal } from './AboutModal';
import { Welcome } from './Welcome';

describe('Welcome', () => {
  it('names the product, the kinds and the shortcut, and opens a file', () => {
    const onOpen = vi.fn();
    const { container } = render(<Welcome onOpen={onOpen} />);
    const welcome = container.querySelector('.viewer-empty > .welcome')!;
    expect([...welcome.children].map((el) => [el.tagName, el.className, el.textContent])).toEqual([
      ['H1', 'welcome-mark', 'Tazu'],
      ['P', 'welcome-meta', 'PDF · Image · Highlight · Draw · Region'],
      ['BUTTON', 'btn', 'Open a file'],
      ['P', 'welcome-hint', '⌘O · drag & drop'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Open a file' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });
});

describe('AboutModal', () => {
  it('shows its fixed texts', () => {
    const { container } = render(<AboutModal onClose={() => {}} />);
    const modal = container.querySelector('.modal-overlay > .modal')!;
    const parts = [...modal.children].map((el) => [el.tagName, el.className, el.textContent]);
    expect(parts.slice(0, 3)).toEqual([
      ['H2', '', 'Tazu'],
      ['P', 'meta', 'v0.1.0 · Distractionless'],
      [
        'P',
        'body',
        'PDF and image annotation. Highlight text, paint freehand, mark regions, and write side notes that find their way back to your markings.',
      ],
    ]);
    expect(parts[3][1]).toBe('credit');
    expect(parts[3][2]).toMatch(/^Dedicated to \S.*\.$/);
    expect(parts[4]).toEqual(['BUTTON', 'btn', 'Close']);
    expect((modal.children[4] as HTMLElement).style.marginTop).toBe('8px');
  });

  it.each([
    ['the backdrop', '.modal-overlay', 1],
    ['Close', 'button', 1],
    ['the dialog', '.modal', 0],
    ['the title', 'h2', 0],
    ['the text', '.body', 0],
  ])('a click on %s closes it %d times', (_name, selector, calls) => {
    const onClose = vi.fn();
    const { container } = render(<AboutModal onClose={onClose} />);
    fireEvent.click(container.querySelector(selector)!);
    expect(onClose).toHaveBeenCalledTimes(calls);
  });
});
