export function App() {
  return (
    <div className="app">
      <header className="toolbar">
        <span className="toolbar-title">Tazu</span>
      </header>
      <div className="workspace" />
    </div>
  );
}
