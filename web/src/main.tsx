import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/app.css';
import { App } from './root/App';
import { installFailureReporter } from './root/failures';
import { installPageShadow } from './views/pageShadow';

installFailureReporter();
installPageShadow();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
