export * from './PdfViewer';
export * from './ImageViewer';
export * from './PaintCanvas';
