import { afterEach, describe, expect, it, vi } from 'vitest';
import { showMessageDialog } from '../bridge';
import { tell } from './tell';

vi.mock('../bridge', () => ({ showMessageDialog: vi.fn() }));

afterEach(() => vi.restoreAllMocks());

describe('tell', () => {
  it('waits for the dialog to close', async () => {
    let close = () => {};
    vi.mocked(showMessageDialog).mockImplementationOnce(() => new Promise<void>((resolve) => (close = resolve)));
    let closed = false;
    const told = tell('Marks cannot be kept: locked.', { title: 'Marks cannot be kept', kind: 'error' }).then(() => (closed = true));
    await Promise.resolve();
    expect(closed).toBe(false);
    expect(showMessageDialog).toHaveBeenCalledWith('Marks cannot be kept: locked.', { title: 'Marks cannot be kept', kind: 'error' });
    close();
    await told;
    expect(closed).toBe(true);
  });

  it('sends a dialog that cannot be shown to the console, not to the caller', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.mocked(showMessageDialog).mockRejectedValueOnce(new Error('no window'));
    await expect(tell('x', { title: 't', kind: 'warning' })).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toBe('[tazu] no window');
  });
});
