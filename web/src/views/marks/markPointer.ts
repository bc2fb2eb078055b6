import type { Tool } from '../../store';

/** The view a mark is shown in: the PDF view's pages or the image view's one frame. */
export type MarkView = 'pdf' | 'image';
/** The layer a mark is drawn on. */
export type MarkLayer = 'highlight' | 'region' | 'ink';

/**
 * What a mark's box does with the pointer. 'delete' and 'select': it takes the pointer
 * (hovering emphasises the mark and shows its title) and a click deletes or selects the
 * mark. 'none': presses go through it to what lies beneath (the text layer, the frame).
 */
export type MarkPointer = 'delete' | 'select' | 'none';

/**
 * Which marks take the pointer under each tool, the one place both views ask:
 * - erase: every mark, and a click deletes it;
 * - highlight: only ink strokes, and a click selects the stroke (the words beneath a
 *   highlight or a region stay within reach of the text layer);
 * - region: every press on the frame starts a region drag (a press on a mark reaches the
 *   frame too); ink strokes, and the image view's regions, still take hover for their
 *   emphasis and title, and a click without a drag selects them;
 * - draw: the ink layer captures the pointer, over every mark.
 * Highlights and regions are otherwise selected from the notes pane.
 */
export function markPointer(tool: Tool, view: MarkView, layer: MarkLayer): MarkPointer {
  switch (tool) {
    case 'erase':
      return 'delete';
    case 'highlight':
      return layer === 'ink' ? 'select' : 'none';
    case 'region':
      return layer === 'ink' || (layer === 'region' && view === 'image') ? 'select' : 'none';
    case 'draw':
      return 'none';
  }
}

/** The ink layer captures new strokes: the draw tool. */
export const inkCaptures = (tool: Tool): boolean => tool === 'draw';
