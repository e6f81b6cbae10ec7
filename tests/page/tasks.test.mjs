// The time-job list of the right island: cards, badge, status, the floating
// pill, switching, settling and deleting, and that job texts stay text.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, failWith, emit, callsOf, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const job = (over) => ({
  id: 1, name: '周报', instruction: '汇总本周访问数据', scheduleType: 'interval', intervalMin: 60, atTime: '',
  weekdays: '', monthDay: 0, enabled: true, running: false, nextRunAt: '2026-03-02T18:00:00+08:00',
  lastRunAt: '', lastResult: '', createdAt: '', closeHint: '', resumeWork: '', ...over,
});

const three = [
  job({ id: 1, name: '周报', running: true }),
  job({ id: 2, name: '巡检', scheduleType: 'weekly', weekdays: '1,3', atTime: '09:00', lastRunAt: '2026-03-01 09:00', lastResult: '完成' }),
  job({ id: 3, name: '月报', scheduleType: 'monthly', monthDay: 31, atTime: '08:30', enabled: false }),
];

async function tasksPage(list) {
  const page = await openPage(browser, { answers: { GetState: signedIn, ChatHistory: null, PreviewBase: 'http://127.0.0.1:5170/', ListTimeJobs: list } });
  await until(page, () => state.loggedIn === true);
  await page.click('#tabTasks');
  await until(page, () => window.__bridge.calls.some((c) => c.name === 'ListTimeJobs'));
  await settle(page);
  return page;
}

const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#taskTrack .job-card')].map((c) => ({
  mark: c.querySelector('.job-mark') ? c.querySelector('.job-mark').textContent : null,
  text: c.innerText.replace(/\s+/g, ' ').trim(),
  dim: c.classList.contains('dim'),
  opacity: getComputedStyle(c).opacity,
  buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
})));

describe('the list', () => {
  test('cards, status and badge for three jobs of which two are enabled', async () => {
    const page = await tasksPage(three);
    assert.equal(await page.locator('#taskStatus').textContent(), '进行中 [2/3]');
    assert.equal(await page.locator('#tasksBadge').isHidden(), false);
    const c = await cards(page);
    assert.equal(c.length, 3);
    assert.deepEqual(c.map((x) => x.mark), ['', '', '3']);
    assert.deepEqual(c.map((x) => x.dim), [false, false, true]);
    assert.equal(c[2].opacity, '0.65');
    assert.equal(c[0].text, '周报 每 60 分钟 进行中 汇总本周访问数据 下次执行：2026-03-02T18:00:00+08:00 停止 删除');
    assert.equal(c[1].text, '巡检 每周 1,3 09:00 进行中 汇总本周访问数据 上次执行：2026-03-01 09:00 下次执行：2026-03-02T18:00:00+08:00 结果：完成 停止 删除');
    // A disabled job: its number, "已停止", no next run, the start button.
    assert.equal(c[2].text, '3 月报 每月 31 日 08:30 已停止 汇总本周访问数据 启动 删除');
    // One running job shows on the pill.
    assert.equal(await page.locator('#fab').textContent(), '对话与任务 1');
    assert.deepEqual(page.problems, []);
  });

  test('with none enabled the status is empty and the badge hidden; no jobs show the empty card', async () => {
    const page = await tasksPage([job({ enabled: false })]);
    assert.equal(await page.locator('#taskStatus').textContent(), '');
    assert.equal(await page.locator('#tasksBadge').isHidden(), true);
    await emit(page, 'timejobs', null);
    const c = await cards(page);
    assert.equal(c.length, 1);
    assert.equal(c[0].text, '还没有定时任务，切到对话页说一句「帮我建个定时任务」试试');
    assert.equal(c[0].opacity, '0.65');
  });

  test('the event replaces the list and the pill counts the running jobs', async () => {
    const page = await tasksPage([]);
    await emit(page, 'timejobs', [job({ id: 4, running: true }), job({ id: 5, running: true }), job({ id: 6 })]);
    assert.equal(await page.locator('#fab').textContent(), '对话与任务 2');
    assert.equal((await cards(page)).length, 3);
    // Cards are not animated while their jobs run.
    const animated = await page.evaluate(() => [...document.querySelectorAll('#taskTrack *')].some((el) => getComputedStyle(el).animationName !== 'none'));
    assert.equal(animated, false);
    await emit(page, 'timejobs', []);
    assert.equal(await page.locator('#fab').textContent(), '对话与任务');
  });

  test('names, instructions, results and hints are shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const page = await tasksPage([job({ name: evil, instruction: evil, lastResult: evil, lastRunAt: '2026-03-01 09:00', closeHint: evil })]);
    assert.equal(await page.locator('#taskTrack img').count(), 0);
    assert.equal(await page.locator('#taskTrack .job-name').textContent(), evil);
    assert.equal(await page.locator('#taskTrack .job-hint').textContent(), evil);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('a failed listing keeps the old cards and says so', async () => {
    const page = await tasksPage(three);
    await failWith(page, 'ListTimeJobs', '数据库被锁');
    await page.click('#tabChat');
    await page.click('#tabTasks');
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await page.locator('#toast').textContent(), '读不到定时任务列表：数据库被锁');
    assert.equal((await cards(page)).length, 3);
  });
});

