/**
 * The most of a note a card shows, and of a highlight's words (of which three lines show):
 * the editor still holds the whole note, but a card lays out, and looks for links in, no more.
 */
export const CARD_NOTE_CHARS = 10_000;
export const CARD_QUOTE_CHARS = 1_000;

/** A run of a note's text, or a web address found in it. */
export type NotePiece = string | NoteLink;

export interface NoteLink {
  href: string;
  label: string;
}

// A web address runs from its scheme to the next white space or "<". Only the
// lower-case schemes count, and trailing punctuation stays part of the address.
const LINK = /(https?:\/\/[^\s<]+)/g;

/** Splits a note into its text runs and the web addresses between them, in order; no piece is empty. */
export function splitLinks(note: string): NotePiece[] {
  const pieces: NotePiece[] = [];
  let from = 0;
  for (const match of note.matchAll(LINK)) {
    const at = match.index;
    if (at > from) pieces.push(note.slice(from, at));
    pieces.push({ href: match[0], label: match[0] });
    from = at + match[0].length;
  }
  if (from < note.length) pieces.push(note.slice(from));
  return pieces;
}
