// Opens the real page of frontend/dist in Debian's Chromium, with a test
// bridge in place of the desktop shell's `desk` object and the page's
// timers under a fake clock.
//
// The bridge records every call of desk.bound.App, desk.clipboard and
// desk.window in window.__bridge. A method answers through
// __bridge.answers[name](args) — set with `answer` or `failWith` — and a
// method without an answer rejects as the shell rejects an unknown name.
// `emit` delivers a program event to the page's listeners.
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
export const distDir = process.env.TEVAKO_PAGE_DIST || path.join(root, 'frontend/dist');
const require = createRequire(path.join(root, 'frontend/package.json'));
const { chromium } = require('playwright-core');

const ORIGIN = 'http://page.test';
const CLOCK_START = Date.parse('2026-03-02T09:00:00Z');
const CHROMIUM = process.env.TEVAKO_CHROMIUM || '/usr/lib/chromium/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json; charset=utf-8',
};

export async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--lang=zh-CN'],
  });
}

// Runs in the page before any of its scripts.
function installBridge(initial) {
  const b = {
    calls: [],
    answers: {},
    listeners: new Map(),
    clipboard: [],
    clipboardFails: false,
    clipboardText: null,
    window: { maximised: true, queryFails: false, ops: [] },
    errors: [],
  };
  window.__bridge = b;
  window.addEventListener('error', (e) => b.errors.push(String(e.message)));
  for (const [name, value] of Object.entries(initial.answers || {})) b.answers[name] = () => value;
  const call = (name, args) => {
    b.calls.push({ name, args });
    const fn = b.answers[name];
    if (!fn) return Promise.reject(new Error('没有这个方法: App.' + name));
    try { return Promise.resolve(fn(args)); } catch (e) { return Promise.reject(e); }
  };
  const App = new Proxy({}, { get: (_, name) => (typeof name === 'string' ? (...args) => call(name, args) : undefined) });
  b.emit = (name, payload) => {
    for (const fn of (b.listeners.get(name) || []).slice()) fn(payload);
  };
  const win = b.window;
  const op = (name, fn) => () => { win.ops.push(name); return Promise.resolve(fn()); };
  window.desk = {
    bound: { App },
    call: (name, ...args) => call(name, args),
    on: (name, fn) => {
      if (!b.listeners.has(name)) b.listeners.set(name, []);
      b.listeners.get(name).push(fn);
    },
    off: (name, fn) => {
      const list = b.listeners.get(name) || [];
      if (fn === undefined) b.listeners.delete(name);
      else if (list.includes(fn)) list.splice(list.indexOf(fn), 1);
    },
    clipboard: {
      writeText: (text) => {
        if (b.clipboardFails) return Promise.reject(new Error('剪贴板不可用'));
        b.clipboard.push(text);
        return Promise.resolve(null);
      },
      // What the clipboard holds for a paste: the last text written, or
      // what a test put in `clipboardText`.
      readText: () => {
        if (b.clipboardFails) return Promise.reject(new Error('剪贴板不可用'));
        return Promise.resolve(b.clipboardText != null ? b.clipboardText : (b.clipboard[b.clipboard.length - 1] || ''));
      },
      writeImage: (png) => {
        if (b.clipboardFails) return Promise.reject(new Error('剪贴板不可用'));
        b.clipboard.push({ image: png instanceof Blob ? png.type : String(png) });
        return Promise.resolve(null);
      },
    },
    window: {
      minimise: op('minimise', () => null),
      toggleMaximise: op('toggleMaximise', () => { win.maximised = !win.maximised; return null; }),
      unmaximise: op('unmaximise', () => { win.maximised = false; return null; }),
      isMaximised: () => {
        win.ops.push('isMaximised');
        return win.queryFails ? Promise.reject(new Error('窗口不可用')) : Promise.resolve(win.maximised);
      },
    },
    openURL: () => Promise.resolve(null),
  };
}

// A fresh page with the given answers in place (GetState at least, which
// the page calls as it starts; LocalResources answers an empty tree unless
// given). Resolves once the page has asked for its
// state. `clock: false` leaves the real timers; `timezone` sets the page's
// local time zone.
export async function openPage(browser, { answers = {}, clock = true, timezone } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ...(timezone ? { timezoneId: timezone } : {}) });
  await context.route(ORIGIN + '/**', async (route) => {
    const url = new URL(route.request().url());
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(distDir, rel);
    if (!file.startsWith(distDir + path.sep)) return route.fulfill({ status: 404 });
    try {
      const body = await readFile(file);
      return route.fulfill({ status: 200, body, contentType: TYPES[path.extname(file)] || 'application/octet-stream' });
    } catch (e) {
      return route.fulfill({ status: 404 });
    }
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e.message)));
  page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(r.status() + ' ' + r.url()); });
  if (clock) {
    // Frozen from the start: timers fire only when a test runs the clock.
    await page.clock.install({ time: CLOCK_START });
    await page.clock.pauseAt(CLOCK_START + 1000);
  }
  // The page reads the site's tree whenever a site is chosen: an empty
  // store unless the test says otherwise.
  await page.addInitScript(installBridge, { answers: { LocalResources: [], ...answers } });
  await page.goto(ORIGIN + '/index.html');
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'GetState'));
  page.problems = problems;
  return page;
}

// Sets the answer of a method: a value, or a function of the arguments given
// as page-side source text.
export async function answer(page, name, value) {
  await page.evaluate(([n, v]) => { window.__bridge.answers[n] = () => v; }, [name, value]);
}

export async function failWith(page, name, message) {
  await page.evaluate(([n, m]) => { window.__bridge.answers[n] = () => Promise.reject(new Error(m)); }, [name, message]);
}

export async function emit(page, name, payload) {
  await page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
}

// Calls of `name` so far, each as its argument list.
export async function callsOf(page, name) {
  return page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
}

export async function text(page, selector) {
  return page.locator(selector).textContent();
}

export async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// Lets pending promise callbacks of the page run.
export async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  await page.evaluate(() => undefined);
}

export const signedOut = {
  origin: '', username: '', theme: 'titanium', model: '', loggedIn: false, identityLoggedIn: false,
  lang: 'zh', needLogin: false, accounts: null, models: null,
};
export const signedIn = {
  ...signedOut, origin: 'https://shop.example.com', username: 'op', loggedIn: true,
};

// Waits until `fn` (page-side, with `arg`) is truthy; the page's fake clock
// does not hold it up.
export async function until(page, fn, arg) {
  await page.waitForFunction(fn, arg, { polling: 20, timeout: 10000 });
}

// Makes `name` answer only when the test releases it: each call waits in
// window.__held[name] until `release` settles it with a value or an error.
export async function hold(page, name) {
  await page.evaluate((n) => {
    window.__held = window.__held || {};
    window.__held[n] = [];
    window.__bridge.answers[n] = () => new Promise((resolve, reject) => window.__held[n].push({ resolve, reject }));
  }, name);
}

// Settles the oldest held call of `name` (index 0), or the one at `at`.
export async function release(page, name, value, { at = 0, error = null } = {}) {
  await page.waitForFunction(([n, i]) => window.__held && window.__held[n] && window.__held[n].length > i, [name, at], { polling: 20, timeout: 10000 });
  await page.evaluate(([n, v, i, err]) => {
    const [held] = window.__held[n].splice(i, 1);
    if (err) held.reject(new Error(err));
    else held.resolve(v);
  }, [name, value, at, error]);
}
