export interface AboutModalProps {
  onClose: () => void;
}

const ABOUT_TEXT =
  'PDF and image annotation. Highlight text, paint freehand, mark regions, and write side notes that find their way back to your markings.';

export function AboutModal({ onClose }: AboutModalProps) {
  return (
    <div className="modal-overlay" onClick={() => onClose()}>
      <div className="modal" onClick={(event) => event.stopPropagation()}>
        <h2>Tazu</h2>
        <p className="meta">v0.1.0 · Distractionless</p>
        <p className="body">{ABOUT_TEXT}</p>
        <p className="credit">Dedicated to Hana Mori.</p>
        <button type="button" className="btn" style={{ marginTop: 8 }} onClick={() => onClose()}>
          Close
        </button>
      </div>
    </div>
  );
}
