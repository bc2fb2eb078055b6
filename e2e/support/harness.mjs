// End-to-end harness: starts the test build of Tazu (tazu-automation) through
// WebKitWebDriver with fresh temporary folders and gives the test a selenium driver.
// See e2e/README.md.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.dirname(here);
const top = path.dirname(e2e);
export const artifacts = path.join(e2e, 'artifacts');
const binary = process.env.TAZU_E2E_BUILD_BINARY ?? path.join(top, 'build', 'src', 'app', 'tazu-automation');
const launcher = path.join(here, 'launch.sh');

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// WebKit takes a screenshot at the web view's next presentation. Without GPU compositing
// (machines with no GPU, like the virtual display of the tests) a page with nothing to
// repaint presents nothing, and the screenshot waits for ever. While one is taken, a
// one-pixel mark in the bottom-left corner changes its shade every frame, so that frames come.
const PAINT_PUMP_START = `
  const mark = document.createElement('div');
  mark.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;z-index:2147483647;pointer-events:none';
  document.documentElement.append(mark);
  const until = performance.now() + 20000;
  let shade = 0;
  const step = () => {
    if (!mark.isConnected || performance.now() > until) return mark.remove();
    shade ^= 1;
    mark.style.background = shade ? 'rgba(128,128,128,0.02)' : 'rgba(128,128,128,0.03)';
    requestAnimationFrame(step);
  };
  step();
  window.__tazuPaintPump = mark;`;
const PAINT_PUMP_STOP = 'window.__tazuPaintPump?.remove(); window.__tazuPaintPump = undefined;';

/** A TCP port on the loopback address that nothing listens on. */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntil(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

/** Fresh home, data, configuration and cache folders, and the folder the test build exchanges files in. */
function makeFolders() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tazu-e2e-'));
  const folders = { root };
  for (const name of ['home', 'data', 'config', 'cache', 'exchange']) {
    folders[name] = path.join(root, name);
    fs.mkdirSync(folders[name]);
  }
  return folders;
}

function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

/** Sends one bridge call from the page, as the page's client does, and reports what came back. */
const invokeScript = `
  const [command, body, options, done] = arguments;
  const bridge = window.__TAZU_BRIDGE__;
  const raw = Array.isArray(body);
  const reply = fetch(bridge.endpoint + encodeURIComponent(command), {
    method: 'POST',
    headers: {
      'Content-Type': raw ? 'application/octet-stream' : 'application/json',
      'Tazu-Invoke-Key': options.key ?? bridge.invokeKey,
      'Tazu-Callback': '1',
      'Tazu-Error': '2',
      ...options.headers,
    },
    body: raw ? new Uint8Array(body) : JSON.stringify(body),
  }).then(async (response) => {
    const type = response.headers.get('Content-Type') ?? '';
    const data = type.startsWith('application/octet-stream')
      ? Array.from(new Uint8Array(await response.arrayBuffer()))
      : await response.text();
    return { answered: true, status: response.status, type, body: data };
  }, (error) => ({ answered: true, failed: String(error) }));
  const silence = new Promise((resolve) => setTimeout(() => resolve({ answered: false }), options.timeout));
  Promise.race([reply, silence]).then(done);
`;

export class TazuSession {
  constructor(folders, name) {
    this.folders = folders;
    this.name = name;
    this.driver = null;
    this.driverProcess = null;
    this.starts = 0;
  }

  get exitStatusFile() {
    return path.join(this.folders.exchange, 'exit-status');
  }

