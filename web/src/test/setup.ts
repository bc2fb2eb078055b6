import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

// Tests in the node environment (those that run the bridge harness) have no DOM.
afterEach(() => {
  if (typeof document !== 'undefined') cleanup();
  if (typeof localStorage !== 'undefined') localStorage.clear();
});
