import type { Annotation } from '../store';

/** A search is active when the query holds more than white space. */
export function isSearchActive(query: string): boolean {
  return query.trim() !== '';
}

/**
 * The marks whose note or selected text contains the query, ignoring case.
 * The query is not trimmed: a leading or trailing space must be matched too.
 */
export function filterAnnotations(annotations: Annotation[], query: string): Annotation[] {
  if (!isSearchActive(query)) return annotations;
  const needle = query.toLowerCase();
  return annotations.filter(
    (a) =>
      a.note.toLowerCase().includes(needle) ||
      (a.selectedText !== undefined && a.selectedText !== null && a.selectedText.toLowerCase().includes(needle)),
  );
}
