import { useCallback, useRef, useState } from 'react';
import { detach } from './failures';

export type ExportKind = 'pdf' | 'notes';

const NONE: ReadonlySet<ExportKind> = new Set();

/**
 * The exports under way, at most one of each kind. An export of a large document
 * takes seconds before its save dialog opens; a second press meanwhile would build
 * a second copy and open a second dialog, so a press on a kind that runs is ignored.
 * The other kind stays free. A run's failure goes to the console like every other.
 */
export function useExportRuns(): {
  running: ReadonlySet<ExportKind>;
  run: (kind: ExportKind, start: () => Promise<void>) => void;
} {
  const [running, setRunning] = useState(NONE);
  // The runs as they are at this moment: two presses in one frame see the first run.
  const now = useRef(new Set<ExportKind>());
  const run = useCallback((kind: ExportKind, start: () => Promise<void>) => {
    const runs = now.current;
    if (runs.has(kind)) return;
    runs.add(kind);
    setRunning(new Set(runs));
    detach(
      (async () => {
        try {
          await start();
        } finally {
          runs.delete(kind);
          setRunning(new Set(runs));
        }
      })(),
    );
  }, []);
  return { running, run };
}
