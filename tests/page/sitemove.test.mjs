// The site move dialog: its fields and their rules, the address check, the
// start, the polling with its status line, the pull after a good crawl, and
// closing that stops it all.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, callsOf, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const TREE = [{ name: '网页', resource: '网页', dir: true, children: [] }];

async function movePage(answers = {}) {
  const page = await openPage(browser, {
    answers: { GetState: signedIn, ChatHistory: null, SyncProgress: { steps: [] }, LocalResources: TREE, StartSiteMove: 'imp-1', PullAfterMove: null, ...answers },
  });
  await until(page, () => document.querySelector('#tree .tree-move') !== null);
  await page.click('#tree .tree-move');
  return page;
}

const fields = (page) => page.evaluate(() => ({
  url: document.getElementById('moveUrl').value,
  depth: document.getElementById('moveDepth').value,
  boxes: ['moveImages', 'moveVideos', 'moveFiles', 'moveCopy'].map((id) => document.getElementById(id).checked),
}));
const status = (page) => page.locator('#moveStatus').textContent();
const polls = async (page) => (await callsOf(page, 'SiteMoveStatus')).length;

// Lets the 2 s poll run once and waits for its answer to be painted.
async function poll(page) {
  const before = await polls(page);
  await page.clock.runFor(2000);
  await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'SiteMoveStatus').length > n, before);
  await settle(page);
}

describe('site move dialog', () => {
  test('opens reset from the 网页 row; the copy box sets depth 3 and is cleared by a later change', async () => {
    const page = await movePage();
    assert.ok(await page.locator('#moveDialog').isVisible());
    assert.ok(await page.locator('#moveStatus').isHidden());
    assert.equal(await page.evaluate(() => document.activeElement.id), 'moveUrl');
    assert.deepEqual(await fields(page), { url: '', depth: '1', boxes: [true, true, true, false] });
    await page.uncheck('#moveImages');
    await page.check('#moveCopy');
    assert.deepEqual(await fields(page), { url: '', depth: '3', boxes: [true, true, true, true] });
    await page.uncheck('#moveVideos');
    assert.deepEqual(await fields(page), { url: '', depth: '3', boxes: [true, false, true, false] });
    await page.check('#moveCopy');
    await page.selectOption('#moveDepth', '2');
    assert.deepEqual(await fields(page), { url: '', depth: '2', boxes: [true, true, true, false] });
    // Closing and opening again starts from the defaults.
    await page.fill('#moveUrl', 'https://a.example');
    await page.click('#moveClose');
    assert.ok(await page.locator('#moveDialog').isHidden());
    await page.click('#tree .tree-move');
    assert.deepEqual(await fields(page), { url: '', depth: '1', boxes: [true, true, true, false] });
  });

  test('an address without a web scheme is refused; blanks and a capital scheme are fine', async () => {
    const page = await movePage();
    for (const bad of ['old.example.com', 'ftp://old.example.com', '   ']) {
      await page.fill('#moveUrl', bad);
      await page.click('#moveStart');
      assert.equal(await status(page), '请输入有效的网址');
    }
    assert.deepEqual(await callsOf(page, 'StartSiteMove'), []);
    await page.fill('#moveUrl', '  HTTPS://old.example.com/a  ');
    await page.selectOption('#moveDepth', '2');
    await page.uncheck('#moveFiles');
    await page.click('#moveStart');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'StartSiteMove'));
    assert.deepEqual(await callsOf(page, 'StartSiteMove'), [['HTTPS://old.example.com/a', 2, true, true, false, false]]);
    assert.equal(await status(page), '正在搬家…');
    assert.ok(await page.locator('#moveStart').isDisabled());
  });

  test('polling shows the progress; a finished crawl says so, pulls, and polls no more', async () => {
    const page = await movePage({ SiteMoveStatus: { status: 'running', progress: 0, done: false } });
    await page.fill('#moveUrl', 'http://old.example.com');
    await page.click('#moveStart');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'StartSiteMove'));
    await settle(page);
    await page.clock.runFor(1999);
    assert.equal(await polls(page), 0);
    await poll(page);
    assert.deepEqual(await callsOf(page, 'SiteMoveStatus'), [['imp-1']]);
    assert.equal(await status(page), '正在搬家…');
    await answer(page, 'SiteMoveStatus', { status: 'running', progress: 40, done: false });
    await poll(page);
    assert.equal(await status(page), '正在搬家… 40%');
    await answer(page, 'SiteMoveStatus', null);
    await poll(page);
    assert.equal(await status(page), '正在搬家…');
    await answer(page, 'SiteMoveStatus', { status: 'done', progress: 100, done: true, persistStatus: 'done' });
    await poll(page);
    assert.equal(await status(page), '搬家完成，正在同步到本机');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'PullAfterMove'));
    assert.ok(await page.locator('#moveStart').isEnabled());
    const n = await polls(page);
    await page.clock.runFor(6000);
    await settle(page);
    assert.equal(await polls(page), n);
  });

  const FAILED = [
    ['the crawl', { status: 'failed', error: '源站打不开', done: true }, '搬家失败：源站打不开'],
    ['the crawl, without a reason', { status: 'failed', done: true }, '搬家失败'],
    ['storing the crawl', { status: 'done', persistStatus: 'failed', persistError: '磁盘满了', done: true }, '搬家失败：磁盘满了'],
  ];
  for (const [what, view, shown] of FAILED) {
    test(`a failure of ${what} is shown and nothing is pulled`, async () => {
      const page = await movePage({ SiteMoveStatus: view });
      await page.fill('#moveUrl', 'https://old.example.com');
      await page.click('#moveStart');
      await until(page, () => window.__bridge.calls.some((c) => c.name === 'StartSiteMove'));
      await settle(page);
      await poll(page);
      assert.equal(await status(page), shown);
      assert.ok(await page.locator('#moveStart').isEnabled());
      assert.deepEqual(await callsOf(page, 'PullAfterMove'), []);
    });
  }

  test('errors of the start and of a poll are shown and free the button; closing stops the polling', async () => {
    const page = await movePage();
    await page.evaluate(() => { window.__bridge.answers.StartSiteMove = () => Promise.reject(new Error('地址不对')); });
    await page.fill('#moveUrl', 'https://old.example.com');
    await page.click('#moveStart');
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await page.locator('#toast').textContent(), '地址不对');
    assert.ok(await page.locator('#moveStart').isEnabled());
    await answer(page, 'StartSiteMove', 'imp-2');
    await page.evaluate(() => { window.__bridge.answers.SiteMoveStatus = () => Promise.reject(new Error('查询失败')); });
    await page.click('#moveStart');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'StartSiteMove').length === 2);
    await settle(page);
    await poll(page);
    await until(page, () => document.getElementById('toast').textContent === '查询失败');
    assert.ok(await page.locator('#moveStart').isEnabled());
    await page.clock.runFor(4000);
    await settle(page);
    assert.equal(await polls(page), 1);
    // A running crawl's dialog closed: no more polls, no pull.
    await answer(page, 'SiteMoveStatus', { status: 'running', progress: 5, done: false });
    await page.click('#moveStart');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'StartSiteMove').length === 3);
    await settle(page);
    await poll(page);
    await page.click('#moveCancel');
    assert.ok(await page.locator('#moveDialog').isHidden());
    await page.clock.runFor(6000);
    await settle(page);
    assert.equal(await polls(page), 2);
    assert.deepEqual(await callsOf(page, 'PullAfterMove'), []);
  });
});
