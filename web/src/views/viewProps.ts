import type { Annotation, Tool } from '../store';

/** What the root gives either document view: the open file, its marks and the drawing settings. */
export interface DocumentViewProps {
  fileData: Uint8Array;
  fileName: string;
  filePath: string;
  annotations: Annotation[];
  onCreate: (annotation: Annotation) => Promise<void>;
  onDelete: (annotation: Annotation) => void;
  onAnnotationClick: (annotation: Annotation) => void;
  onHoverAnnotation: (id: string | null) => void;
  hoveredAnnotationId: string | null;
  activeAnnotationId: string | null;
  selectedColor: string;
  brushWidth: number;
  opacity: number;
  tool: Tool;
}