describe('the buttons', () => {
  test('start switches a stopped job on and reads the list again', async () => {
    const page = await tasksPage([job({ id: 3, enabled: false })]);
    await answer(page, 'ToggleTimeJob', null);
    await answer(page, 'ListTimeJobs', [job({ id: 3, enabled: true, nextRunAt: '2026-03-03T09:00:00+08:00' })]);
    await page.click('#taskTrack .job-toggle');
    await until(page, () => document.querySelector('#taskTrack .job-toggle').textContent === '停止');
    assert.deepEqual(await callsOf(page, 'ToggleTimeJob'), [[3, true]]);
    assert.equal((await cards(page))[0].text, '周报 每 60 分钟 进行中 汇总本周访问数据 下次执行：2026-03-03T09:00:00+08:00 停止 删除');
  });

  test('a close hint offers the three answers; shelving it reloads without the hint', async () => {
    const page = await tasksPage([job({ id: 2, closeHint: 'j-2-1｜周报｜local — 整理' })]);
    const c = await cards(page);
    assert.deepEqual(c[0].buttons, ['继续', '放弃', '先搁着', '停止', '删除']);
    await answer(page, 'SettleTimeJob', null);
    await answer(page, 'ListTimeJobs', [job({ id: 2 })]);
    await page.getByRole('button', { name: '先搁着' }).click();
    await until(page, () => !document.querySelector('#taskTrack .job-hint'));
    assert.deepEqual(await callsOf(page, 'SettleTimeJob'), [[2, '先搁着']]);
    assert.deepEqual((await cards(page))[0].buttons, ['停止', '删除']);
  });

  test('a failed settle is shown and the list is read again', async () => {
    const page = await tasksPage([job({ id: 2, closeHint: 'j｜g｜w' })]);
    await failWith(page, 'SettleTimeJob', '写不进去');
    const lists = (await callsOf(page, 'ListTimeJobs')).length;
    await page.getByRole('button', { name: '继续' }).click();
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await page.locator('#toast').textContent(), '写不进去');
    await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'ListTimeJobs').length > n, lists);
  });

  test('deleting asks first, names a nameless job by its id, and cancelling calls nothing', async () => {
    const page = await tasksPage([job({ id: 7, name: '' })]);
    await answer(page, 'DeleteTimeJob', null);
    const lists = (await callsOf(page, 'ListTimeJobs')).length;
    await page.click('#taskTrack .job-del');
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await page.locator('#askText').textContent(), '删除「#7」？');
    await page.click('#askCancel');
    await settle(page);
    assert.deepEqual(await callsOf(page, 'DeleteTimeJob'), []);
    assert.equal((await callsOf(page, 'ListTimeJobs')).length, lists);

    await answer(page, 'ListTimeJobs', []);
    await page.click('#taskTrack .job-del');
    await until(page, () => !document.getElementById('askDialog').hidden);
    await page.click('#askOk');
    await until(page, () => document.querySelector('#taskTrack .job-empty') !== null);
    assert.deepEqual(await callsOf(page, 'DeleteTimeJob'), [[7]]);
    assert.equal(await page.locator('#taskStatus').textContent(), '');
  });
});

describe('captions', () => {
  test('a change of language repaints the cards and the pill', async () => {
    const page = await tasksPage([job({ running: true, enabled: false })]);
    await page.evaluate(() => { state.lang = 'en'; show('work'); });
    assert.equal(await page.locator('#fab').textContent(), 'Chat & tasks 1');
    const c = await cards(page);
    assert.match(c[0].text, /Every 60 min Stopped/);
    assert.deepEqual(c[0].buttons, ['Start', 'Delete']);
  });
});
