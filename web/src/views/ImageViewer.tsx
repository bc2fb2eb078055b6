import type { Annotation, Tool } from '../store';

export interface ImageViewerProps {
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

// Stand-in until the image view is built: names the file and counts its marks.
export function ImageViewer({ fileName, annotations }: ImageViewerProps) {
  return (
    <div className="image-viewer">
      {fileName} · {annotations.length} marks
    </div>
  );
}
