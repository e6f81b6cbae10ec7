// The reception console: the visitor list (merged entries, week groups,
// paging, filters, search), the open conversation (hosting controls, the
// reply shown at once, translation, message content), the visit trail, the
// badge, the events, the reset on a site change, and that what visitors and
// the model wrote never runs as markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, failWith, emit, callsOf, text, visible, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const ORIGIN = 'https://shop.example.com';

// A visitor row as the program sends it.
const row = (uuid, extra = {}) => ({
  uuid, name: '', ip: '', online: false, hasChat: false, lastActive: '2026-03-02T08:00:00Z', note: '', unread: 0,
  intent: '', taken: false, starred: false, invalid: false, userUUID: '', hosting: 'ai', handlerDisplay: '', ...extra,
});
const detail = (visitor, messages = []) => ({ visitor, messages });
const msg = (role, content, extra = {}) => ({ id: 1, role, kind: 'text', content, at: '2026-03-02T08:30:00Z', ...extra });

// A signed-in page in Shanghai time (the fake clock stands at Monday
// 2026-03-02 17:00 there) with the reception tab open and the list loaded.
// An answer given as undefined leaves the method unbound.
async function rxPage(rows, answers = {}) {
  const all = {
    GetState: signedIn, ChatHistory: null, ReceptionUnreadCount: 0, ListReception: rows, RefreshReception: rows,
    LookupGeoIP: '', ...answers,
  };
  for (const name of Object.keys(all)) if (all[name] === undefined) delete all[name];
  const page = await openPage(browser, { timezone: 'Asia/Shanghai', answers: all });
  // Images of the site answer at once, and never from the network.
  await page.context().route(/^https?:\/\/(shop|cdn)\.example/, (route) => route.fulfill({ status: 404, body: '' }));
  await until(page, () => window.__bridge.calls.some((c) => c.name === 'RefreshReception'));
  await settle(page);
  await page.click('#tabReception');
  await until(page, () => window.__bridge.calls.filter((c) => c.name === 'RefreshReception').length >= 2);
  await settle(page);
  return page;
}

// Answers of `name` wait until the test settles them, oldest first.
async function hold(page, name) {
  await page.evaluate((n) => {
    window.__held = window.__held || {};
    window.__held[n] = [];
    window.__bridge.answers[n] = () => new Promise((resolve, reject) => window.__held[n].push({ resolve, reject }));
  }, name);
}

async function release(page, name, value, { at = 0, error = null } = {}) {
  await until(page, ([n, i]) => window.__held && window.__held[n] && window.__held[n].length > i, [name, at]);
  await page.evaluate(([n, v, i, err]) => {
    const [held] = window.__held[n].splice(i, 1);
    if (err) held.reject(new Error(err));
    else held.resolve(v);
  }, [name, value, at, error]);
  await settle(page);
}

// The list as shown: week headers as "# label" lines, entries as
// "title|unread|time|line".
const listed = (page) => page.evaluate(() => [...document.querySelectorAll('#rxList > *')].map((n) => {
  if (n.classList.contains('rx-week')) return '# ' + n.textContent;
  if (!n.classList.contains('rx-item')) return n.textContent;
  const part = (s) => { const x = n.querySelector(s); return x ? x.textContent : ''; };
  return [part('.rx-item-title'), part('.rx-unread'), part('.rx-item-time'), part('.rx-item-line')].join('|');
}));

const titles = (page) => page.evaluate(() => [...document.querySelectorAll('#rxList .rx-item-title')].map((n) => n.textContent));

const clickEntry = (page, title) => page.locator('#rxList .rx-item', { has: page.locator('.rx-item-title', { hasText: title }) }).first().click();

// Opens the entry titled `title` and waits for its pane.
async function openEntry(page, title) {
  await clickEntry(page, title);
  await until(page, () => !document.getElementById('visitorPane').hidden && document.querySelector('#visitorPane .rx-head'));
}

const thread = (page) => page.evaluate(() => [...document.querySelectorAll('#rxThread > *')].map((n) => {
  if (!n.classList.contains('rx-msg')) return n.textContent;
  return n.querySelector('.rx-msg-name').textContent + '(' + n.querySelector('.rx-msg-avatar').textContent + '): '
    + n.querySelector('.rx-msg-body').textContent.trim();
}));

const controls = (page) => page.evaluate(() => ({
  status: document.querySelector('#visitorPane .rx-status').textContent,
  buttons: [...document.querySelectorAll('#visitorPane .rx-control')].map((b) => b.textContent + (b.disabled ? ' (off)' : '')),
  composer: !document.getElementById('rxComposer').hidden,
  notice: (document.querySelector('#visitorPane .rx-notice-title') || {}).textContent || '',
}));

const sendState = (page) => page.evaluate(() => {
  const b = document.getElementById('rxSend');
  return [b.textContent, b.disabled, document.getElementById('rxReply').disabled];
});

const toastText = async (page) => {
  await until(page, () => !document.getElementById('toast').hidden);
  return text(page, '#toast');
};

