import { defineConfig } from 'vitest/config';

// Benchmarks: files that measure and print figures. They assert nothing about time
// and are not part of the test run.
export default defineConfig({
  test: {
    include: ['web/src/**/*.perf.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
