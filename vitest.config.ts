import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { configDefaults, defineConfig } from 'vitest/config';

// The *.harness.test.ts files drive the host's real bridges through the harness that
// `./tazu.sh build` makes (web/src/test/bridgeHarness.ts). Before the host is built they
// are left out with a line saying so, and every other test runs.
const harness = process.env.TAZU_BRIDGE_HARNESS ?? resolve(import.meta.dirname, 'build/tests/tazu-bridge-harness');
const harnessBuilt = existsSync(harness);
if (!harnessBuilt) {
  console.log(`Skipping the *.harness.test.ts files: the bridge harness is not built (no ${harness}); ./tazu.sh build makes it.`);
}

export default defineConfig({
  test: {
    include: ['web/{src,bundle}/**/*.test.{ts,tsx}'],
    exclude: harnessBuilt ? configDefaults.exclude : [...configDefaults.exclude, 'web/src/**/*.harness.test.ts'],
    environment: 'jsdom',
    setupFiles: ['web/src/test/setup.ts'],
    restoreMocks: true,
  },
});