describe('the list', () => {
  test('rows merge by user, by name before "#", else by uuid; titles, unread sums, notes and intents', async () => {
    const page = await rxPage([
      row('u-new-aaaaaa', { name: '王先生#2', userUUID: 'U1', unread: 2, lastActive: '2026-03-02T08:50:00Z', intent: '购买意向：想买 10 台水泵' }),
      row('bob-1', { name: 'Bob#a', lastActive: '2026-03-02T08:40:00Z', note: '老客户', online: true }),
      row('u-old-bbbbbb', { name: '另一个名字', userUUID: 'U1', unread: 3, lastActive: '2026-03-02T08:20:00Z', note: '要报价' }),
      row('bob-2', { name: 'Bob#b', lastActive: '2026-03-02T08:10:00Z', unread: 1 }),
      row('0123456789abcdef', { name: '0123456789abcdef', lastActive: '2026-03-02T08:00:00Z', intent: '投诉\n回复太慢' }),
      row('hash-1', { name: '#7 号', lastActive: '2026-03-02T07:50:00Z', intent: '随便看看' }),
      row('lots', { name: '大客户', unread: 150, lastActive: '2026-03-02T07:40:00Z' }),
      row('gone', { name: '无效的人', invalid: true, unread: 4, online: true }),
    ]);
    assert.deepEqual(await listed(page), [
      '# 本周 · 5',
      '王先生|5|16:50|📝 要报价',
      'Bob|1|16:40|📝 老客户',
      '访客_abcdef||16:00|⚠️ 投诉 回复太慢',
      '#7 号||15:50|💬 咨询 随便看看',
      '大客户|99+|15:40|',
    ]);
    // Online and unread counts beside their filters leave invalid visitors out.
    assert.equal(await text(page, '#rxOnlineCount'), '1');
    assert.equal(await text(page, '#rxUnreadCount'), '3');
    // The tag of entries with a history.
    assert.equal(await page.locator('#rxList .rx-history').count(), 3);
    const intents = await page.evaluate(() => [
      '购买意向：想买', '业务咨询 ：  合作', '售后\n退货', '闲逛', '技术支持:接口', '价格很关心\n问了两次\n\n还要样品', '只有一行',
    ].map((s) => { const i = rxIntent(s); return [i.icon, i.type, i.desc].join('|'); }));
    assert.deepEqual(intents, [
      '🎯|购买意向|想买', '💬|业务咨询|合作', '⚠️|售后|退货', '👀|闲逛|', '💬|技术支持|接口',
      '💬|价格很关心|问了两次 还要样品', '💬|咨询|只有一行',
    ]);
    assert.deepEqual(page.problems, []);
  });

  test('week groups start at local Monday 00:00, fold, and keep folding over repaints', async () => {
    // Monday 01:00 in Shanghai is still Sunday in UTC.
    const page = await rxPage([
      row('a', { name: '周一凌晨', lastActive: '2026-03-01T17:00:00Z' }),
      row('b', { name: '周日深夜', lastActive: '2026-03-01T15:59:00Z' }),
      row('c', { name: '上周一', lastActive: '2026-02-23' }),
      row('d', { name: '更早', lastActive: '2026-02-22T15:59:00Z' }),
      row('e', { name: '看不懂', lastActive: 'xxxx-yy-zz 12:34 后' }),
    ]);
    assert.deepEqual(await listed(page), [
      '# 本周 · 1', '周一凌晨||01:00|',
      '# 上周 · 2', '周日深夜||23:59|', '上周一||00:00|',
      '# 更远 · 2', '看不懂||12:34|', '更早||23:59|',
    ]);
    await page.click('#rxList .rx-week[data-week="last"]');
    await emit(page, 'reception-row', row('a', { name: '周一凌晨', lastActive: '2026-03-01T17:00:00Z', unread: 1 }));
    assert.deepEqual(await listed(page), [
      '# 本周 · 1', '周一凌晨|1|01:00|',
      '# 上周 · 2',
      '# 更远 · 2', '看不懂||12:34|', '更早||23:59|',
    ]);
  });

  test('twenty entries at a time; then pages of the store until an empty one; the online filter shows all', async () => {
    const many = (from, n, extra = {}) => Array.from({ length: n }, (_, i) => {
      const k = from + i;
      return row('v' + k, { name: '客' + String(k).padStart(2, '0'), lastActive: '2026-03-02T08:' + String(59 - k).padStart(2, '0') + ':00Z', ...extra });
    });
    const page = await rxPage(many(0, 30, { online: true }));
    const scrollEnd = () => page.evaluate(() => { const l = document.getElementById('rxList'); l.scrollTop = l.scrollHeight; });
    assert.equal((await titles(page)).length, 20);
    await scrollEnd();
    await until(page, () => document.querySelectorAll('#rxList .rx-item').length === 30);
    await answer(page, 'ListReceptionSlice', [...many(29, 1), ...many(30, 15)]);
    await scrollEnd();
    await until(page, () => document.querySelectorAll('#rxList .rx-item').length === 45);
    assert.deepEqual(await callsOf(page, 'ListReceptionSlice'), [['', 30, 20]]);
    await answer(page, 'ListReceptionSlice', []);
    await scrollEnd();
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListReceptionSlice').length === 2);
    assert.deepEqual((await callsOf(page, 'ListReceptionSlice'))[1], ['', 45, 20]);
    // No more pages: scrolling reads nothing until the list is loaded again.
    await page.evaluate(() => { const l = document.getElementById('rxList'); l.scrollTop = 0; });
    await scrollEnd();
    await settle(page);
    assert.equal((await callsOf(page, 'ListReceptionSlice')).length, 2);

    // Every online entry shows under the online filter.
    await page.click('#rxFilters [data-filter="online"]');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListReception').length === 3);
    assert.deepEqual((await callsOf(page, 'ListReception'))[2], ['online']);
    await settle(page);
    assert.equal((await titles(page)).length, 30);
    assert.equal(await page.getAttribute('#rxFilters [data-filter="online"]', 'class'), 'rx-filter active');
    // Clicking the active filter clears it; the limit is 20 again and paging starts afresh.
    await page.evaluate(() => { document.getElementById('rxList').scrollTop = 0; });
    await page.click('#rxFilters [data-filter="online"]');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListReception').length === 4);
    await settle(page);
    assert.equal((await titles(page)).length, 20);
  });

  test('filters, the empty texts, and a "reception" event ignored while a filter is on', async () => {
    const page = await rxPage([
      row('a', { name: '甲', unread: 2, starred: true }),
      row('b', { name: '乙', hasChat: true, lastActive: '2026-03-02T07:00:00Z' }),
      row('c', { name: '丙', invalid: true }),
    ]);
    const pick = async (filter, want, rows) => {
      if (rows) await answer(page, 'ListReception', rows);
      const before = (await callsOf(page, 'ListReception')).length;
      await page.click(`#rxFilters [data-filter="${filter}"]`);
      await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'ListReception').length > n, before);
      await settle(page);
      assert.deepEqual(await titles(page), want, filter);
    };
    await pick('unread', ['甲']);
    await pick('chat', ['甲', '乙']);
    await pick('star', ['甲']);
    await pick('invalid', ['丙']);
    // While a filter is on, the list event changes nothing; a row event still does.
    await emit(page, 'reception', [row('z', { name: '新来的' })]);
    assert.deepEqual(await titles(page), ['丙']);
    await emit(page, 'reception-row', row('y', { name: '也无效', invalid: true, lastActive: '2026-03-02T08:59:00Z' }));
    assert.deepEqual(await titles(page), ['也无效', '丙']);
    await pick('invalid', ['甲', '乙']);
    await emit(page, 'reception', [row('z', { name: '新来的' })]);
    assert.deepEqual(await titles(page), ['新来的']);
    await pick('unread', [], []);
    assert.deepEqual(await listed(page), ['还没有未读访客']);
  });

  test('search runs 180 ms after typing; a stale answer is dropped; visitors found by their chat stay listed', async () => {
    const page = await rxPage([row('a', { name: 'Alice' }), row('b', { name: 'Bob' })]);
    await hold(page, 'SearchReception');
    await page.fill('#rxSearch', '水');
    await page.clock.runFor(179);
    assert.deepEqual(await callsOf(page, 'SearchReception'), []);
    await page.fill('#rxSearch', '水泵');
    await page.clock.runFor(179);
    assert.deepEqual(await callsOf(page, 'SearchReception'), []);
    await page.clock.runFor(1);
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SearchReception'));
    await page.fill('#rxSearch', '水泵价格');
    await page.clock.runFor(180);
    assert.deepEqual(await callsOf(page, 'SearchReception'), [['水泵'], ['水泵价格']]);
    await answer(page, 'ListReceptionByUUIDs', [row('z', { name: 'Zed' })]);
    await release(page, 'SearchReception', ['z'], { at: 1 });
    await until(page, () => document.querySelectorAll('#rxList .rx-item').length === 1);
    assert.deepEqual(await titles(page), ['Zed']);
    // The older search answers last: dropped.
    await release(page, 'SearchReception', ['a']);
    assert.deepEqual(await callsOf(page, 'ListReceptionByUUIDs'), [[['z']]]);
    assert.deepEqual(await titles(page), ['Zed']);
    // While searching, the list event is ignored.
    await emit(page, 'reception', [row('a', { name: 'Alice' })]);
    assert.deepEqual(await titles(page), ['Zed']);

    // A failed search filters the held rows by name, uuid, note and intent.
    const held = [row('a', { name: 'Alice' }), row('b', { name: 'Bob', note: '想要水泵' })];
    await answer(page, 'ListReception', held);
    await answer(page, 'RefreshReception', held);
    await page.fill('#rxSearch', '');
    await page.clock.runFor(180);
    await until(page, () => document.querySelectorAll('#rxList .rx-item').length === 2);
    await failWith(page, 'SearchReception', 'database is locked');
    await page.fill('#rxSearch', '水泵');
    await page.clock.runFor(180);
    await until(page, () => document.querySelectorAll('#rxList .rx-item').length === 1);
    assert.deepEqual(await titles(page), ['Bob']);
    await page.fill('#rxSearch', '没有的');
    await page.clock.runFor(180);
    await until(page, () => document.querySelector('#rxList .rx-empty'));
    assert.deepEqual(await listed(page), ['没有匹配的访客']);
  });

  test('the entry menu: note, star and invalid mark', async () => {
    const page = await rxPage([
      row('new', { name: '客户', userUUID: 'U', lastActive: '2026-03-02T08:30:00Z' }),
      row('old', { name: '客户', userUUID: 'U', lastActive: '2026-03-02T08:00:00Z', note: '旧备注', starred: true }),
    ], { SetReceptionNote: null, SetReceptionStar: null, SetReceptionInvalid: null });
    const menu = async (label) => {
      await page.locator('#rxList .rx-item').first().click({ button: 'right' });
      assert.equal(await visible(page, '#rxMenu'), true);
      await page.click(`#rxMenu >> text=${label}`);
    };
    const loads = () => page.evaluate(() => window.__bridge.calls.filter((c) => c.name === 'ListReception').length);
    const before = await loads();
    await menu('修改备注');
    assert.equal(await text(page, '#askText'), '客户备注');
    assert.equal(await page.inputValue('#askInput'), '旧备注');
    await page.click('#askCancel');
    await settle(page);
    assert.deepEqual(await callsOf(page, 'SetReceptionNote'), []);
    await menu('修改备注');
    await page.fill('#askInput', '  <b>重要</b> ');
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SetReceptionNote'));
    assert.deepEqual(await callsOf(page, 'SetReceptionNote'), [['new', '<b>重要</b>']]);
    await menu('取消关注');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SetReceptionStar'));
    assert.deepEqual(await callsOf(page, 'SetReceptionStar'), [['new', false]]);
    await menu('标为无效');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'SetReceptionInvalid').length === 2);
    assert.deepEqual(await callsOf(page, 'SetReceptionInvalid'), [['new', true], ['old', true]]);
    await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'ListReception').length >= n + 3, before);
    // A press outside closes the menu.
    await page.locator('#rxList .rx-item').first().click({ button: 'right' });
    await page.mouse.click(700, 450);
    assert.equal(await visible(page, '#rxMenu'), false);
  });
});

