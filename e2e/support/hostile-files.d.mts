export function pdfWithStreams(objects: (string | { dict: string; stream: Uint8Array })[]): Buffer;
export function imageBombPdf(side?: number): Promise<Buffer>;
export function spacesPdf(spaces?: number): Promise<Buffer>;
