import type { Annotation, Tool } from '../store';

export interface PdfViewerProps {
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
  jumpToPage?: number;
  jumpKey?: number;
}

// Stand-in until the PDF view is built: names the file and counts its marks.
export function PdfViewer({ fileName, annotations }: PdfViewerProps) {
  return (
    <div className="pdf-viewer">
      {fileName} · {annotations.length} marks
    </div>
  );
}
