import type { Annotation } from './model';

// Stand-in until the annotation store lands: every operation fails.

export async function saveAnnotation(_annotation: Annotation): Promise<void> {
  throw new Error('store not available');
}

export async function listAnnotations(_filePath: string): Promise<Annotation[]> {
  throw new Error('store not available');
}

export async function deleteAnnotation(_id: string): Promise<void> {
  throw new Error('store not available');
}
