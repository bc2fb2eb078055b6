export * from './PdfViewer';
export * from './ImageViewer';
