import { Component, type ReactNode } from 'react';
import { warnFailure } from './failures';

export const VIEW_FAILED_TEXT = 'This file could not be shown.';
export const NOTES_FAILED_TEXT = 'The notes could not be shown.';

interface ViewBoundaryProps {
  /** Shown in place of the children once one of them has failed. */
  fallback: ReactNode;
  /** A new value gives the children another chance (another file was opened). */
  resetKey: unknown;
  children: ReactNode;
}

interface ViewBoundaryState {
  failed: boolean;
  resetKey: unknown;
}

/**
 * Keeps a failure while drawing one part of the window inside that part: the part says
 * it could not be shown, the failure goes to the console once, and the rest of the
 * window (toolbar, Open, the other pane) goes on working. Without it React would
 * take the whole window down with the one part.
 */
export class ViewBoundary extends Component<ViewBoundaryProps, ViewBoundaryState> {
  override state: ViewBoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<ViewBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ViewBoundaryProps, state: ViewBoundaryState): Partial<ViewBoundaryState> | null {
    return props.resetKey === state.resetKey ? null : { failed: false, resetKey: props.resetKey };
  }

  override componentDidCatch(error: unknown): void {
    warnFailure(error);
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
