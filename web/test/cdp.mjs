// A small client of Chromium's DevTools protocol over --remote-debugging-pipe
// (JSON messages ended by NUL on file descriptors 3 and 4): enough to open a
// page, run code in it and in its workers, hand files to a file input, move
// the mouse and take downloads. The page tests and the page benchmark use it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function launchBrowser({ executable = process.env.CHROMIUM || '/usr/bin/chromium', extraArgs = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quarl-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
    '--no-first-run', '--no-default-browser-check', '--disable-extensions', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--metrics-recording-only', '--mute-audio',
    ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), ...extraArgs, 'about:blank'];
  // A process group of its own, so that close() ends every process of it.
  const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const browser = new Browser(child, child.stdio[3], child.stdio[4], () => stderr, profile);
  await browser.send('Target.setDiscoverTargets', { discover: true });
  return browser;
}

class Browser {
  constructor(child, input, output, stderr, profile) {
    this.child = child;
    this.input = input;
    this.nextId = 1;
    this.calls = new Map();
    this.listeners = new Set();
    this.profile = profile;
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    let buffer = '';
    output.on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      let end;
      while ((end = buffer.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        this.dispatch(message);
      }
    });
    child.on('exit', (code) => {
      for (const { reject } of this.calls.values()) reject(new Error(`chromium exited (${code}): ${stderr()}`));
      this.calls.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.calls.get(message.id);
      if (!call) return;
      this.calls.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject, method });
      this.input.write(JSON.stringify(message) + '\0');
    });
  }

  // Calls `listener(params, sessionId)` for each event `method`; returns a
  // function that stops it.
  on(method, listener) {
    const wrapped = (message) => {
      if (message.method === method) listener(message.params, message.sessionId);
    };
    this.listeners.add(wrapped);
    return () => this.listeners.delete(wrapped);
  }

  // The next event `method` whose params satisfy `accept`.
  waitFor(method, accept = () => true, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        stop();
        reject(new Error(`timed out waiting for ${method}`));
      }, timeoutMs);
      const stop = this.on(method, (params, sessionId) => {
        if (!accept(params, sessionId)) return;
        clearTimeout(timer);
        stop();
        resolve({ params, sessionId });
      });
    });
  }

  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId, targetId);
    await page.start();
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), new Promise((resolve) => setTimeout(resolve, 3000))]);
    } catch {
      // already gone
    }
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // the group is gone already
    }
    await this.exited;
    rmSync(this.profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
  }
}

