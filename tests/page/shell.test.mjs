// The page shell: start, repaint from a view, failure display, toasts, the
// clipboard helpers, the sync cover and the program's events.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, failWith, emit, callsOf, text, visible, until, signedOut, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

describe('start and repaint', () => {
  test('the page loads every script without a failed request and starts from GetState', async () => {
    const page = await openPage(browser, { answers: { GetState: { ...signedOut, theme: 'sage', origin: 'https://a.example' } } });
    await until(page, () => document.documentElement.dataset.theme === 'sage');
    assert.deepEqual(page.problems, []);
    assert.deepEqual(await page.evaluate(() => [CodeMirror.version, DOMPurify.version, typeof marked.parse,
      typeof js_beautify, typeof css_beautify, typeof html_beautify, typeof CodeMirror.fold.xml,
      typeof CodeMirror.fold.markdown, typeof CodeMirror.modes.htmlmixed]),
      ['5.65.18', '3.5.1', 'function', 'function', 'function', 'function', 'function', 'function', 'function']);
    // An origin without a token: the site button says so and the dialog is up.
    assert.equal(await text(page, '#siteBtn'), 'https://a.example · 未登录');
    assert.equal(await visible(page, '#gate'), true);
    assert.equal(await page.evaluate(() => state.origin), 'https://a.example');
  });

  test('a signed-in view shows the work area and starts the sync polling once', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await until(page, () => state.loggedIn === true);
    assert.equal(await visible(page, '#gate'), false);
    assert.equal(await text(page, '#siteBtn'), 'https://shop.example.com');
    await page.evaluate(() => { gateDismissed = true; paint(); });
    assert.equal(await page.evaluate(() => gateDismissed), false);
    await answer(page, 'SyncProgress', { steps: [] });
    await page.clock.runFor(1200);
    // One timer only, although paint ran twice: three reads in 1200 ms.
    assert.equal((await callsOf(page, 'SyncProgress')).length, 3);
  });

  test('without a site the button reads disconnected; a dismissed gate stays closed', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await until(page, () => document.getElementById('gate').hidden === false);
    assert.equal(await text(page, '#siteBtn'), '未连接站点');
    await page.evaluate(() => { gateDismissed = true; show('work'); });
    assert.equal(await visible(page, '#gate'), false);
    assert.equal(await page.evaluate(() => document.getElementById('gatePane').hidden), true);
  });

  test('a failed start goes to the toast', async () => {
    const page = await openPage(browser, { answers: {} });
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '没有这个方法: App.GetState');
  });
});

describe('the chat model button', () => {
  const cases = [
    { name: 'no model listed', view: { models: null, model: '' }, want: '没有可用的模型' },
    { name: 'the matching organisation model', view: { models: [{ id: 'member:qwen-a', name: 'qwen-a' }, { id: 'member:qwen-b', name: 'qwen-b' }], model: 'member:qwen-b' }, want: 'qwen-b' },
    { name: 'the first model when none matches', view: { models: [{ id: 'member:qwen-a', name: 'qwen-a' }], model: 'member:gone' }, want: 'qwen-a' },
    { name: 'a local model is marked', view: { models: [{ id: 'm1', name: 'GLM' }], model: 'm1' }, want: '[本地] GLM' },
    { name: 'a marked name is not marked twice', view: { models: [{ id: 'm1', name: '[本地] GLM' }], model: 'm1' }, want: '[本地] GLM' },
    { name: 'no name: the model code, then the id', view: { models: [{ id: 'official', model: '' }], model: 'official' }, want: 'official' },
  ];
  test('shows the model in use and stays locked', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    for (const c of cases) {
      const got = await page.evaluate((v) => { paint({ ...state, ...v }); const b = document.getElementById('modelBtn');
        return { text: b.textContent, locked: b.classList.contains('model-locked'), aria: b.getAttribute('aria-disabled'),
          title: b.title, menu: document.getElementById('modelMenu').hidden }; }, c.view);
      assert.deepEqual(got, { text: c.want, locked: true, aria: 'true', title: '对话模型已固定为组织 Qwen，不可修改', menu: true }, c.name);
    }
  });
});

