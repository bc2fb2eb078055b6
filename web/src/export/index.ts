import type { Annotation } from '../store';

// Stand-ins until the exports are built.

export async function exportAnnotatedPdf(_data: Uint8Array, _annotations: Annotation[], _fileName: string): Promise<void> {
  throw new Error('the annotated PDF export is not built yet');
}

export async function exportNotesMarkdown(_annotations: Annotation[], _fileName: string): Promise<void> {
  throw new Error('the Markdown notes export is not built yet');
}
