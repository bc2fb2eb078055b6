import type { Annotation } from '../store';

export interface NotesPanelProps {
  annotations: Annotation[];
  filteredAnnotations: Annotation[];
  isFiltering: boolean;
  hoveredId: string | null;
  activeId: string | null;
  onHover: (id: string | null) => void;
  onSelect: (annotation: Annotation) => void;
  onDelete: (annotation: Annotation) => void;
  onUpdate: (annotation: Annotation) => Promise<void>;
}

// Stand-in until the notes pane is built: counts the marks.
export function NotesPanel({ annotations }: NotesPanelProps) {
  return <aside className="notes-pane">{annotations.length} marks</aside>;
}
