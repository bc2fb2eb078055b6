type Values = number[] | { count: number; at: number };
export function tiffFile(
  entries: [number, 'byte' | 'short' | 'long', Values][],
  options?: { next?: number; data?: Uint8Array; dataOffset?: number },
): Uint8Array;
export function gradientTiff(width: number, height: number): Uint8Array;
export function hostileTiffs(): Record<'loop.tif' | 'counts.tif' | 'huge.tif', Uint8Array>;
