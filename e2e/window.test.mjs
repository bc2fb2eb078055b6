// The program as a whole: its window, its page, its data folder, and how it ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { withTazu } from './support/harness.mjs';

/** The names of the top-level windows on the display, from the X server itself. */
function windowNames() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((match) => match[1]);
}

test('the window opens with title Tazu and the page first view', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    assert.ok(windowNames().includes('Tazu'), `windows: ${windowNames().join(', ')}`);
    assert.equal(await driver.getCurrentUrl(), 'tazu://localhost/index.html');
    assert.equal(await driver.getTitle(), 'Tazu');
    const rect = await driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [1280, 840]);
    // The page runs as a secure context (the front end's identifiers need crypto.randomUUID).
    assert.equal(await driver.executeScript('return isSecureContext && crypto.randomUUID().length'), 36);
    assert.ok(await driver.executeScript("return document.getElementById('root').textContent.includes('Tazu')"));
  });
});

test('the window cannot be made smaller than 880 x 560', async (t) => {
  await withTazu(t, async (tazu) => {
    const window = tazu.driver.manage().window();
    await window.setRect({ width: 400, height: 300 });
    const rect = await window.getRect();
    assert.deepEqual([rect.width, rect.height], [880, 560]);
  });
});

test('local storage survives a restart in the data folder', async (t) => {
  await withTazu(t, async (tazu) => {
    const value = `kept-${Date.now()}`;
    await tazu.driver.executeScript("localStorage.setItem('tazu.e2e', arguments[0])", value);
    await tazu.restart();
    assert.equal(await tazu.driver.executeScript("return localStorage.getItem('tazu.e2e')"), value);
    assert.ok(fs.existsSync(path.join(tazu.folders.data, 'com.tazu.app', 'localstorage')));
  });
});

test('the page cannot navigate away from the app origin', async (t) => {
  await withTazu(t, async (tazu) => {
    for (const target of ['https://example.com/', 'file:///etc/passwd']) {
      await tazu.driver.executeScript('location.href = arguments[0]', target);
      await new Promise((done) => setTimeout(done, 300));
      assert.equal(await tazu.driver.getCurrentUrl(), 'tazu://localhost/index.html', target);
    }
  });
});

test('a link with target _blank opens in the system browser, web addresses only', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    await driver.executeScript(`
      for (const [id, href] of [['web', 'https://example.com/notes'], ['local', 'file:///etc/passwd']]) {
        const link = document.createElement('a');
        link.id = id;
        link.href = href;
        link.target = '_blank';
        link.textContent = id;
        link.style.cssText = 'position:fixed;left:10px;top:' + (id === 'web' ? 100 : 140) + 'px;font-size:20px';
        document.body.append(link);
      }`);
    const { By } = await import('selenium-webdriver');
    await driver.findElement(By.id('web')).click();
    await driver.findElement(By.id('local')).click();
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(tazu.openedLinks(), ['https://example.com/notes']);
    assert.equal(await driver.getCurrentUrl(), 'tazu://localhost/index.html');
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });
});

test('the web view does not zoom on its own keys', async (t) => {
  await withTazu(t, async (tazu) => {
    const { driver } = tazu;
    const { Key } = await import('selenium-webdriver');
    const zoom = () => driver.executeScript('return [innerWidth, devicePixelRatio, visualViewport.scale]');
    const before = await zoom();
    await driver.executeScript(`
      window.received = [];
      addEventListener('keydown', (e) => e.ctrlKey && received.push(e.key));`);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('+').sendKeys('=').sendKeys('-').keyUp(Key.CONTROL).perform();
    assert.deepEqual(await zoom(), before);
    assert.deepEqual(before, [1280, 1, 1]);
    // The keys reached the page, which may use them itself.
    const received = await driver.executeScript('return received');
    assert.equal(received.filter((key) => ['+', '=', '-'].includes(key)).length, 3, received.join(' '));
  });
});

test('closing the window ends the process with status 0 and the database closed', async (t) => {
  await withTazu(t, async (tazu) => {
    const db = { db: 'sqlite:tazu.db' };
    assert.equal((await tazu.invoke('plugin:sql|load', db)).status, 200);
    const created = await tazu.invoke('plugin:sql|execute', { ...db, query: 'CREATE TABLE t (x)', values: [] });
    assert.equal(created.status, 200, created.body);
    await tazu.invoke('plugin:sql|execute', { ...db, query: 'INSERT INTO t VALUES ($1)', values: [1] });
    const folder = path.join(tazu.folders.config, 'com.tazu.app');
    assert.ok(fs.existsSync(path.join(folder, 'tazu.db-wal')), 'an open database in WAL mode has its log');
    await tazu.screenshot();
    assert.equal(await tazu.closeWindow(), 0);
    // The last connection closed cleanly: SQLite folded the log back into the file and removed it.
    assert.ok(!fs.existsSync(path.join(folder, 'tazu.db-wal')));
  });
});

test('the app origin serves the compiled-in front end, with the page for unknown paths', async (t) => {
  await withTazu(t, async (tazu) => {
    const dist = path.join(path.dirname(path.dirname(fileURLToPath(import.meta.url))), 'dist');
    const script = fs.readdirSync(path.join(dist, 'assets')).find((name) => name.endsWith('.js'));
    const page = fs.readFileSync(path.join(dist, 'index.html'));
    const served = await tazu.driver.executeAsyncScript(
      `const [paths, done] = arguments;
       Promise.all(paths.map(async (p) => {
         const response = await fetch(p);
         const bytes = new Uint8Array(await response.arrayBuffer());
         return [p, response.status, response.headers.get('Content-Type'), bytes.length];
       })).then(done, (error) => done(String(error)));`,
      ['/', `/assets/${script}`, '/index', '/assets/missing.js', `/ASSETS/${script}`, '/%69ndex.html'],
    );
    const scriptSize = fs.statSync(path.join(dist, 'assets', script)).size;
    assert.deepEqual(served, [
      ['/', 200, 'text/html', page.length],
      [`/assets/${script}`, 200, 'text/javascript', scriptSize],
      ['/index', 200, 'text/html', page.length],
      ['/assets/missing.js', 200, 'text/html', page.length],
      [`/ASSETS/${script}`, 200, 'text/html', page.length],
      ['/%69ndex.html', 200, 'text/html', page.length],
    ]);
  });
});
