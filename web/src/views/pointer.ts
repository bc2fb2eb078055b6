/**
 * Captures the pointer on an element for a gesture. A pointer that is already gone
 * (lifted, or cancelled by the system) cannot be captured and the engine throws; the
 * gesture then goes on without the capture instead of stopping half-started.
 */
export function capturePointer(element: Element, pointerId: number): void {
  try {
    element.setPointerCapture(pointerId);
  } catch {
    // nothing to capture: moves outside the element are simply not seen
  }
}

/** Releases the pointer at the end of a gesture, if the element still holds it. */
export function releasePointer(element: Element, pointerId: number): void {
  if (element.hasPointerCapture?.(pointerId)) element.releasePointerCapture(pointerId);
}
