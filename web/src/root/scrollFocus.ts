/**
 * The scroll keys (PageDown, PageUp, Space, the arrows, Home, End) are the web view's:
 * they scroll the element that has the keyboard's focus, or the one it lies in. The
 * document's scrolling area is not the page's own scroller, so it must hold the focus
 * for them to act: it takes it when a file opens and on every press in the document.
 * A pointer press on a button of the toolbar or the view bar does the button's work
 * without leaving the keyboard on it (Space would press it again): the focus goes to the
 * document instead. Tab, then Enter or Space, still reaches and presses every button.
 */

/** The open document's scrolling area, in either view. */
const SCROLL_AREA = '.viewer-pane .viewer-canvas';
/** Buttons that a pointer press does not focus. */
const BAR_BUTTONS = '.toolbar button, .viewer-controls button';

/** Gives the document's scrolling area the focus, without scrolling it; answers whether there is one. */
export function focusScrollArea(doc: Document = document): boolean {
  const area = doc.querySelector<HTMLElement>(SCROLL_AREA);
  if (!area) return false;
  // Focusable by the pointer and by the program, not a stop of the Tab key.
  if (!area.hasAttribute('tabindex')) area.tabIndex = -1;
  if (doc.activeElement !== area) area.focus({ preventScroll: true });
  return true;
}

/** Listens for the presses that move the focus to the document; answers the way to stop. */
export function installScrollFocus(doc: Document = document): () => void {
  // A press in the document: the marking gestures stop the mouse events that would
  // focus it, so the press itself moves the focus.
  const onPointerDown = (event: PointerEvent) => {
    const target = event.target;
    if (target instanceof Element && target.closest(SCROLL_AREA)) focusScrollArea(doc);
  };
  // A press on a bar button: the mouse press's default action is what focuses a button.
  const onMouseDown = (event: MouseEvent) => {
    const target = event.target;
    if (!(target instanceof Element) || !target.closest(BAR_BUTTONS)) return;
    event.preventDefault();
    if (!focusScrollArea(doc)) {
      const focused = doc.activeElement;
      if (focused instanceof HTMLElement && focused.closest(BAR_BUTTONS)) focused.blur();
    }
  };
  doc.addEventListener('pointerdown', onPointerDown, true);
  doc.addEventListener('mousedown', onMouseDown, true);
  return () => {
    doc.removeEventListener('pointerdown', onPointerDown, true);
    doc.removeEventListener('mousedown', onMouseDown, true);
  };
}
