export * from './pdf/PdfViewer';
export * from './image/ImageViewer';
export * from './ink/PaintCanvas';
