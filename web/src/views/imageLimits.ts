/**
 * The largest picture the views decode from a file, in pixels: 8192 x 8192 (a 600 dpi scan
 * of an A3 page fits). Its RGBA copy is 256 MiB; beyond it a single file could take the
 * web view's memory with a few hundred kilobytes of well-compressed data.
 */
export const MAX_IMAGE_PIXELS = 8192 * 8192;
