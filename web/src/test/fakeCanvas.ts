import { vi } from 'vitest';
import type { InkContext } from '../views/ink/ink';

/** A 2D context that writes down what is drawn, rounded so that tables stay readable. */
export class RecordingContext implements InkContext {
  calls: string[] = [];
  strokeStyle: string | CanvasGradient | CanvasPattern = '#000';
  lineWidth = 1;
  globalAlpha = 1;
  lineCap: CanvasLineCap = 'butt';
  lineJoin: CanvasLineJoin = 'miter';

  private log(name: string, ...args: unknown[]) {
    const shown = args.map((a) => (typeof a === 'number' ? String(Math.round(a * 1000) / 1000) : String(a)));
    this.calls.push(`${name}(${shown.join(',')})`);
  }

  beginPath() {
    this.log('beginPath');
  }
  moveTo(x: number, y: number) {
    this.log('moveTo', x, y);
  }
  lineTo(x: number, y: number) {
    this.log('lineTo', x, y);
  }
  quadraticCurveTo(cx: number, cy: number, x: number, y: number) {
    this.log('quad', cx, cy, x, y);
  }
  stroke() {
    this.calls.push(`stroke ${String(this.strokeStyle)} w=${Math.round(this.lineWidth * 1000) / 1000} a=${Math.round(this.globalAlpha * 1000) / 1000}`);
  }
  clearRect(x: number, y: number, w: number, h: number) {
    this.log('clearRect', x, y, w, h);
  }
  drawImage(source: unknown, ..._args: unknown[]) {
    // As the engine does: a canvas without pixels cannot be drawn from.
    const { width, height } = source as { width?: number; height?: number };
    if (width === 0 || height === 0) throw new DOMException('The source has no pixels', 'InvalidStateError');
    this.log('drawImage');
  }
  setTransform(...args: unknown[]) {
    this.log('setTransform', ...(args as number[]));
  }
}

/** Gives every canvas of the page a recording context; answers the context of a canvas. */
export function recordCanvases(): (canvas: HTMLCanvasElement) => RecordingContext {
  const contexts = new WeakMap<HTMLCanvasElement, RecordingContext>();
  const get = (canvas: HTMLCanvasElement) => {
    let ctx = contexts.get(canvas);
    if (!ctx) {
      ctx = new RecordingContext();
      contexts.set(canvas, ctx);
    }
    return ctx;
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return get(this) as unknown as CanvasRenderingContext2D;
  } as unknown as HTMLCanvasElement['getContext']);
  return get;
}

/** Places every element of the page at the given box, as the layout would. */
export function placeElements(box: { left: number; top: number; width: number; height: number }): void {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(
    DOMRect.fromRect({ x: box.left, y: box.top, width: box.width, height: box.height }),
  );
}