  /** Starts the program (again, with the same folders after a restart). */
  async launch() {
    fs.rmSync(this.exitStatusFile, { force: true });
    this.starts += 1;
    const port = await freePort();
    const log = fs.openSync(path.join(artifacts, `${this.name}.${this.starts}.log`), 'w');
    const env = {
      ...process.env,
      HOME: this.folders.home,
      XDG_DATA_HOME: this.folders.data,
      XDG_CONFIG_HOME: this.folders.config,
      XDG_CACHE_HOME: this.folders.cache,
      TAZU_E2E_DIR: this.folders.exchange,
      TAZU_E2E_BINARY: binary,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
    };
    // A process group of its own, so that stop() ends the driver, the program and its helpers.
    this.driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', log, log],
      detached: true,
    });
    fs.closeSync(log);
    const server = `http://127.0.0.1:${port}`;
    await waitUntil(
      async () => {
        try {
          return (await fetch(`${server}/status`)).ok;
        } catch {
          return false;
        }
      },
      { what: 'WebKitWebDriver' },
    );
    this.driver = await new Builder()
      .usingServer(server)
      .withCapabilities({ browserName: 'Tazu', 'webkitgtk:browserOptions': { binary: launcher, args: [] } })
      .build();
    await this.waitForFirstView();
    return this;
  }

  /** Waits until the page has rendered its root view. */
  async waitForFirstView() {
    await this.driver.wait(
      async () =>
        this.driver.executeScript(
          "const root = document.getElementById('root'); return document.readyState === 'complete' && !!root && root.childElementCount > 0;",
        ),
      15000,
      'the page did not render its first view',
    );
  }

  /**
   * Sends a bridge call from the page. `body` is an argument object, or an array of byte
   * values sent raw. Resolves { answered, status, type, body }, or { answered: false }
   * when no reply came within `timeout` ms.
   */
  async invoke(command, body = {}, { key, headers = {}, timeout = 10000 } = {}) {
    await this.driver.manage().setTimeouts({ script: timeout + 5000 });
    return this.driver.executeAsyncScript(invokeScript, command, body, { key, headers, timeout });
  }

  /** Queues the answer of the next dialog: { open: [paths] | null }, { save: path | null }, { message: bool }. */
  queueDialog(answer) {
    fs.appendFileSync(path.join(this.folders.exchange, 'dialog-answers.jsonl'), `${JSON.stringify(answer)}\n`);
  }

  /** The dialogs the program asked for, in order. */
  dialogRequests() {
    return readJsonLines(path.join(this.folders.exchange, 'dialog-requests.jsonl'));
  }

  /** The web addresses the program sent to the system's browser. */
  openedLinks() {
    return readJsonLines(path.join(this.folders.exchange, 'opened-links.jsonl'));
  }

  /** Saves a screenshot of the web view as e2e/artifacts/<name>.png. */
  async screenshot(name = this.name) {
    await this.driver.executeScript(PAINT_PUMP_START);
    let image;
    try {
      image = await this.driver.takeScreenshot();
    } finally {
      await this.driver.executeScript(PAINT_PUMP_STOP);
    }
    fs.writeFileSync(path.join(artifacts, `${name}.png`), Buffer.from(image, 'base64'));
  }

  /** The program's exit status once it has ended, or null while it runs. */
  exitStatus() {
    if (!fs.existsSync(this.exitStatusFile)) return null;
    return Number(fs.readFileSync(this.exitStatusFile, 'utf8').trim());
  }

  /** Closes the window as the user would and waits for the process to end; resolves its exit status. */
  async closeWindow() {
    await this.driver.close();
    const status = await waitUntil(() => this.exitStatus() !== null, { what: 'the program to end' }).then(() =>
      this.exitStatus(),
    );
    await this.endDriver();
    return status;
  }

  /** Closes the window, then starts the program again with the same folders. */
  async restart() {
    const status = await this.closeWindow();
    if (status !== 0) throw new Error(`the program ended with status ${status}`);
    return this.launch();
  }

  async endDriver() {
    if (this.driver) {
      await this.driver.quit().catch(() => {});
      this.driver = null;
    }
    if (this.driverProcess) {
      const group = this.driverProcess.pid;
      try {
        process.kill(-group, 'SIGKILL');
      } catch {
        // already gone
      }
      this.driverProcess = null;
    }
  }

  /** Ends whatever still runs and removes the folders. */
  async stop() {
    await this.endDriver();
    fs.rmSync(this.folders.root, { recursive: true, force: true });
  }
}

/** Starts the program with fresh folders under the given name (screenshots and logs use it). */
export async function startTazu(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build with ./tazu.sh build`);
  const session = new TazuSession(makeFolders(), name);
  try {
    return await session.launch();
  } catch (error) {
    await session.stop();
    throw error;
  }
}

/**
 * Runs `body` with a started program for a node:test test, then keeps a screenshot named
 * after the test (also when it fails) and cleans up.
 */
export async function withTazu(t, body) {
  const name = t.name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').toLowerCase();
  const session = await startTazu(name);
  try {
    await body(session);
  } finally {
    if (session.driver) await session.screenshot().catch(() => {});
    await session.stop();
  }
}
