// The trace view: paged reading of the model log, the kind filter, paging
// buttons, repaints only when the page changed, articles whose bodies are
// text, copying, and the way back to the stage.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, callsOf, until, settle, hold, release, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const row = (time, title, body, kind) => ({ time, title, body, ...(kind ? { kind } : {}) });
const NEWEST = {
  rows: [
    row('2026-03-02 09:00', '发给模型', '<img src=x onerror="window.__pwned=1">请求', 'send'),
    row('2026-03-02 09:01', '模型返回', '回答', 'reply'),
    row('2026-03-02 09:02', '调用失败', '超时'),
    row('2026-03-02 09:03', '工具 read', '内容', 'tool'),
  ],
  next: 10,
};
const OLDEST = { rows: [row('2026-03-01 08:00', '旧的', '早先', 'run')], next: 0 };

async function tracePage(answers = {}) {
  const page = await openPage(browser, {
    answers: { GetState: signedIn, ChatHistory: null, SyncProgress: { steps: [] }, ModelTracePage: NEWEST, ...answers },
  });
  await settle(page);
  return page;
}

const titles = (page) => page.locator('#debugView .trace-title').allTextContents();
const pages = async (page) => (await callsOf(page, 'ModelTracePage')).length;

// The top bar's buttons are clicked by event: in this window size the site
// switch of the window bar lies over them.
async function turnOn(page) {
  await page.locator('#btnDebug').click();
  await until(page, () => document.querySelector('#debugView .trace-row, #debugView .trace-empty') !== null);
}

// Runs the 1.5 s timer once and waits for its read to be handled.
async function tick(page) {
  const before = await pages(page);
  await page.clock.runFor(1500);
  await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'ModelTracePage').length > n, before);
  await settle(page);
  await settle(page);
}