describe('the conversation', () => {
  test('two sessions of one user: both threads under "#", labels by hosting, the reply to the newest', async () => {
    const older = row('sess-older-111111', { name: '李雷', userUUID: 'U9', lastActive: '2026-03-02T07:00:00Z', ip: '1.2.3.4' });
    const newer = row('sess-newer-222222', { name: '李雷', userUUID: 'U9', lastActive: '2026-03-02T08:00:00Z', ip: '5.6.7.8', online: true });
    const page = await rxPage([newer, older], { LookupGeoIP: '上海' });
    await page.evaluate(([o, n]) => {
      window.__bridge.answers.OpenReception = ([uuid]) => (uuid === o.uuid
        ? { visitor: o, messages: [{ id: 1, role: 'visitor', kind: 'text', content: '在吗', at: '2026-03-02T07:00:00Z' }, { id: 2, role: 'staff', kind: 'text', content: '在的', at: 'bad time 2026-3-2 15:01 here' }] }
        : { visitor: { ...n, taken: true, hosting: 'staff' }, messages: [] });
    }, [older, newer]);
    await openEntry(page, '李雷');
    assert.deepEqual(await callsOf(page, 'OpenReception'), [[older.uuid], [newer.uuid]]);
    assert.deepEqual(await thread(page), ['#111111', '访客(访): 在吗', '人工客服(人): 在的', '#222222', '这段还没有聊天']);
    const times = await page.evaluate(() => [...document.querySelectorAll('#rxThread .rx-msg-time')].map((n) => n.textContent));
    assert.deepEqual(times, ['2026-03-02 15:00', '2026-3-2 15:01']);
    assert.equal(await text(page, '#visitorPane .rx-head-name'), '李雷');
    assert.equal(await page.getAttribute('#visitorPane .rx-id', 'title'), '点击复制完整 ID: ' + newer.uuid);
    assert.equal(await text(page, '#visitorPane .rx-id'), 'ID: ' + newer.uuid.slice(-8));
    await until(page, () => document.querySelector('#visitorPane .rx-place').textContent === '🌐 上海');
    assert.deepEqual(await callsOf(page, 'LookupGeoIP'), [['5.6.7.8']]);
    // The middle stage belongs to the conversation; the chat dock stays hidden.
    assert.equal(await visible(page, '#guide'), false);
    assert.equal(await visible(page, '#inputDock'), false);
    assert.equal(await page.locator('#rxList .rx-item.active').count(), 1);

    await answer(page, 'SendReception', null);
    await page.fill('#rxReply', '  您好  ');
    await page.press('#rxReply', 'Enter');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SendReception'));
    assert.deepEqual(await callsOf(page, 'SendReception'), [[newer.uuid, '您好']]);
    // Copy of the id, with its mark.
    await page.click('#visitorPane .rx-id');
    await until(page, () => document.querySelector('#visitorPane .rx-id').textContent === '已复制 ✓');
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), [newer.uuid]);
    await page.clock.runFor(1500);
    assert.equal(await text(page, '#visitorPane .rx-id'), 'ID: ' + newer.uuid.slice(-8));
  });

  test('control states by hosting; take-over and hand-back show their progress', async () => {
    const v = row('v-1', { name: '访客甲' });
    const page = await rxPage([v], { OpenReception: detail(v, [msg('staff', '我是 AI')]), OpenReceptionQuiet: detail(v) });
    await openEntry(page, '访客甲');
    assert.deepEqual(await controls(page), { status: 'AI 托管中', buttons: ['立即接管', '立即人工接入'], composer: false, notice: 'AI 智能助手托管接待中' });
    assert.deepEqual(await thread(page), ['AI 智能助手(AI): 我是 AI']);

    await hold(page, 'TakeoverReception');
    await page.click('#visitorPane .rx-takeover');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'TakeoverReception'));
    assert.deepEqual((await controls(page)).buttons, ['正在接管 (off)', '正在接管 (off)']);
    // A second click while the first runs does nothing.
    await page.locator('#visitorPane .rx-join').dispatchEvent('click');
    assert.equal((await callsOf(page, 'TakeoverReception')).length, 1);
    await answer(page, 'OpenReception', detail({ ...v, taken: true, hosting: 'staff' }, [msg('staff', '我是 AI')]));
    await release(page, 'TakeoverReception', null);
    await until(page, () => document.querySelector('#visitorPane .rx-status').textContent === '人工服务中');
    assert.deepEqual(await controls(page), { status: '人工服务中', buttons: ['交还 AI'], composer: true, notice: '' });
    assert.deepEqual(await thread(page), ['人工客服(人): 我是 AI']);
    await until(page, () => document.activeElement === document.getElementById('rxReply'));
    assert.deepEqual(await sendState(page), ['发送', false, false]);

    await hold(page, 'ReleaseReception');
    await page.click('#visitorPane .rx-giveback');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'ReleaseReception'));
    assert.deepEqual((await controls(page)).buttons, ['正在交还 (off)']);
    await answer(page, 'OpenReception', detail(v));
    await release(page, 'ReleaseReception', null);
    await until(page, () => document.querySelector('#visitorPane .rx-status').textContent === 'AI 托管中');
    assert.deepEqual(await callsOf(page, 'ReleaseReception'), [['v-1']]);

    // A refused take-over shows the program's error and leaves the state.
    await failWith(page, 'TakeoverReception', '登录信息里没有用户编号');
    await page.click('#visitorPane .rx-takeover');
    assert.equal(await toastText(page), '登录信息里没有用户编号');
    assert.deepEqual((await controls(page)).buttons, ['立即接管', '立即人工接入']);

    // Someone else hosts: status only, and the other notice.
    for (const [hosting, status] of [['quib', 'QUIB 接待中'], ['staff', '人工服务中']]) {
      await answer(page, 'OpenReceptionQuiet', detail({ ...v, hosting }, [msg('staff', '稍等')]));
      await emit(page, 'reception-row', { ...v, hosting });
      await until(page, (s) => document.querySelector('#visitorPane .rx-status').textContent === s, status);
      assert.deepEqual(await controls(page), { status, buttons: [], composer: false, notice: '当前已有接待人' });
      assert.deepEqual(await thread(page), [(hosting === 'quib' ? 'QUIB(Q)' : '人工客服(人)') + ': 稍等']);
    }
  });

  test('a take-over after an event moved the hosting away from AI is refused without a call', async () => {
    const v = row('v-2', { name: '访客乙' });
    const page = await rxPage([v], { OpenReception: detail(v), TakeoverReception: null });
    await openEntry(page, '访客乙');
    await hold(page, 'OpenReceptionQuiet');
    await emit(page, 'reception-row', { uuid: 'v-2', hosting: 'quib' });
    // The pane is still the old one while it is read again.
    await page.click('#visitorPane .rx-takeover');
    assert.equal(await toastText(page), '须先由当前接待人交还 AI，才能再接管');
    assert.deepEqual(await callsOf(page, 'TakeoverReception'), []);
  });

  test('a reply shows at once and stays when sending fails; translating shows progress', async () => {
    const v = row('v-3', { name: 'Anna', taken: true, hosting: 'staff' });
    const page = await rxPage([v], { OpenReception: detail(v, []) });
    await openEntry(page, 'Anna');
    assert.deepEqual(await thread(page), ['暂无对话记录']);
    await hold(page, 'SendReception');
    await page.fill('#rxReply', '马上发货');
    await page.click('#rxSend');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SendReception'));
    assert.deepEqual(await thread(page), ['人工客服(人): 马上发货']);
    assert.equal(await page.inputValue('#rxReply'), '');
    assert.deepEqual(await sendState(page), ['发送中', true, true]);
    await release(page, 'SendReception', null, { error: '接待长连未就绪' });
    assert.equal(await toastText(page), '接待长连未就绪');
    assert.deepEqual(await thread(page), ['人工客服(人): 马上发货']);
    assert.deepEqual(await sendState(page), ['发送', false, false]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rxReply');
    // Shift+Enter and Alt+Enter break the line; blank text sends nothing.
    await page.keyboard.type('一');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('二');
    await page.keyboard.press('Alt+Enter');
    await page.keyboard.type('三');
    assert.equal(await page.inputValue('#rxReply'), '一\n二\n三');
    assert.equal((await callsOf(page, 'SendReception')).length, 1);

    // Translate first: the box is translated at once.
    await hold(page, 'TranslateReception');
    await page.check('#rxAutoTrans');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'TranslateReception'));
    assert.deepEqual(await callsOf(page, 'TranslateReception'), [['一\n二\n三']]);
    assert.deepEqual(await sendState(page), ['翻译中', true, true]);
    await release(page, 'TranslateReception', 'One\nTwo\nThree');
    assert.equal(await page.inputValue('#rxReply'), 'One\nTwo\nThree');
    assert.deepEqual(await sendState(page), ['发送', false, false]);
    // An empty translation is an error; the box keeps its text.
    await page.uncheck('#rxAutoTrans');
    await answer(page, 'TranslateReception', '  ');
    await page.check('#rxAutoTrans');
    assert.equal(await toastText(page), '没有得到译文');
    assert.equal(await page.inputValue('#rxReply'), 'One\nTwo\nThree');

    // One message translated under its bubble.
    await hold(page, 'TranslateReception');
    await page.hover('#rxThread .rx-msg');
    await page.click('#rxThread .rx-msg-translate');
    assert.equal(await text(page, '#rxThread .rx-msg-trans'), '正在翻译…');
    assert.equal(await page.isDisabled('#rxThread .rx-msg-translate'), true);
    await release(page, 'TranslateReception', 'Shipping right away');
    assert.equal(await text(page, '#rxThread .rx-msg-trans'), 'Shipping right away');
    assert.equal(await page.isDisabled('#rxThread .rx-msg-translate'), false);
    await failWith(page, 'TranslateReception', '没有可用模型');
    await page.click('#rxThread .rx-msg-translate');
    assert.equal(await toastText(page), '没有可用模型');
    assert.equal(await visible(page, '#rxThread .rx-msg-trans'), false);
  });

  test('message content: images, section cards and Markdown, addresses under the site origin', async () => {
    const section = JSON.stringify({ section_uuid: 's1', html: '<div style="display: flex; align-items: center"><img src="/p/pump.png" alt="泵"><strong>水泵 A</strong><span>流量 10 m³/h</span></div><div style="background:#eee"><h4>阀门 B</h4><p>DN50</p></div>' });
    const v = row('v-4', { name: '看图的人' });
    const page = await rxPage([v], {
      OpenReception: detail(v, [
        msg('visitor', '/uploads/a.png'),
        msg('visitor', 'uploads/b.JPG?x=1'),
        msg('visitor', '{"url":"https://cdn.example.com/c.webp"}'),
        msg('visitor', '看这个 ![图](//cdn.example.com/d.gif)'),
        msg('visitor', 'e.bin', { kind: 'image' }),
        msg('visitor', '__quarn_section__:' + section),
        msg('visitor', '&lt;div class="quarn-section" data-quarn-section-uuid="s2"&gt;&lt;p&gt;关于我们&lt;/p&gt;&lt;/div&gt;'),
        msg('visitor', '**很好** 的 `产品`'),
      ]),
    });
    await openEntry(page, '看图的人');
    const bodies = await page.evaluate(() => [...document.querySelectorAll('#rxThread .rx-msg-body')].map((b) => {
      const first = b.firstElementChild;
      if (first.tagName === 'IMG') return 'img ' + first.getAttribute('src');
      if (first.classList.contains('rx-card')) {
        return [first.querySelector('.rx-card-head').textContent,
          ...[...first.querySelectorAll('.rx-card-item')].map((i) => (i.querySelector('img') ? i.querySelector('img').getAttribute('src') + ' ' + i.querySelector('img').alt : '📌')
            + ' ' + i.querySelector('.rx-card-title').textContent + ' / ' + i.querySelector('.rx-card-desc').textContent),
          ...(first.querySelector('.rx-card-html') ? [first.querySelector('.rx-card-html').innerHTML] : [])].join(' | ');
      }
      return first.innerHTML.trim();
    }));
    assert.deepEqual(bodies, [
      'img https://shop.example.com/uploads/a.png',
      'img https://shop.example.com/uploads/b.JPG?x=1',
      'img https://cdn.example.com/c.webp',
      'img //cdn.example.com/d.gif',
      'img https://shop.example.com/e.bin',
      '🧩 官网页面信息元 · 产品规格咨询 | https://shop.example.com/p/pump.png 泵 水泵 A / 流量 10 m³/h | 📌 阀门 B / DN50',
      '🧩 官网页面信息元 | <div class="quarn-section" data-quarn-section-uuid="s2"><p>关于我们</p></div>',
      '<p><strong>很好</strong> 的 <code>产品</code></p>',
    ]);
  });

  test('events: a new message re-reads the thread and keeps the unsent reply; a list event re-opens on a hosting change', async () => {
    const v = row('v-5', { name: '老王', taken: true, hosting: 'staff' });
    const page = await rxPage([v], { OpenReception: detail(v, [msg('visitor', '第一句')]) });
    await openEntry(page, '老王');
    await page.fill('#rxReply', '写了一半');
    await answer(page, 'OpenReceptionQuiet', detail(v, [msg('visitor', '第一句'), msg('visitor', '第二句')]));
    await emit(page, 'reception-msg', { uuid: 'other', messages: [] });
    await emit(page, 'reception-msg', { uuid: 'v-5', messages: [msg('visitor', '不用这个')] });
    await until(page, () => document.querySelectorAll('#rxThread .rx-msg').length === 2);
    assert.deepEqual(await callsOf(page, 'OpenReceptionQuiet'), [['v-5']]);
    assert.deepEqual(await thread(page), ['访客(访): 第一句', '访客(访): 第二句']);
    assert.equal(await page.inputValue('#rxReply'), '写了一半');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rxReply');
    // The same flags: nothing to re-open; new ones: re-opened.
    await emit(page, 'reception', [v]);
    await settle(page);
    assert.equal((await callsOf(page, 'OpenReceptionQuiet')).length, 1);
    await answer(page, 'OpenReceptionQuiet', detail({ ...v, taken: false, hosting: 'ai' }));
    await emit(page, 'reception', [{ ...v, taken: false, hosting: 'ai' }]);
    await until(page, () => document.querySelector('#visitorPane .rx-status').textContent === 'AI 托管中');
    // A file taking the middle stage hides the pane; events no longer re-open it.
    await page.evaluate(() => showStage());
    assert.equal(await visible(page, '#visitorPane'), false);
    await emit(page, 'reception-msg', { uuid: 'v-5', messages: [] });
    await settle(page);
    assert.equal((await callsOf(page, 'OpenReceptionQuiet')).length, 2);
  });
});

