import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

/** The median of the finite numbers among `values` (the mean of the middle two for an even count); null when there are none. */
export function median(values) {
  const sorted = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * Without a display, runs the script at `scriptUrl` again under a virtual one (xvfb-run) with
 * the same arguments, and ends with its status; with one, returns.
 */
export function ensureDisplay(scriptUrl) {
  if (process.env.DISPLAY) return;
  const result = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, fileURLToPath(scriptUrl), ...process.argv.slice(2)],
    { stdio: 'inherit' },
  );
  process.exit(result.status ?? 1);
}