class Page {
  constructor(browser, sessionId, targetId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.problems = [];  // console errors, uncaught exceptions and the browser's logged errors
    this.workers = [];   // session ids of the page's workers
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  async start() {
    const b = this.browser;
    b.on('Runtime.exceptionThrown', (params, sessionId) => {
      if (sessionId === this.sessionId || this.workers.includes(sessionId))
        this.problems.push(`uncaught: ${params.exceptionDetails.exception?.description || params.exceptionDetails.text}`);
    });
    b.on('Runtime.consoleAPICalled', (params, sessionId) => {
      if ((sessionId === this.sessionId || this.workers.includes(sessionId)) && params.type === 'error')
        this.problems.push(`console.error: ${params.args.map((a) => a.value ?? a.description).join(' ')}`);
    });
    // The browser's own errors: a request that failed (a missing favicon,
    // say), a refused script.
    b.on('Log.entryAdded', (params, sessionId) => {
      if (sessionId === this.sessionId && params.entry.level === 'error')
        this.problems.push(`log: ${params.entry.text}${params.entry.url ? ` (${params.entry.url})` : ''}`);
    });
    b.on('Target.attachedToTarget', (params, sessionId) => {
      if (sessionId !== this.sessionId || params.targetInfo.type !== 'worker') return;
      this.workers.push(params.sessionId);
      b.send('Runtime.enable', {}, params.sessionId).catch(() => {});
      b.send('Runtime.runIfWaitingForDebugger', {}, params.sessionId).catch(() => {});
    });
    b.on('Target.detachedFromTarget', (params) => {
      this.workers = this.workers.filter((id) => id !== params.sessionId);
    });
    await this.send('Page.enable');
    await this.send('Runtime.enable');
    await this.send('Log.enable');
    await this.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
  }

  async goto(url) {
    const loaded = this.browser.waitFor('Page.loadEventFired', (_, sessionId) => sessionId === this.sessionId);
    const result = await this.send('Page.navigate', { url });
    if (result.errorText) throw new Error(`cannot open ${url}: ${result.errorText}`);
    await loaded;
  }

  // Runs `fn(...args)` in the page (or in the session `sessionId`) and
  // returns its value; a promise is awaited.
  async evaluate(fn, ...args) {
    return this.evaluateIn(this.sessionId, fn, ...args);
  }

  async evaluateIn(sessionId, fn, ...args) {
    const expression = `(${fn})(...${JSON.stringify(args)})`;
    const { result, exceptionDetails } = await this.browser.send('Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
    return result.value;
  }

  // Waits until `fn(...args)` returns a truthy value, and returns it.
  async waitUntil(fn, { timeoutMs = 30000, args = [] } = {}) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(fn, ...args);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // The session of the page's first worker, once it runs.
  async waitUntilWorker(timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (this.workers.length === 0) {
      if (Date.now() > end) throw new Error('the page started no worker');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return this.workers[0];
  }

  async setInputFiles(selector, paths) {
    const { root } = await this.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await this.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element ${selector}`);
    await this.send('DOM.setFileInputFiles', { nodeId, files: paths });
  }

  // Presses the element `find(...args)` returns in the page as a person
  // does: scrolled into view, a mouse press and release at the centre of
  // its box, input events the browser counts as the person's own. Fails,
  // naming `what`, when the element is missing, disabled or covered, or the
  // press did not reach it as a click.
  async press(what, find, ...args) {
    const box = await this.evaluate(`(...args) => {
      const element = (${find})(...args);
      if (!element) return { problem: 'not in the page' };
      if (element.disabled) return { problem: 'disabled' };
      element.scrollIntoView({ block: 'center', inline: 'center' });
      const r = element.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return { problem: 'not shown' };
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const top = document.elementFromPoint(x, y);
      if (!element.contains(top)) return { problem: 'covered by ' + (top ? top.outerHTML.slice(0, 80) : 'nothing') };
      window.__pressReached = false;
      element.addEventListener('click', () => { window.__pressReached = true; }, { once: true, capture: true });
      return { x, y };
    }`, ...args);
    if (box.problem) throw new Error(`cannot press ${what}: ${box.problem}`);
    await this.mouse('mouseMoved', box.x, box.y);
    await this.mouse('mousePressed', box.x, box.y);
    await this.mouse('mouseReleased', box.x, box.y);
    if (!await this.evaluate(() => window.__pressReached)) throw new Error(`the press on ${what} did not reach it as a click`);
  }

  async mouse(type, x, y) {
    await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
  }

  async key(key, text = undefined) {
    const code = key.length === 1 ? `Key${key.toUpperCase()}` : key;
    const windowsVirtualKeyCode = { Enter: 13, Tab: 9, Escape: 27, Backspace: 8 }[key] || key.toUpperCase().charCodeAt(0);
    await this.send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', key, code, windowsVirtualKeyCode, text });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode });
  }

  async type(text) {
    await this.send('Input.insertText', { text });
  }

  // Downloads go to `folder`, each under its guid; returns a function that
  // runs `start` (a press that saves a file), waits for the download and
  // gives its suggested name and path.
  //
  // Chromium (156) drops every download past the tenth that one tab starts
  // within about a second, presses or not, with no event at all: the
  // function runs `start` no sooner than `spacingMs` after the last download
  // began, as no person presses faster, whatever the tests do in between.
  async allowDownloads(folder, { spacingMs = 250 } = {}) {
    await this.browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
    let last = -Infinity;
    return async (start, timeoutMs = 60000) => {
      const wait = last + spacingMs - Date.now();
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      const begun = this.browser.waitFor('Browser.downloadWillBegin', () => true, timeoutMs);
      const ended = new Map();
      const stop = this.browser.on('Browser.downloadProgress', (p) => {
        if (p.state === 'completed' || p.state === 'canceled') ended.set(p.guid, p.state);
      });
      try {
        await start();
        const { params } = await begun;
        last = Date.now();
        const end = Date.now() + timeoutMs;
        while (!ended.has(params.guid)) {
          if (Date.now() > end) throw new Error(`download of ${params.suggestedFilename} did not finish`);
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        if (ended.get(params.guid) !== 'completed') throw new Error(`download of ${params.suggestedFilename} failed`);
        return { name: params.suggestedFilename, path: join(folder, params.guid) };
      } finally {
        stop();
      }
    };
  }
}