describe('trail, badge and site', () => {
  test('the visit trail: timeline, stay texts, the empty and failed reads', async () => {
    const v = row('v-6', { name: '游客' });
    const page = await rxPage([v], { OpenReception: detail(v) });
    await openEntry(page, '游客');
    await answer(page, 'ReceptionTrail', [
      { action: 'PAGE_VIEW', at: '2026-03-02T08:05:09Z', snapshot: '{"title":"产品页","path":"/products"}', duration: 75 },
      { action: 'QUOTATION_HOVER', at: 'gestern', snapshot: '{"target_title":"报价单","url":"https://shop.example.com/q"}', duration: 120000 },
      { action: 'SECTION_CLICK', at: '2026-03-02T07:00:00Z', snapshot: 'not json', duration: 30 },
      { action: 'SCROLL', at: '', snapshot: '', duration: 0 },
      { action: '', at: '', snapshot: '{}', duration: 5000 },
    ]);
    await page.click('#visitorPane .rx-trail-btn');
    await until(page, () => !document.getElementById('rxTrailCount').hidden);
    assert.deepEqual(await callsOf(page, 'ReceptionTrail'), [['v-6']]);
    assert.equal(await text(page, '#rxTrailCount'), '5 步');
    const cards = await page.evaluate(() => [...document.querySelectorAll('#rxTrailBody .rx-trail-item')].map((c) => [
      c.querySelector('.rx-trail-badge').textContent, c.querySelector('.rx-trail-time').textContent,
      c.querySelector('.rx-trail-title').textContent, (c.querySelector('.rx-trail-path') || {}).textContent || '',
      (c.querySelector('.rx-trail-stay') || {}).textContent || '', c.classList.contains('latest') ? (c.querySelector('.rx-trail-latest').textContent) : '',
    ].join(' | ')));
    assert.deepEqual(cards, [
      '📄 浏览页面 | 03-02 16:05:09 | 产品页 | /products | 停留 1分15秒 | 最新活动',
      '🏷️ 留意报价 | gestern | 报价单 | https://shop.example.com/q | 停留 2分 | ',
      '🖱️ 交互点击 | 03-02 15:00:00 | 交互点击 |  | 停留 30秒 | ',
      '🔹 SCROLL |  | SCROLL |  |  | ',
      '🔹 轨迹动态 |  | 轨迹动态 |  | 停留 83分20秒 | ',
    ]);
    assert.equal(await page.getAttribute('#rxTrailBody .rx-trail-item:nth-child(2) .rx-trail-time', 'title'), 'gestern');
    assert.deepEqual(await page.evaluate(() => [1, 59, 60, 5001, 61000].map((d) => rxStayText(d))),
      ['停留 1秒', '停留 59秒', '停留 1分', '停留 5秒', '停留 1分1秒']);
    assert.deepEqual(await page.evaluate(() => { useLang('en'); const out = [75, 30].map((d) => rxStayText(d)); useLang('zh'); return out; }),
      ['Stayed 1m15s', 'Stayed 30s']);
    // The backdrop closes it; so does ✕.
    await page.mouse.click(20, 20);
    assert.equal(await visible(page, '#rxTrailDialog'), false);

    await answer(page, 'ReceptionTrail', []);
    await page.click('#visitorPane .rx-trail-btn');
    await until(page, () => document.getElementById('rxTrailBody').textContent === '暂无该访客的访问记录');
    assert.equal(await visible(page, '#rxTrailCount'), false);
    await page.click('#rxTrailClose');
    assert.equal(await visible(page, '#rxTrailDialog'), false);

    const states = (await callsOf(page, 'GetState')).length;
    await failWith(page, 'ReceptionTrail', '登录已失效');
    await page.click('#visitorPane .rx-trail-btn');
    await until(page, () => document.getElementById('rxTrailBody').textContent === '登录已失效');
    await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'GetState').length > n, states);
    await page.click('#rxTrailClose');
    await failWith(page, 'ReceptionTrail', '  ');
    await page.click('#visitorPane .rx-trail-btn');
    await until(page, () => document.getElementById('rxTrailBody').textContent === '请求失败');
  });

  test('the badge: "99+" above 99, hidden at 0, the alert total, else the list as fallback', async () => {
    const page = await rxPage([row('a', { name: '甲', unread: 2 }), row('b', { name: '乙', unread: 1 })]);
    const badge = () => page.evaluate(() => [document.getElementById('rxBadge').hidden ? '' : document.getElementById('rxBadge').textContent,
      document.getElementById('tabReception').classList.contains('flash')]);
    assert.deepEqual(await badge(), ['', false]);
    await emit(page, 'reception-badge', 150);
    assert.deepEqual(await badge(), ['99+', true]);
    await emit(page, 'reception-badge', 99);
    assert.deepEqual(await badge(), ['99', true]);
    await emit(page, 'reception-alert', { name: '甲', text: '你好', unread: '7' });
    assert.deepEqual(await badge(), ['7', true]);
    await emit(page, 'reception-badge', 0);
    assert.deepEqual(await badge(), ['', false]);

    // Without a known total the list's unread messages count, and an alert
    // without one shows at least 1.
    const fresh = await rxPage([row('a', { name: '甲', unread: 2 }), row('b', { name: '乙', unread: 1 }), row('c', { invalid: true, unread: 9 })],
      { ReceptionUnreadCount: undefined });
    assert.equal(await text(fresh, '#rxBadge'), '3');
    await emit(fresh, 'reception-alert', { name: '甲', text: '在吗', unread: '' });
    assert.equal(await text(fresh, '#rxBadge'), '1');
  });

  test('a site change resets the console and loads the new list; the same site changes nothing', async () => {
    const v = row('v-7', { name: '站A访客' });
    const page = await rxPage([v], { OpenReception: detail(v, [msg('visitor', '你好')]) });
    await openEntry(page, '站A访客');
    await page.fill('#rxSearch', '站A');
    await page.click('#rxList .rx-week');
    const loads = () => page.evaluate(() => window.__bridge.calls.filter((c) => c.name === 'ListReception').length);
    const before = await loads();
    await page.evaluate((s) => paint(s), { ...(await page.evaluate(() => state)) });
    await settle(page);
    assert.equal(await loads(), before);
    assert.equal(await visible(page, '#visitorPane'), true);

    await answer(page, 'ListReception', [row('w-1', { name: '站B访客' })]);
    await answer(page, 'RefreshReception', [row('w-1', { name: '站B访客' })]);
    await page.evaluate((s) => paint(s), { ...(await page.evaluate(() => state)), origin: 'https://b.example.com' });
    await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'ListReception').length > n, before);
    await settle(page);
    assert.equal(await visible(page, '#visitorPane'), false);
    assert.equal(await page.evaluate(() => document.getElementById('visitorPane').childElementCount), 0);
    assert.equal(await visible(page, '#guide'), true);
    assert.equal(await page.inputValue('#rxSearch'), '');
    assert.deepEqual(await listed(page), ['# 本周 · 1', '站B访客||16:00|']);
    assert.equal(await page.evaluate(() => rxOpen.key), '');
    // A message of the old site's visitor opens nothing.
    await emit(page, 'reception-msg', { uuid: 'v-7', messages: [] });
    await settle(page);
    assert.deepEqual(await callsOf(page, 'OpenReceptionQuiet'), []);
  });
});

