export interface WelcomeProps {
  onOpen: () => void;
}

export function Welcome({ onOpen }: WelcomeProps) {
  return (
    <div className="viewer-empty">
      <div className="welcome">
        <h1 className="welcome-mark">Tazu</h1>
        <p className="welcome-meta">PDF · Image · Highlight · Draw · Region</p>
        <button type="button" className="btn" onClick={() => onOpen()}>
          Open a file
        </button>
        <p className="welcome-hint">⌘O · drag &amp; drop</p>
      </div>
    </div>
  );
}
