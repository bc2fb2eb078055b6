// The release program's start-up failures, and that it offers no automation.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import { freePort } from './support/harness.mjs';

const top = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const release = path.join(top, 'build', 'src', 'app', 'tazu');

function folders() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tazu-start-'));
  const env = { ...process.env, GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1' };
  for (const [name, variable] of [['home', 'HOME'], ['data', 'XDG_DATA_HOME'], ['config', 'XDG_CONFIG_HOME'], ['cache', 'XDG_CACHE_HOME']]) {
    env[variable] = path.join(root, name);
    fs.mkdirSync(env[variable]);
  }
  return { root, env };
}

function run(env) {
  return spawnSync(release, [], { env, encoding: 'utf8', timeout: 20000 });
}

test('without a display the program ends with status 101 and says running failed', () => {
  const { root, env } = folders();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const result = run(env);
  fs.rmSync(root, { recursive: true, force: true });
  assert.equal(result.status, 101);
  assert.match(result.stderr, /^thread 'main' failed: error while running the application: /m);
});

test('a window that cannot be made ends the program with "Failed to setup app: "', () => {
  const { root, env } = folders();
  // The web view's data folder cannot be made where a file stands.
  fs.writeFileSync(path.join(env.XDG_DATA_HOME, 'com.tazu.app'), 'not a folder');
  const result = run(env);
  fs.rmSync(root, { recursive: true, force: true });
  assert.equal(result.status, 101);
  assert.match(result.stderr, /^thread 'main' failed: Failed to setup app: could not create the web view data folder /m);
});

test('the release program refuses WebDriver automation', async () => {
  const { root, env } = folders();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore', detached: true });
  try {
    await new Promise((done) => setTimeout(done, 500));
    const session = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'Tazu', 'webkitgtk:browserOptions': { binary: release, args: [] } })
      .build();
    const outcome = await Promise.race([
      session.then(
        async (created) => {
          await created.quit().catch(() => {});
          return 'session';
        },
        () => 'refused',
      ),
      new Promise((done) => setTimeout(() => done('refused'), 8000)),
    ]);
    assert.equal(outcome, 'refused');
  } finally {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    fs.rmSync(root, { recursive: true, force: true });
  }
});