describe('trace view', () => {
  test('shows the newest page as text, each row marked by its kind; the stage comes back when it is turned off', async () => {
    const page = await tracePage();
    await turnOn(page);
    assert.deepEqual(await callsOf(page, 'ModelTracePage'), [[0, 10]]);
    assert.ok(await page.locator('#debugView').isVisible());
    assert.ok(await page.locator('#guide').isHidden());
    assert.deepEqual(await titles(page), ['2026-03-02 09:00  发给模型', '2026-03-02 09:01  模型返回', '2026-03-02 09:02  调用失败', '2026-03-02 09:03  工具 read']);
    assert.deepEqual(await page.locator('#debugView .trace-row').evaluateAll((els) => els.map((e) => e.className)),
      ['trace-row kind-send', 'trace-row kind-reply', 'trace-row kind-fail', 'trace-row kind-tool']);
    assert.equal(await page.locator('#debugView .trace-body').first().textContent(), '<img src=x onerror="window.__pwned=1">请求');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#debugView img').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.locator('#btnDebug').click();
    assert.ok(await page.locator('#debugView').isHidden());
    assert.ok(await page.locator('#guide').isVisible());
    const n = await pages(page);
    await page.clock.runFor(5000);
    assert.equal(await pages(page), n);
  });

  test('an unchanged page is not repainted, so a selection survives; a changed one is', async () => {
    const page = await tracePage();
    await turnOn(page);
    await page.evaluate(() => { document.querySelector('#debugView .trace-row').__mark = 1; });
    await tick(page);
    assert.equal(await page.evaluate(() => document.querySelector('#debugView .trace-row').__mark), 1);
    await answer(page, 'ModelTracePage', { ...NEWEST, rows: [...NEWEST.rows, row('2026-03-02 09:04', '发给模型', '新的')] });
    await tick(page);
    assert.equal(await page.evaluate(() => document.querySelector('#debugView .trace-row').__mark), undefined);
    assert.equal((await titles(page)).length, 5);
    // A longer body is a change too.
    await page.evaluate(() => { document.querySelector('#debugView .trace-row').__mark = 2; });
    await answer(page, 'ModelTracePage', { ...NEWEST, rows: [...NEWEST.rows, row('2026-03-02 09:04', '发给模型', '新的！')] });
    await tick(page);
    assert.equal(await page.evaluate(() => document.querySelector('#debugView .trace-row').__mark), undefined);
  });

  test('the filter keeps rows of its own kind; rows without a kind only show under 全部', async () => {
    const page = await tracePage();
    await turnOn(page);
    assert.deepEqual(await page.locator('#debugView .trace-filter').allTextContents(), ['全部', '失败', '发给模型', '模型返回', '工具', '运行']);
    // A change of language rewrites the view's captions at once.
    await page.evaluate(() => useLang('en'));
    assert.deepEqual(await page.locator('#debugView .trace-filter').allTextContents(), ['All', 'Failed', 'Sent', 'Replies', 'Tools', 'Runs']);
    await page.evaluate(() => useLang('zh'));
    await page.locator('#debugView .trace-filter[data-kind="fail"]').click();
    await until(page, () => document.querySelector('#debugView .trace-empty') !== null);
    assert.equal(await page.locator('#debugView .trace-empty').textContent(), '还没有发给模型的内容');
    assert.ok(await page.locator('#debugView .trace-filter[data-kind="fail"]').evaluate((b) => b.classList.contains('active')));
    await page.locator('#debugView .trace-filter[data-kind="reply"]').click();
    await until(page, () => document.querySelectorAll('#debugView .trace-row').length === 1);
    assert.deepEqual(await titles(page), ['2026-03-02 09:01  模型返回']);
  });

  test('更早 moves to the next page and 最新 back; each is disabled at its end', async () => {
    const page = await tracePage();
    await turnOn(page);
    assert.ok(await page.locator('#debugView .trace-newer').isDisabled());
    assert.ok(await page.locator('#debugView .trace-older').isEnabled());
    await answer(page, 'ModelTracePage', OLDEST);
    await page.click('#debugView .trace-older');
    await until(page, () => document.querySelectorAll('#debugView .trace-row').length === 1);
    assert.deepEqual((await callsOf(page, 'ModelTracePage')).at(-1), [10, 10]);
    assert.ok(await page.locator('#debugView .trace-older').isDisabled());
    assert.ok(await page.locator('#debugView .trace-newer').isEnabled());
    await tick(page);
    assert.deepEqual((await callsOf(page, 'ModelTracePage')).at(-1), [10, 10]);
    await answer(page, 'ModelTracePage', NEWEST);
    await page.click('#debugView .trace-newer');
    await until(page, () => document.querySelectorAll('#debugView .trace-row').length === 4);
    assert.deepEqual((await callsOf(page, 'ModelTracePage')).at(-1), [0, 10]);
  });

  test('the first read shows progress; a failed read is an empty page', async () => {
    const page = await tracePage();
    await hold(page, 'ModelTracePage');
    await page.locator('#btnDebug').click();
    await until(page, () => window.__held.ModelTracePage.length === 1);
    assert.ok(await page.locator('#centreBusy').isVisible());
    await release(page, 'ModelTracePage', null, { error: '读不到日志' });
    await until(page, () => document.querySelector('#debugView .trace-empty') !== null);
    assert.ok(await page.locator('#centreBusy').isHidden());
    assert.ok(await page.locator('#toast').isHidden());
  });

  test('copy puts the body on the clipboard and flashes; a failure warns', async () => {
    const page = await tracePage();
    await turnOn(page);
    const copy = page.locator('#debugView .trace-copy').nth(1);
    await copy.click();
    await until(page, () => window.__bridge.clipboard.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['回答']);
    assert.equal(await copy.textContent(), '已复制');
    await page.clock.runFor(1200);
    assert.equal(await copy.textContent(), '复制');
    await page.evaluate(() => { window.__bridge.clipboardFails = true; document.execCommand = () => false; });
    await copy.click();
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await page.locator('#toast').textContent(), '复制失败');
  });

  test('opening a file or choosing a view mode turns the view off', async () => {
    const page = await tracePage({ LocalResources: [], OpenResource: { resource: '文档/a.md', content: '# a', meta: [], versions: [] } });
    await turnOn(page);
    await page.locator('#btnCode').click();
    assert.ok(await page.locator('#debugView').isHidden());
    assert.ok(!(await page.locator('#btnDebug').evaluate((b) => b.classList.contains('active'))));
    await turnOn(page);
    await page.evaluate(() => openResource('文档/a.md'));
    assert.ok(await page.locator('#debugView').isHidden());
  });
});