describe('untrusted text', () => {
  test('visitor names, notes, intents and messages carrying markup run no script', async () => {
    const evil = '<img src=x onerror="window.__xss=(window.__xss||0)+1">';
    const v = row('v-8', {
      name: evil + '#1', note: '<b onmouseover="window.__xss=9">注</b>' + evil, intent: '购买意向：' + evil, ip: evil,
      taken: true, hosting: 'staff',
    });
    const page = await rxPage([v, row('v-9', { name: '<script>window.__xss=7</script>', intent: evil + '\n<svg onload="window.__xss=8">' })], {
      OpenReception: detail(v, [
        msg('visitor', evil),
        msg('visitor', '<script>window.__xss=2</script><svg onload="window.__xss=3"></svg>'),
        msg('visitor', '[点我](javascript:window.__xss=4) <a href="javascript:window.__xss=5">也点我</a> <iframe srcdoc="<script>parent.__xss=6</script>"></iframe>'),
        msg('visitor', '__quarn_section__:' + JSON.stringify({ section_uuid: 's', html: '<div onclick="window.__xss=10" style="display:flex"><strong onmouseover="window.__xss=11">标题</strong><img src="x" onerror="window.__xss=12"></div>' })),
        msg('visitor', '&lt;div class="quarn-section"&gt;&lt;img src=x onerror="window.__xss=13"&gt;&lt;/div&gt;'),
        msg('staff', '<img src=x onerror="window.__xss=14">', { kind: 'section' }),
      ]),
      LookupGeoIP: '<img src=x onerror="window.__xss=15">',
      TranslateReception: '<img src=x onerror="window.__xss=16">',
    });
    // Names and notes are text in the list.
    assert.equal(await page.locator('#rxList img, #rxList script, #rxList svg, #rxList b').count(), 0);
    assert.ok((await titles(page)).includes('<script>window.__xss=7</script>'));
    await openEntry(page, evil);
    assert.equal(await text(page, '#visitorPane .rx-head-name'), evil);
    await until(page, () => document.querySelector('#visitorPane .rx-place').textContent.includes('onerror'));
    await page.hover('#rxThread .rx-msg');
    await page.click('#rxThread .rx-msg-translate');
    await until(page, () => document.querySelector('#rxThread .rx-msg-trans').textContent.includes('onerror'));
    // Hover and click everything the markup offers.
    for (const selector of ['#rxThread a', '#rxThread strong', '#rxThread .rx-card', '#rxThread svg']) {
      for (const node of await page.locator(selector).all()) {
        await node.hover().catch(() => {});
        await node.click({ timeout: 2000 }).catch(() => {});
      }
    }
    await until(page, () => [...document.querySelectorAll('#visitorPane img')].every((i) => i.complete));
    await settle(page);
    const got = await page.evaluate(() => ({
      xss: window.__xss,
      handlers: [...document.querySelectorAll('#visitorPane *, #rxList *')].filter((n) => [...n.attributes].some((a) => /^on/i.test(a.name) || /javascript:/i.test(a.value))).length,
      scripts: document.querySelectorAll('#visitorPane script, #visitorPane iframe, #rxList script').length,
      href: location.href,
    }));
    assert.deepEqual(got, { xss: undefined, handlers: 0, scripts: 0, href: 'http://page.test/index.html' });
    assert.deepEqual(page.problems.filter((p) => !p.includes('404')), []);
  });
});

