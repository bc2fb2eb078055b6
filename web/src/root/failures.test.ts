import { describe, expect, it, vi } from 'vitest';
import { detach, installFailureReporter } from './failures';

describe('failure reporting', () => {
  it('reports a detached failure once as a [tazu] warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    detach(Promise.reject(new Error('Command plugin:fs|read_file not allowed by ACL')));
    await new Promise((r) => setTimeout(r, 0));
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('[tazu] Command plugin:fs|read_file not allowed by ACL');
  });

  it.each([
    ['an unhandled rejection', () => Object.assign(new Event('unhandledrejection', { cancelable: true }), { reason: 'busy' })],
    ['an uncaught error', () => new ErrorEvent('error', { cancelable: true, error: new Error('busy'), message: 'busy' })],
  ])('turns %s into one warning instead of the default report', (_name, make) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const target = new EventTarget() as Window;
    const uninstall = installFailureReporter(target);
    const event = make();
    target.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['[tazu] busy']);
    uninstall();
    target.dispatchEvent(make());
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