describe('failures', () => {
  test('a program message is translated; an empty one reads request failed', async () => {
    const page = await openPage(browser, { answers: { GetState: { ...signedIn, lang: 'en' } } });
    await until(page, () => lang === 'en');
    await page.evaluate(() => fail(new Error('账号或密码不对')));
    assert.equal(await text(page, '#toast'), 'Wrong account or password');
    await page.evaluate(() => fail(new Error('')));
    assert.equal(await text(page, '#toast'), 'Request failed');
    await page.evaluate(() => fail('本站会话已过期，请重试当前操作'));
    assert.equal(await text(page, '#toast'), '本站会话已过期，请重试当前操作');
  });

  test('a lost login re-reads the state before the message shows', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await until(page, () => state.loggedIn === true);
    await answer(page, 'GetState', signedOut);
    await page.evaluate(() => fail(new Error('登录已失效')));
    assert.equal((await callsOf(page, 'GetState')).length, 2);
    assert.equal(await page.evaluate(() => state.loggedIn), false);
    assert.equal(await visible(page, '#gate'), true);
    // A failing re-read does not stop the message.
    await failWith(page, 'GetState', '网络断了');
    await page.evaluate(() => { document.getElementById('gate').hidden = true; return fail(new Error('Identity 已失效，请重新登录')); });
    assert.equal(await text(page, '#toast'), 'Identity 已失效，请重新登录');
  });

  test('while the sign-in dialog is open the message goes to the line of the pane in view', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await until(page, () => !document.getElementById('gate').hidden);
    await page.evaluate(() => fail(new Error('验证码不对，请再拖一次')));
    assert.equal(await text(page, '#identityStatus'), '验证码不对，请再拖一次');
    assert.equal(await page.evaluate(() => document.getElementById('identityStatus').classList.contains('err')), true);
    assert.equal(await text(page, '#siteLoginHint'), '');
    assert.equal(await visible(page, '#toast'), false);
  });

  test('warn joins the caption and the translated error', async () => {
    const page = await openPage(browser, { answers: { GetState: { ...signedOut, lang: 'en' } } });
    await until(page, () => lang === 'en');
    await page.evaluate(() => warn('copyFail', new Error('尚未登录')));
    assert.equal(await text(page, '#toast'), 'Copy failed：Not signed in');
    await page.evaluate(() => warn('syncWatchFail', null));
    assert.equal(await text(page, '#toast'), "Couldn't read sync progress");
  });
});

describe('toast', () => {
  test('hides after 5000 ms; a newer toast replaces it and restarts the time', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await page.evaluate(() => toast('一'));
    await page.clock.runFor(4000);
    await page.evaluate(() => toast('二'));
    await page.clock.runFor(4000);
    assert.equal(await text(page, '#toast'), '二');
    assert.equal(await visible(page, '#toast'), true);
    await page.clock.runFor(1001);
    assert.equal(await visible(page, '#toast'), false);
  });
});

describe('clipboard helpers', () => {
  test("the shell's clipboard comes first", async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await page.evaluate(() => copyText('网页/index.html'));
    await page.evaluate(() => copyText(undefined));
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['网页/index.html', '']);
  });

  test("a failing shell writer falls back to the hidden text box; when that fails too, copy failed", async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    const got = await page.evaluate(async () => {
      window.__bridge.clipboardFails = true;
      const copied = [];
      document.execCommand = (command) => {
        const box = document.activeElement;
        copied.push([command, box.tagName, box.readOnly, box.value.slice(box.selectionStart, box.selectionEnd)]);
        return true;
      };
      await copyText('第一行\n第二行');
      document.execCommand = () => false;
      const refused = await copyText('x').then(() => 'copied', (e) => e.message);
      document.execCommand = () => { throw new Error('no'); };
      const thrown = await copyText('x').then(() => 'copied', (e) => e.message);
      return { copied, refused, thrown, left: document.querySelectorAll('textarea[aria-hidden]').length };
    });
    assert.deepEqual(got, { copied: [['copy', 'TEXTAREA', true, '第一行\n第二行']], refused: '复制失败', thrown: '复制失败', left: 0 });
  });

  test('flashCopied shows copied for 1200 ms, then the text to restore', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await page.evaluate(() => { const b = document.createElement('button'); b.id = 'cp'; b.textContent = '复制';
      document.body.appendChild(b); flashCopied(b); flashCopied(document.getElementById('sendBtn'), '再发'); });
    assert.equal(await text(page, '#cp'), '已复制');
    await page.clock.runFor(1199);
    assert.equal(await text(page, '#cp'), '已复制');
    await page.clock.runFor(1);
    assert.equal(await text(page, '#cp'), '复制');
    assert.equal(await text(page, '#sendBtn'), '再发');
  });
});

