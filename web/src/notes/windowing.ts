import { clippedText, type Annotation } from '../store';
import { CARD_NOTE_CHARS } from './links';

/**
 * Long lists are windowed: only the cards near the visible part of the list, and the
 * cards that must exist (the edited one, the one to scroll to), are in the page; the
 * space of the others is kept as margins, so the list scrolls as if all were there.
 * Shorter lists keep every card in the page.
 */
export const WINDOW_ABOVE = 40;

/** How far beyond the visible part of the list cards are kept, in CSS pixels. */
export const OVERSCAN = 600;

/** One card in the page: its index in the shown list and the space of the skipped cards above it. */
export interface CardSlot {
  index: number;
  before: number;
}

export interface WindowPlan {
  slots: CardSlot[];
  /** The space of the skipped cards below the last card in the page. */
  after: number;
}

/**
 * Which cards to put in the page: those that overlap [top, bottom) (offsets from the first
 * card's top, by the cards' heights) and those listed in `keep`, in list order.
 */
export function planWindow(heights: readonly number[], top: number, bottom: number, keep: readonly number[]): WindowPlan {
  const wanted = new Set(keep.filter((i) => i >= 0 && i < heights.length));
  const slots: CardSlot[] = [];
  let y = 0;
  let skipped = 0;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i];
    if ((y + h > top && y < bottom) || wanted.has(i)) {
      slots.push({ index: i, before: skipped });
      skipped = 0;
    } else {
      skipped += h;
    }
    y += h;
  }
  return { slots, after: skipped };
}

/** Forgets the measured heights of cards whose marks are no longer listed. */
export function forgetUnlisted(heights: Map<string, number>, listed: readonly Annotation[]): void {
  if (heights.size === 0) return;
  const ids = new Set(listed.map((annotation) => annotation.id));
  for (const id of heights.keys()) if (!ids.has(id)) heights.delete(id);
}

// Sizes of the card's parts as the style sheet sets them, in CSS pixels.
const CARD_FRAME = 16 + 16 + 1 + 16 + 8; // padding, border, meta row and its margin
const QUOTE_LINE = 14 * 1.55;
const BODY_LINE = 15 * 1.6;
const CHARS_PER_LINE = 38;

/** A card's height before it has been measured, from the length of its texts. */
export function estimateHeight(annotation: Annotation): number {
  let height = CARD_FRAME;
  if (annotation.selectedText) {
    height += Math.min(3, Math.ceil(annotation.selectedText.length / CHARS_PER_LINE)) * QUOTE_LINE + 8;
  }
  if (annotation.note === '') return height + BODY_LINE;
  for (const line of clippedText(annotation.note, CARD_NOTE_CHARS).split('\n')) {
    height += Math.max(1, Math.ceil(line.length / CHARS_PER_LINE)) * BODY_LINE;
  }
  return height;
}
