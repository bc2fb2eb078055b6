/**
 * The presses of one double- or triple-click make one mark. The web view reports each
 * press of such a click as a press of its own, so a double-click on a word would store
 * the word twice and a triple-click three times. A press continues the gesture of the
 * press before it when it is a further press of the same multiple click, with the same
 * tool, on the same page; separate presses on the same word still make separate marks.
 * The web view counts the presses of a multiple click with the system's own time and
 * distance; where it does not count them, a press soon after the one before, on the
 * same spot, counts as a further press.
 */

export interface Press {
  /** When the button went down, in milliseconds (the event's time stamp). */
  readonly time: number;
  /** Where, in the window's CSS pixels. */
  readonly x: number;
  readonly y: number;
  readonly tool: string;
  /** The page (or other surface) pressed on: a press on another page is a new gesture. */
  readonly surface: number;
  /** The web view's count of this press in a multiple click (the event's detail): 1, 2, 3...; 0 where it does not count. */
  readonly clicks: number;
}

/** The longest pause between the presses of one multiple click (GTK's default double-click time is 400 ms, Windows' 500 ms). */
export const MULTI_CLICK_MS = 500;
/** How far the pointer may move between them, in CSS pixels. */
export const MULTI_CLICK_SLOP = 5;

/** Whether `press` is a further press of the double- or triple-click that `previous` began or continued. */
export function continuesGesture(previous: Press | null, press: Press): boolean {
  if (previous === null || press.tool !== previous.tool || press.surface !== previous.surface) return false;
  if (press.clicks > 0) return press.clicks > 1;
  const pause = press.time - previous.time;
  return (
    pause >= 0 &&
    pause <= MULTI_CLICK_MS &&
    Math.abs(press.x - previous.x) <= MULTI_CLICK_SLOP &&
    Math.abs(press.y - previous.y) <= MULTI_CLICK_SLOP
  );
}