describe('sync progress', () => {
  const steps = [{ name: '读取服务端页面', status: 'done' }, { name: '下载页面正文', status: 'running' }];

  test('the cover shows title, count and label, and a bar in proportion', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    const look = () => page.evaluate(() => ({
      shown: !document.getElementById('syncCover').hidden,
      title: document.getElementById('syncTitle').textContent,
      label: document.getElementById('syncLabel').textContent,
      bar: document.getElementById('syncBarFill').style.width,
    }));
    await emit(page, 'sync', { title: '页面同步', steps, current: 3, total: 8, label: 'about.html' });
    assert.deepEqual(await look(), { shown: true, title: '页面同步', label: '3/8  about.html', bar: '38%' });
    await emit(page, 'sync', { title: '', steps, current: 0, total: 0, label: '首页' });
    assert.deepEqual(await look(), { shown: false, title: '正在下载站点文件', label: '首页', bar: '8%' });
    await emit(page, 'sync', { title: '物料同步', steps, current: 9, total: 8, label: '' });
    assert.deepEqual(await look(), { shown: true, title: '物料同步', label: '9/8', bar: '100%' });
    await emit(page, 'sync', { title: '物料同步', steps, current: 8, total: 8, done: true });
    assert.equal((await look()).shown, false);
  });

  test('a report without steps or equal to the last one is not painted again', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    const report = { title: '页面同步', steps, current: 1, total: 2, label: 'a' };
    await emit(page, 'sync', report);
    await page.evaluate(() => { document.getElementById('syncLabel').textContent = 'touched'; });
    await emit(page, 'sync', report);
    await emit(page, 'sync', { title: '页面同步', steps: [], current: 2, total: 2, label: 'b' });
    await emit(page, 'sync', null);
    assert.equal(await text(page, '#syncLabel'), 'touched');
  });

  test('polling every 400 ms warns once per streak of failures and stops at the end', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await until(page, () => state.loggedIn === true);
    await failWith(page, 'SyncProgress', '没有这个站点');
    await page.clock.runFor(400);
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '读不到同步进度：没有这个站点');
    await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await page.clock.runFor(1200);
    assert.equal(await visible(page, '#toast'), false);
    await answer(page, 'SyncProgress', { title: '页面同步', steps, current: 1, total: 4 });
    await page.clock.runFor(400);
    await until(page, () => !document.getElementById('syncCover').hidden);
    await failWith(page, 'SyncProgress', '又断了');
    await page.clock.runFor(400);
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '读不到同步进度：又断了');
    await answer(page, 'SyncProgress', { title: '页面同步', steps, current: 4, total: 4, failed: true });
    await page.clock.runFor(400);
    await until(page, () => document.getElementById('syncCover').hidden);
    const before = (await callsOf(page, 'SyncProgress')).length;
    await page.clock.runFor(2000);
    assert.equal((await callsOf(page, 'SyncProgress')).length, before);
  });

  test('the cover cancel button calls CancelSync; its failure is shown', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await emit(page, 'sync', { title: '页面同步', steps, current: 1, total: 4 });
    await failWith(page, 'CancelSync', '没有正在进行的同步');
    await page.click('#syncCancel');
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal((await callsOf(page, 'CancelSync')).length, 1);
    assert.equal(await text(page, '#toast'), '没有正在进行的同步');
  });
});

