import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/app.css';
import { App } from './root/App';
import { installFailureReporter } from './root/failures';
import { installScrollFocus } from './root/scrollFocus';

installFailureReporter();
installScrollFocus();

// A part of the window that fails to draw is caught by its boundary, which reports the
// failure itself; React's own report of it would be a second line for the same failure.
createRoot(document.getElementById('root')!, { onCaughtError: () => {} }).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
