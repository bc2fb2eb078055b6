/** Column style of the document views: their control bar over their scrolling area. */
const COLUMN = { display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 } as const;

/**
 * What the viewer pane shows while a chosen document is read, where the welcome view would
 * stand: the document views' column as the PDF view shows it while it loads, the file's
 * name and "Loading…" over an empty scrolling area. A large file takes seconds to reach the
 * page, and the welcome view would sit there as if nothing had been chosen.
 */
export function Reading({ fileName }: { fileName: string }) {
  return (
    <div style={COLUMN}>
      <div className="viewer-controls">
        <span className="file-name">{fileName}</span>
        <span style={{ flex: 1 }} />
        <span className="label">Loading…</span>
      </div>
      <div className="viewer-canvas" />
    </div>
  );
}