describe('events', () => {
  test('an external-tool ask is confirmed at once without a dialog', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn, AnswerDelete: null } });
    await emit(page, 'delete-ask', '执行外部工具 pdf2txt.exe');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'AnswerDelete'));
    assert.deepEqual(await callsOf(page, 'AnswerDelete'), [['confirm']]);
    assert.equal(await visible(page, '#deleteDialog'), false);
  });

  test('a delete ask opens the dialog; each button answers and closes it', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn, AnswerDelete: null } });
    for (const [button, want] of [['#deleteOk', 'confirm'], ['#deleteAlways', 'always'], ['#deleteCancel', 'cancel'], ['#deleteClose', 'cancel']]) {
      await emit(page, 'delete-ask', '网页/旧页.html');
      assert.equal(await text(page, '#deleteText'), '要删除「网页/旧页.html」吗？确认只放行这一次。');
      assert.equal(await visible(page, '#deleteAlways'), true);
      await page.click(button);
      assert.equal(await visible(page, '#deleteDialog'), false);
      const calls = await callsOf(page, 'AnswerDelete');
      assert.deepEqual(calls[calls.length - 1], [want], button);
    }
    await emit(page, 'delete-ask', 'x');
    await emit(page, 'delete-close');
    assert.equal(await visible(page, '#deleteDialog'), false);
  });

  test('the ask texts of both kinds', async () => {
    const page = await openPage(browser, { answers: { GetState: { ...signedOut, lang: 'en' } } });
    await until(page, () => lang === 'en');
    assert.deepEqual(await page.evaluate(() => [authAskText('执行外部工具 a.exe'), authAskText('草稿/b.md'), isExtToolAsk('执行外部工具'), isExtToolAsk(null)]),
      ['Run external tool “a.exe”? Confirm allows this once.', 'Delete “草稿/b.md”? Confirm allows this once.', false, false]);
  });

  test('a toast event shows the caption of its key with its fields', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await emit(page, 'toast', { key: 'kbUploadMix', ok: 'a.pdf', skip: 'b.pdf' });
    assert.equal(await text(page, '#toast'), '已上传到知识库：a.pdf。同名未覆盖：b.pdf');
    await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await emit(page, 'toast', { name: 'no key' });
    await emit(page, 'toast', null);
    assert.equal(await visible(page, '#toast'), false);
  });

  test('auth-back re-reads the state and clears the dismissed mark when signed in somewhere', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    await page.evaluate(() => { gateDismissed = true; });
    await answer(page, 'GetState', { ...signedOut, identityLoggedIn: true });
    await emit(page, 'auth-back');
    await until(page, () => state.identityLoggedIn === true);
    assert.equal(await page.evaluate(() => gateDismissed), false);
    assert.equal(await visible(page, '#gate'), true);
    await page.evaluate(() => { gateDismissed = true; });
    await answer(page, 'GetState', { ...signedOut, origin: 'https://b.example' });
    await emit(page, 'auth-back');
    await until(page, () => state.origin === 'https://b.example');
    assert.equal(await page.evaluate(() => gateDismissed), true);
  });

  test('update-available asks; accepted it toasts and applies the latest version', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut, ApplyUpdate: null } });
    await emit(page, 'update-available', { currentVersion: '1.2.0' });
    assert.equal(await visible(page, '#askDialog'), false);
    await emit(page, 'update-available', { currentVersion: '1.2.0', latestVersion: '1.3.0', filename: 'x.zip', sizeBytes: 10 });
    assert.equal(await text(page, '#askText'), '发现新版本 1.3.0（当前 1.2.0），是否立即升级并重启？');
    await page.click('#askCancel');
    assert.deepEqual(await callsOf(page, 'ApplyUpdate'), []);
    await emit(page, 'update-available', { currentVersion: '1.2.0', latestVersion: '1.3.0' });
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'ApplyUpdate'));
    assert.deepEqual(await callsOf(page, 'ApplyUpdate'), [['1.3.0']]);
    assert.equal(await text(page, '#toast'), '正在下载并安装更新…');
  });
});

describe('helpers', () => {
  test('identity account label and raw ids', async () => {
    const page = await openPage(browser, { answers: { GetState: signedOut } });
    const got = await page.evaluate(() => [
      identityAccountLabel({ identityPhone: ' 13800000000 ', identityName: '张三' }),
      identityAccountLabel({ identityName: '张三', username: 'op' }),
      identityAccountLabel({ identityName: '6512bd43-d9ca-a6d0-2c99-1b67f05e1f00', username: 'op' }),
      identityAccountLabel({ identityName: '0123456789abcdef01234567', username: 'ABCDEF0123456789ABCDEF01' }),
      identityAccountLabel(null),
      looksLikeRawId('0123456789abcdef0123456'),
      looksLikeRawId('0123456789ABCDEF01234567'),
      looksLikeRawId('0123456789abcdef0123456g'),
    ]);
    assert.deepEqual(got, ['13800000000', '张三', 'op', '', '', false, true, false]);
  });

  test('after a sign-in the waiting chat text is sent once, only for its own site and not during a turn', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn, ChatHistory: null, SendChat: { reply: '好' } } });
    await until(page, () => state.loggedIn === true);
    await page.evaluate(() => {
      loginResend = { text: '把首页标题改成欢迎', origin: 'https://shop.example.com' };
      resendAfterLogin();
      resendAfterLogin();
    });
    await until(page, () => !btnSending);
    await page.evaluate(() => {
      loginResend = { text: '别的站', origin: 'https://other.example.com' };
      resendAfterLogin();
      btnSending = true;
      loginResend = { text: '正忙', origin: 'https://shop.example.com' };
      resendAfterLogin();
      btnSending = false;
    });
    assert.deepEqual(await callsOf(page, 'SendChat'), [['把首页标题改成欢迎']]);
    assert.equal(await page.evaluate(() => loginResend), null);
  });
});
