export { annotatedPdfName, buildAnnotatedPdf, exportAnnotatedPdf, hexToRgb, type Rgb } from './annotatedPdf';
export { exportNotesMarkdown, notesFileName, notesMarkdown } from './notesMarkdown';
export type { Tell } from './report';