describe('captions', () => {
  const keys = ['reception', 'rxSearch', 'rxOnline', 'rxUnread', 'rxHasChat', 'rxStar', 'rxInvalid', 'rxNote', 'rxStarOn', 'rxStarOff',
    'rxInvalidOn', 'rxInvalidOff', 'rxEmptyMatch', 'rxEmptyUnread', 'rxEmpty', 'rxWeekThis', 'rxWeekLast', 'rxWeekOlder', 'rxHistory',
    'rxVisitor', 'rxStaff', 'rxQuib', 'rxAi', 'rxNoChat', 'rxOffline', 'rxCopyId', 'rxTrail', 'rxServing', 'rxServingQuib', 'rxGiveBack',
    'rxHosting', 'rxTakeover', 'rxNoLog', 'rxAutoTrans', 'rxSendKey', 'rxBreak', 'rxReplyPh', 'rxNotice', 'rxNoticeSub', 'rxOtherNotice',
    'rxOtherNoticeSub', 'rxJoin', 'rxCopiedMark', 'rxReleasing', 'rxTaking', 'rxTranslating', 'rxTranslate', 'rxTranslatingShort',
    'rxNoTrans', 'rxSending', 'rxNoteTitle', 'rxTrailTitle', 'rxTrailSub', 'rxTrailLoading', 'rxTrailEmpty', 'rxTrailSteps', 'rxLatest',
    'rxStaySec', 'rxStayMin', 'rxOpenPage', 'rxClick', 'rxHover', 'rxQuote', 'rxQuoteStay', 'rxVisit', 'rxBrowse', 'rxInteract', 'rxDwell',
    'rxWatchQuote', 'rxTrailAct', 'local', 'copy', 'copied', 'copyFail', 'requestFail',
    'workContinue', 'workAbandon', 'workShelve', 'taskEmpty', 'taskStop', 'taskStart', 'taskLastRun', 'taskNextRun', 'taskResult',
    'taskStopped', 'schedInterval', 'schedDaily', 'schedWeekly', 'schedMonthly', 'timejobsFail', 'winMax', 'taskRunning'];

  test('both tables hold every key of the console and the time jobs, key by key, with the same placeholders', async () => {
    const page = await rxPage([]);
    const got = await page.evaluate((ks) => ks.map((k) => {
      const zh = I18N.zh[k];
      const en = I18N.en[k];
      const names = (s) => (String(s).match(/\{\w+\}/g) || []).sort().join(',');
      return [k, typeof zh === 'string' && zh !== '', typeof en === 'string' && en !== '', names(zh) === names(en)];
    }), keys);
    assert.deepEqual(got.filter(([, zh, en, same]) => !(zh && en && same)), []);
    const texts = await page.evaluate(() => [I18N.zh.reception, I18N.zh.rxServingQuib, I18N.en.rxServingQuib, I18N.zh.rxQuib, I18N.en.rxQuib,
      I18N.zh.rxOtherNoticeSub, I18N.zh.rxReplyPh, I18N.zh.rxTrailLoading, I18N.zh.rxStayMin]);
    assert.deepEqual(texts, ['🎧 官网接待', 'QUIB 接待中', 'QUIB on duty', 'QUIB', 'QUIB', '须先由当前接待人交还 AI，才能再接管',
      '输入回复访客的内容...', '正在读取访问轨迹...', '停留 {m}分{rest}']);
  });

  test('switching to English repaints the list and the open conversation, keeping the unsent reply', async () => {
    const v = row('v-10', { name: '', uuid: 'v-10', taken: true, hosting: 'staff', hasChat: true });
    const page = await rxPage([v], { OpenReception: detail(v, [msg('staff', 'hi')]) });
    await openEntry(page, '访客_v-10');
    await page.fill('#rxReply', '未发送');
    await page.evaluate(() => useLang('en'));
    assert.deepEqual(await titles(page), ['Visitor_v-10']);
    assert.equal(await text(page, '#rxList .rx-history'), 'Has history');
    assert.equal(await text(page, '#rxList .rx-week'), 'This week · 1');
    assert.equal(await text(page, '#tabReception [data-i18n="reception"]'), '🎧 Visitors');
    assert.equal(await page.getAttribute('#rxSearch', 'placeholder'), 'Search visitors or chats');
    assert.deepEqual(await controls(page), { status: 'Staff serving', buttons: ['Hand back to AI'], composer: true, notice: '' });
    assert.deepEqual(await thread(page), ['Staff(S): hi']);
    assert.equal(await page.inputValue('#rxReply'), '未发送');
    assert.equal(await text(page, '#rxSend'), 'Send');
    // A program error in the table is shown in English.
    await page.evaluate(() => { rxOpen.hosting = 'quib'; rxOpen.taken = false; });
    await page.evaluate(() => rxTakeover());
    assert.equal(await toastText(page), 'The current host must hand back to AI before you can take over');
  });
});
