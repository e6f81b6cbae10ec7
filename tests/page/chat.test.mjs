// The chat panel: sending with attachments, the live turn (clock, tool rows,
// streamed text), the finished turn with its choices, stop, delete
// authorisations, history, undo, copy, and that model text and file names
// never run as markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, failWith, emit, callsOf, text, visible, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// A signed-in page with an empty history.
async function chatPage(answers = {}) {
  const page = await openPage(browser, { answers: { GetState: signedIn, ChatHistory: null, PreviewBase: 'http://127.0.0.1:5170/', ...answers } });
  await until(page, () => state.loggedIn === true && chatLoadedFor === 'https://shop.example.com');
  await settle(page);
  return page;
}

// SendChat (or CreateChat) answers only when the test says so.
async function holdTurn(page, name = 'SendChat') {
  await page.evaluate((n) => {
    window.__bridge.answers[n] = () => new Promise((resolve, reject) => { window.endTurn = resolve; window.failTurn = reject; });
  }, name);
}

async function endTurn(page, turn) {
  await page.evaluate((tn) => window.endTurn(tn), turn);
  await until(page, () => !btnSending);
}

async function send(page, typed) {
  await page.fill('#chatInput', typed);
  await page.click('#sendBtn');
}

const bubbles = (page) => page.evaluate(() => [...document.querySelectorAll('#chatView .bubble')].map((b) => ({
  role: b.classList.contains('user') ? 'user' : 'agent',
  text: b.querySelector('.bubble-card').innerText.trim(),
})));

const lastCard = (page) => page.evaluate(() => {
  const all = document.querySelectorAll('#chatView .bubble');
  return all[all.length - 1].querySelector('.bubble-card').innerText.trim();
});

describe('attachments', () => {
  test('marks of file and node attachments, exactly, before the typed text', async () => {
    const page = await chatPage({ SendChat: { reply: '好' } });
    await page.evaluate(() => {
      addChip({ name: 'about].html', resource: '网页/about.html' });
      addChip({ name: 'again', resource: '网页/about.html' });  // same key: ignored
      addChip({ name: '', resource: '网页/none.html' });        // no name: ignored
      addChip({ kind: 'node', name: 'section#hero 欢迎', resource: 'node:网页/index.html', key: 'node:网页/index.html:section:hero:<section',
        page: '网页/index.html', tag: 'section', id: 'hero', class: 'wide', html: '<section id="hero">欢迎</section>' });
      addChip({ name: 'DOM', resource: 'node:网页/p|x].html~12' });
    });
    assert.equal(await page.locator('#chips .chip').count(), 3);
    await send(page, '  改一下  ');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SendChat'));
    assert.deepEqual(await callsOf(page, 'SendChat'), [[
      '----附件1：about.html----\n[[ref:网页/about.html|about.html]]\n\n'
      + '----附件2：section#hero 欢迎----\n[[ref:node:网页/index.html~2|section#hero 欢迎]]\n'
      + '用户指定的整块 DOM 节点（不是文件，不要上传，不要改别的区块）：\n路径 网页/index.html\n'
      + '标签 <section id=hero class=wide>\n<section id="hero">欢迎</section>\n\n'
      + '----附件3：DOM----\n[[ref:node:网页/px.html~3|DOM]]\n'
      + '用户指定的整块 DOM 节点（不是文件，不要上传，不要改别的区块）：\n路径 网页/px.html\n\n'
      + '改一下',
    ]]);
    await until(page, () => !btnSending);
    assert.equal(await page.locator('#chips .chip').count(), 0);
    assert.equal(await page.inputValue('#chatInput'), '');
  });

  test('attachments alone send their marks; nothing typed and nothing attached sends nothing', async () => {
    const page = await chatPage({ SendChat: { reply: '好' } });
    await send(page, '   ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await callsOf(page, 'SendChat'), []);
    assert.equal(await page.locator('#chatView .bubble').count(), 0);
    await page.evaluate(() => addChip({ name: 'logo.png', resource: '物料/logo.png' }));
    await page.click('#sendBtn');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SendChat'));
    assert.deepEqual(await callsOf(page, 'SendChat'), [['----附件1：logo.png----\n[[ref:物料/logo.png|logo.png]]']]);
  });

  test('a tree row or a page block dropped on the dock becomes a chip', async () => {
    const page = await chatPage();
    const got = await page.evaluate(() => {
      const drop = (type, data) => {
        const dt = new DataTransfer();
        dt.setData(type, data);
        document.getElementById('inputDock').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      };
      drop('application/x-cms-resource', JSON.stringify({ name: 'a.html', resource: '网页/a.html', dir: false }));
      drop('text/plain', '[[node:网页/b.html|header.top]]');
      drop('text/plain', '[[node:网页/c.html|]]');
      return attached;
    });
    assert.deepEqual(got, [
      { name: 'a.html', resource: '网页/a.html' },
      { name: 'header.top', resource: 'node:网页/b.html', kind: 'node', page: '网页/b.html', html: '' },
      { name: 'DOM', resource: 'node:网页/c.html', kind: 'node', page: '网页/c.html', html: '' },
    ]);
  });

  test('a pasted image is saved into the site and attached under its saved name', async () => {
    const page = await chatPage({ SavePastedImage: '物料/粘贴/paste-1.png' });
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'shot.png', { type: 'image/png' }));
      document.getElementById('chatInput').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await until(page, () => attached.length === 1);
    assert.deepEqual(await callsOf(page, 'SavePastedImage'), [['shot.png', 'png', 'data:image/png;base64,iVBORw==']]);
    assert.deepEqual(await page.evaluate(() => attached), [{ name: 'paste-1.png', resource: '物料/粘贴/paste-1.png' }]);
    await until(page, () => !!document.querySelector('#chips .thumb[src]'));
    assert.equal(await page.getAttribute('#chips .thumb', 'src'),
      'http://127.0.0.1:5170/file?rel=' + encodeURIComponent('物料/粘贴/paste-1.png'));
    // A failing save shows the error; plain text pastes as usual.
    await failWith(page, 'SavePastedImage', '没有图片内容');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([1])], '', { type: 'image/webp' }));
      document.getElementById('chatInput').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '没有图片内容');
    assert.equal((await callsOf(page, 'SavePastedImage'))[1][1], 'webp');
  });
});

describe('a running turn', () => {
  test('bubbles, the waiting clock, the stop button and the drawn turn', async () => {
    const page = await chatPage();
    await holdTurn(page);
    await send(page, '把首页标题改成欢迎');
    assert.deepEqual(await bubbles(page), [
      { role: 'user', text: '把首页标题改成欢迎' },
      { role: 'agent', text: '···已等待 0s' },
    ]);
    assert.equal(await text(page, '#sendBtn'), '■');
    assert.equal(await page.getAttribute('#sendBtn', 'title'), '停止  Enter');
    await page.clock.runFor(59000);
    assert.equal(await text(page, '#chatView .wait-text'), '已等待 59s');
    await page.clock.runFor(66000);
    assert.equal(await text(page, '#chatView .wait-text'), '已等待 2m05s');
    await emit(page, 'chat-delta', '正在');
    await emit(page, 'chat-delta', '');
    await emit(page, 'chat-delta', '修改首页');
    assert.equal(await text(page, '#chatView .stream-text'), '正在修改首页');
    await endTurn(page, { reply: '首页标题已改为欢迎', tools: null, questions: null, turnId: 'run-1' });
    assert.deepEqual(await bubbles(page), [
      { role: 'user', text: '把首页标题改成欢迎' },
      { role: 'agent', text: '首页标题已改为欢迎' },
    ]);
    assert.equal(await page.locator('.wait-clock').count(), 0);
    assert.equal(await text(page, '#sendBtn'), '发送');
    assert.equal(await page.evaluate(() => liveReply), null);
    // Events of an ended turn find no live bubble.
    await emit(page, 'chat-delta', '迟到');
    await emit(page, 'chat-tool', { name: 'readfile', status: 'running', line: '' });
    assert.equal(await lastCard(page), '首页标题已改为欢迎');
  });

  test('tool rows: a running note adds a row, an ending note updates the last open row of its name', async () => {
    const page = await chatPage();
    await holdTurn(page);
    await send(page, '改');
    await emit(page, 'chat-tool', { name: 'writefile', status: 'running', line: '' });
    await emit(page, 'chat-tool', { name: 'readfile', status: 'running', line: '', desc: '  读文件 ' });
    await emit(page, 'chat-tool', { name: 'writefile', status: 'running', line: '' });
    await emit(page, 'chat-tool', { name: 'writefile', status: 'done', line: 'writefile：已写入 网页/a.html，共 3 行' });
    await emit(page, 'chat-tool', { name: 'readfile', status: 'failed', line: 'readfile：失败：文档/手册 不存在', desc: '读文件' });
    await emit(page, 'chat-tool', { name: 'sitemap', status: 'done', line: 'sitemap' });
    await emit(page, 'chat-tool', { name: 'guard', status: 'note', line: '预算还剩 3 次' });
    const rows = () => page.evaluate(() => [...document.querySelectorAll('#chatView .tool-row')].map((r) => [
      r.querySelector('.tool-num').textContent, r.querySelector('.tool-title').textContent,
      r.querySelector('.tool-detail') ? r.querySelector('.tool-detail').textContent : null,
      [...r.querySelectorAll('.ref-link')].map((a) => a.dataset.open ? 'open ' + a.dataset.open : 'reveal ' + a.dataset.reveal),
      !!r.querySelector('.tool-failed')]));
    assert.deepEqual(await rows(), [
      ['1', '1. 新建或覆盖本地文件', null, [], false],
      ['✕', '2. 读文件', '失败：文档/手册 不存在', ['reveal 文档/手册 不存在'], true],
      ['✓', '3. 新建或覆盖本地文件', '已写入 网页/a.html，共 3 行', ['open 网页/a.html'], false],
      ['✓', '4. 读取站点地图', null, [], false],
      ['5', '5. 预算还剩 3 次', null, [], false],
    ]);
    assert.equal(await text(page, '#chatView .tool-fold'), '收起');
    // The track sits above the clock; the drawn turn folds it.
    assert.equal(await page.evaluate(() => document.querySelector('.tool-track').nextElementSibling.className), 'wait-clock');
    await endTurn(page, { reply: '已执行', tools: [{ name: 'writefile', status: 'done', line: 'writefile：已写入 网页/a.html' }] });
    assert.equal(await text(page, '#chatView .tool-fold'), '展开（1）');
    assert.equal(await visible(page, '#chatView .tool-rows'), false);
    await page.click('#chatView .tool-fold');
    assert.equal(await text(page, '#chatView .tool-fold'), '收起');
    assert.equal(await lastCard(page), '收起\n✓\n1. 新建或覆盖本地文件\n已写入 网页/a.html');
  });

  test('stop shows stopped at once, ignores later events and draws a late answer as stopped', async () => {
    const page = await chatPage({ StopChat: null });
    await holdTurn(page);
    await send(page, '做一个新页面');
    await emit(page, 'chat-tool', { name: 'writedraft', status: 'running', line: '' });
    await page.keyboard.press('Enter');  // Enter while a turn runs stops it
    assert.equal(await lastCard(page), '已经停止');
    assert.equal(await visible(page, '#chatView .bubble.agent .bubble-undo'), true);
    assert.deepEqual(await callsOf(page, 'StopChat'), [[]]);
    await emit(page, 'chat-tool', { name: 'writedraft', status: 'done', line: 'writedraft：网页/新.html' });
    await emit(page, 'chat-delta', '还在写');
    assert.equal(await lastCard(page), '已经停止');
    await endTurn(page, { reply: '已经停止。' });
    assert.equal(await lastCard(page), '已经停止');
    await page.evaluate(() => document.querySelector('#chatView .bubble.agent .bubble-copy').click());
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['已经停止']);
    // A failing stop is shown; a failed call after a stop is drawn as stopped too.
    await failWith(page, 'StopChat', '没有正在进行的对话');
    await holdTurn(page);
    await send(page, '再来');
    await page.click('#sendBtn');
    await page.evaluate(() => window.failTurn(new Error('context canceled')));
    await until(page, () => !btnSending);
    assert.equal(await lastCard(page), '已经停止');
    assert.equal(await text(page, '#toast'), '没有正在进行的对话');
  });

  test('a failed call puts its message into the bubble', async () => {
    const page = await chatPage();
    await failWith(page, 'SendChat', '尚未登录');
    await send(page, '你好');
    await until(page, () => !btnSending);
    assert.equal(await lastCard(page), '尚未登录');
    await failWith(page, 'SendChat', '');
    await send(page, '你好');
    await until(page, () => !btnSending);
    assert.equal(await lastCard(page), '请求失败');
  });

  test('the view keeps the last 10 bubbles', async () => {
    const page = await chatPage();
    await page.evaluate(() => { for (let i = 1; i <= 13; i++) appendChat(i % 2 ? 'user' : 'agent', '第' + i + '条', '09:0' + (i % 10)); });
    const got = await bubbles(page);
    assert.equal(got.length, 10);
    assert.equal(got[0].text, '第4条');
    assert.equal(got[9].text, '第13条');
  });
});

describe('drawing a finished turn', () => {
  const draw = (page, turn) => page.evaluate((tn) => {
    const b = appendChat('agent', '', '10:00');
    paintTurn(b, tn);
    return {
      text: b.querySelector('.bubble-card').innerText.trim(),
      copy: b.copyText,
      copyShown: !b.querySelector('.bubble-copy').hidden,
      undoShown: !b.querySelector('.bubble-undo').hidden,
      folded: !!b.querySelector('.bubble-text.folded'),
      solution: !!b.querySelector('.reply.solution'),
      choices: [...b.querySelectorAll('.choices .choice')].map((c) => c.textContent),
    };
  }, turn);

  test('placeholder replies, flags, notes, folding and the empty turn', async () => {
    const page = await chatPage();
    const tool = { name: 'replacetext', status: 'done', line: 'replacetext：网页/a.html 替换 1 处' };
    const long = Array.from({ length: 7 }, (_, i) => '第' + i + '行').join('\n');
    const cases = [
      [{ reply: '已执行。', tools: [tool] }, { text: '展开（1）', copy: '', folded: false, solution: false }],
      [{ reply: '已执行' }, { text: '已执行', copy: '已执行', folded: false, solution: false }],
      [{ reply: '改好了', tools: [tool] }, { text: '展开（1）\n改好了', copy: '改好了', folded: false, solution: true }],
      [{ reply: '', note: '对话状态没保存', changes: '改了 a.html', preview: true },
        { text: '对话状态没保存\n改了 a.html\n草稿已可预览', copy: '对话状态没保存', folded: false, solution: false }],
      [{ reply: long }, { text: long + '\n展开', copy: long, folded: true, solution: false }],
      [{ reply: 'x'.repeat(241) }, { text: 'x'.repeat(241) + '\n展开', copy: 'x'.repeat(241), folded: true, solution: false }],
      [{ reply: 'x'.repeat(240) }, { text: 'x'.repeat(240), copy: 'x'.repeat(240), folded: false, solution: false }],
      [{ reply: '', questions: null, tools: null }, { text: '没有返回内容', copy: '', folded: false, solution: false }],
      [{ reply: '模型已关闭', needModel: true }, { text: '程序没有检测到可用大模型，点连接可以启动配置窗体。', copy: '模型已关闭', folded: false, solution: false }],
      [{ reply: '先连模型', needModel: true, needLogin: true },
        { text: '程序没有检测到可用大模型，点连接可以启动配置窗体。', copy: '先连模型', folded: false, solution: false }],
    ];
    for (const [turn, want] of cases) {
      const got = await draw(page, turn);
      assert.deepEqual({ text: got.text, copy: got.copy, folded: got.folded, solution: got.solution }, want, JSON.stringify(turn));
      assert.equal(got.copyShown, want.copy !== '');
      assert.equal(got.undoShown, true);
    }
  });

  test('a need-login turn waits for the sign-in and re-sends the text once to the same site', async () => {
    const page = await chatPage();
    await holdTurn(page);
    await send(page, '发布首页');
    await answer(page, 'GetState', { ...signedIn, loggedIn: false });
    await endTurn(page, { reply: '需要登录', needLogin: true });
    assert.equal(await lastCard(page), '需要登录。登录完成后会自动重发这句。');
    await until(page, () => state.loggedIn === false);
    assert.equal(await visible(page, '#gate'), true);
    assert.deepEqual(await page.evaluate(() => loginResend), { text: '发布首页', origin: 'https://shop.example.com' });
    await answer(page, 'GetState', signedIn);
    await answer(page, 'SendChat', { reply: '已发布' });
    await page.evaluate(async () => { paint(await app().GetState()); await chatRestoring; resendAfterLogin(); });
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'SendChat').length === 2 && !btnSending);
    assert.deepEqual((await callsOf(page, 'SendChat'))[1], ['发布首页']);
    // After a sign-in to another site the text is dropped.
    await page.evaluate(() => { loginResend = { text: '发布首页', origin: 'https://shop.example.com' };
      state = { ...state, origin: 'https://other.example.com' }; resendAfterLogin(); });
    assert.equal((await callsOf(page, 'SendChat')).length, 2);
  });
});

describe('questions and choices', () => {
  const choices = (page, turn) => page.evaluate((tn) => {
    const b = appendChat('agent', '', '');
    paintTurn(b, tn);
    const box = b.querySelector('.choices');
    return box && {
      title: box.querySelector('.choice-title') ? box.querySelector('.choice-title').textContent : null,
      options: [...box.querySelectorAll('.choice')].map((c) => c.textContent),
      recommended: box.querySelector('.recommended').textContent,
      countdown: box.querySelector('.choice-countdown') ? box.querySelector('.choice-countdown').textContent : null,
      copy: b.copyText,
    };
  }, turn);

  test('options read from marks, JSON array strings, escaped line breaks and numbered lines', async () => {
    const page = await chatPage();
    const cases = [
      [{ reply: '要怎么改首页？\n- **A.** 只改标题\n* b) 改标题和导航（推荐）\n• C、全部重做\nA. 重复的字母\n补充说明' },
        { title: '要怎么改首页？', options: ['A. ** 只改标题', 'B. 改标题和导航（推荐）', 'C. 全部重做'], recommended: 'B. 改标题和导航（推荐）' }],
      [{ reply: '只有一个\nA. 选项' }, null],
      [{ reply: 'x', questions: ['["选哪个？", "A．红色", ["B）蓝色", "  "]]'] },
        { title: '选哪个？', options: ['A. 红色', 'B. 蓝色'], recommended: 'A. 红色' }],
      [{ reply: 'x', questions: ['"风格？\\nA. 简洁\\nB. 华丽"'] },
        { title: '风格？', options: ['A. 简洁', 'B. 华丽'], recommended: 'A. 简洁' }],
      [{ reply: '', questions: ['颜色？\\nA.\\n**B**. 推荐蓝色'] },
        { title: '颜色？', options: ['A. A', 'B. 推荐蓝色'], recommended: 'B. 推荐蓝色' }],
      [{ reply: '', questions: ['1. 首页', '2、关于我们', '3．联系'] },
        { title: null, options: ['A. 首页', 'B. 关于我们', 'C. 联系'], recommended: 'A. 首页' }],
    ];
    for (const [turn, want] of cases) {
      const got = await choices(page, turn);
      if (want === null) { assert.equal(got, null, turn.reply); continue; }
      assert.deepEqual({ title: got.title, options: got.options, recommended: got.recommended }, want, JSON.stringify(turn));
    }
    // A reply with options is shown whole, and the copy text holds reply and questions.
    const got = await choices(page, { reply: '选一个：\nA. 甲\nB. 乙' });
    assert.equal(got.copy, '选一个：\nA. 甲\nB. 乙\n选一个：\nA. 甲\nB. 乙');
  });

  test('the recommended option answers itself after 60 s with the timeout line', async () => {
    const page = await chatPage();
    await holdTurn(page);
    await send(page, '改首页');
    await endTurn(page, { reply: '怎么改？', questions: ['怎么改？', 'A. 只改标题', 'B. 全部重做（推荐）'] });
    assert.equal(await text(page, '.choice-countdown'), '一分钟内未选择将按推荐方案执行（60秒）');
    await page.clock.runFor(59000);
    assert.equal(await text(page, '.choice-countdown'), '一分钟内未选择将按推荐方案执行（1秒）');
    assert.deepEqual(await callsOf(page, 'SendChat'), [['改首页']]);
    await page.clock.runFor(1000);
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'SendChat').length === 2);
    assert.deepEqual((await callsOf(page, 'SendChat'))[1], ['B. 全部重做（推荐）\n超时未选，按推荐方案执行']);
    assert.equal(await page.locator('#chatView .choices').count(), 0);
  });

  test('no countdown when the choices mention deleting; typing in the supplement removes it', async () => {
    const page = await chatPage();
    for (const word of ['删除', '不可恢复', '清空站点']) {
      const got = await choices(page, { reply: '', questions: ['要' + word + '吗？', 'A. 是', 'B. 否'] });
      assert.equal(got.countdown, null, word);
    }
    await choices(page, { reply: '', questions: ['A. 甲', 'B. 乙'] });
    assert.equal(await page.locator('.choice-countdown').count(), 1);
    await page.locator('.choice-extra').last().fill('再想想');
    assert.equal(await page.locator('.choice-countdown').count(), 0);
    await page.clock.runFor(61000);
    assert.deepEqual(await callsOf(page, 'SendChat'), []);
  });

  test('a click sends the option and the supplement; a choice waits while a turn is in flight', async () => {
    const page = await chatPage();
    await choices(page, { reply: '', questions: ['风格？', 'A. 简洁', 'B. 华丽'] });
    await holdTurn(page);
    await page.evaluate(() => { btnSending = true; });
    await page.locator('.choice-extra').last().fill('颜色偏蓝');
    await page.locator('.choices .choice', { hasText: 'B. 华丽' }).click();
    await page.clock.runFor(200);
    assert.deepEqual(await callsOf(page, 'SendChat'), []);
    await page.evaluate(() => { btnSending = false; });
    await page.clock.runFor(50);
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SendChat'));
    assert.deepEqual(await callsOf(page, 'SendChat'), [['B. 华丽\n补充：颜色偏蓝']]);
    await endTurn(page, { reply: '好的' });
    // The send button of a box with only a supplement sends that; with nothing, nothing.
    await choices(page, { reply: '', questions: ['A. 甲', 'B. 乙'] });
    await page.locator('.choice-send').last().click();
    await page.locator('.choice-extra').last().fill('都不要');
    await page.locator('.choice-send').last().click();
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'SendChat').length === 2);
    assert.deepEqual((await callsOf(page, 'SendChat'))[1], ['补充：都不要']);
  });
});

describe('delete authorisation', () => {
  test('during a turn the question is a choice box in the live reply', async () => {
    const page = await chatPage({ AnswerDelete: null });
    await holdTurn(page);
    await send(page, '删掉旧页');
    await emit(page, 'delete-ask', '网页/旧.html');
    await emit(page, 'delete-ask', '网页/更旧.html');
    assert.equal(await visible(page, '#deleteDialog'), false);
    assert.equal(await page.locator('.auth-box').count(), 1);
    assert.equal(await text(page, '.auth-box .choice-title'), '要删除「网页/更旧.html」吗？确认只放行这一次。');
    assert.deepEqual(await page.locator('.auth-box .choice').allTextContents(), ['A. 只这一次', 'B. 永久同意', 'C. 取消']);
    await failWith(page, 'AnswerDelete', '没有等待中的问题');
    await page.click('.auth-box .choice >> nth=1');
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '没有等待中的问题');
    assert.equal(await page.locator('.auth-box .choice:disabled').count(), 0);
    await answer(page, 'AnswerDelete', null);
    await page.click('.auth-box .choice >> nth=0');
    await until(page, () => !document.querySelector('.auth-box'));
    assert.deepEqual(await callsOf(page, 'AnswerDelete'), [['always'], ['confirm']]);
    // delete-close marks a box still open as finished.
    await emit(page, 'delete-ask', '网页/第三.html');
    await emit(page, 'delete-close');
    assert.equal(await page.locator('.auth-box.done .choice:disabled').count(), 3);
  });

  test('without a live reply the dialog asks, with its buttons in order', async () => {
    const page = await chatPage({ AnswerDelete: null });
    await emit(page, 'delete-ask', '文档/手册.pdf');
    assert.equal(await visible(page, '#deleteDialog'), true);
    assert.deepEqual(await page.locator('#deleteDialog .dialog-actions button').allTextContents(), ['永久同意', '取消', '确定']);
    await page.click('#deleteAlways');
    assert.deepEqual(await callsOf(page, 'AnswerDelete'), [['always']]);
    assert.equal(await page.locator('.auth-box').count(), 0);
  });
});

describe('history', () => {
  test('the last 10 of 25 records, drawn once per site; a failure warns and the next repaint retries', async () => {
    const records = [];
    for (let i = 0; i < 25; i++) {
      records.push(i % 2 === 0
        ? { role: 'user', text: '问' + i, at: '2026-03-01 10:' + String(i).padStart(2, '0') }
        : { role: 'agent', reply: '答' + i, at: '2026-03-01 10:' + String(i).padStart(2, '0'), turnId: 'run-' + i,
          tools: i === 23 ? [{ name: 'mkdir', status: 'done', line: 'mkdir：网页/新' }] : undefined,
          questions: i === 23 ? ['A. 好', 'B. 推荐不好'] : undefined });
    }
    const page = await openPage(browser, { answers: { GetState: signedIn, ChatHistory: records } });
    await until(page, () => document.querySelectorAll('#chatView .bubble').length === 10);
    const got = await page.evaluate(() => [...document.querySelectorAll('#chatView .bubble')].map((b) =>
      [b.querySelector('.bubble-time').textContent, b.querySelector('.bubble-text').textContent, b.turnId || '',
        b.querySelectorAll('.tool-row, .choices .choice').length]));
    assert.deepEqual(got[0], ['2026-03-01 10:15', '答15', 'run-15', 0]);
    assert.deepEqual(got[8], ['2026-03-01 10:23', '答23', 'run-23', 3]);
    assert.deepEqual(got[9], ['2026-03-01 10:24', '问24', '', 0]);
    // Choices of the history are drawn but do not answer by themselves.
    assert.equal(await page.locator('.choice-countdown').count(), 0);
    await page.evaluate((v) => paint(v), signedIn);
    assert.equal((await callsOf(page, 'ChatHistory')).length, 1);

    await page.evaluate(() => paint({ ...state, loggedIn: false }));
    assert.equal(await page.evaluate(() => chatLoadedFor), '');
    await failWith(page, 'ChatHistory', '数据库打不开');
    await page.evaluate((v) => paint(v), signedIn);
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '读不到历史对话：数据库打不开');
    assert.equal(await page.locator('#chatView .bubble').count(), 0);
    await answer(page, 'ChatHistory', [{ role: 'user', text: '又来了', at: '2026-03-02 09:00' }]);
    await page.evaluate((v) => paint(v), signedIn);
    await until(page, () => document.querySelectorAll('#chatView .bubble').length === 1);
    assert.equal((await callsOf(page, 'ChatHistory')).length, 3);
  });

  test('a shell without the history method warns instead of breaking the repaint', async () => {
    const page = await openPage(browser, { answers: { GetState: { ...signedIn, loggedIn: false } } });
    await until(page, () => !document.getElementById('gate').hidden);
    // The real shell binds a fixed list of names: a missing one is undefined.
    await page.evaluate(() => { const real = desk.bound.App; desk.bound.App = { GetState: real.GetState, SyncProgress: real.SyncProgress }; });
    await page.evaluate((v) => paint(v), signedIn);
    await until(page, () => !document.getElementById('toast').hidden);
    assert.match(await text(page, '#toast'), /^读不到历史对话：.*ChatHistory/);
    assert.equal(await visible(page, '#gate'), false);
    assert.equal(await page.evaluate(() => chatLoadedFor), '');
    assert.deepEqual(page.problems, []);
  });
});

describe('undo and copy', () => {
  test('undo sends the turn id; files mark it done, none warns, a failure warns and allows a retry', async () => {
    const page = await chatPage();
    await page.evaluate(() => { window.b = appendChat('agent', '', ''); paintTurn(window.b, { reply: '改好了', turnId: 'run-7' }); });
    const undo = '#chatView .bubble-undo';
    await answer(page, 'UndoTurn', { turnId: 'run-7', files: [], message: '' });
    await page.click(undo);
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '没有可撤回的文件改动');
    await failWith(page, 'UndoTurn', '账本打不开');
    await page.click(undo);
    await until(page, () => document.getElementById('toast').textContent !== '没有可撤回的文件改动');
    assert.equal(await text(page, '#toast'), '撤回失败：账本打不开');
    assert.equal(await page.locator(undo).isEnabled(), true);
    await answer(page, 'UndoTurn', { turnId: 'run-7', files: ['网页/a.html'], message: '已撤回' });
    await page.click(undo);
    await until(page, () => document.querySelector('#chatView .bubble-undo').textContent === '已撤回');
    assert.equal(await page.locator(undo).isDisabled(), true);
    assert.deepEqual(await callsOf(page, 'UndoTurn'), [['run-7'], ['run-7'], ['run-7']]);
    // A repaint of the bubble keeps the undo done.
    await page.evaluate(() => paintTurn(window.b, { reply: '改好了', turnId: 'run-7' }));
    await page.evaluate(() => document.querySelector('#chatView .bubble-undo').click());
    assert.equal((await callsOf(page, 'UndoTurn')).length, 3);
  });

  test('copy takes the text with each reference as its label; a failure says so', async () => {
    const page = await chatPage();
    await page.evaluate(() => appendChat('user', '看看 [[ref:网页/a.html|首页]] 和 [[ref:snippet:标题|选中内容]]', ''));
    await page.click('#chatView .bubble-copy');
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['看看 首页 和 选中内容']);
    assert.equal(await text(page, '#chatView .bubble-copy'), '已复制');
    await page.evaluate(() => { window.__bridge.clipboardFails = true; document.execCommand = () => false; });
    await page.clock.runFor(1200);
    await page.click('#chatView .bubble-copy');
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '复制失败');
  });
});

describe('references and untrusted text', () => {
  test('references become links and thumbnails with encoded paths', async () => {
    const page = await chatPage();
    await page.evaluate(() => appendChat('user',
      'a [[ref:网页/关于 我们.html|关于]] b [[ref:node:网页/index.html~2|hero]] c [[ref:物料/图 1.png|图]] d [[ref:snippet:x|片段]] e [[ref:文档/说明.md|]]', ''));
    await until(page, () => !!document.querySelector('.ref-image[src]'));
    const got = await page.evaluate(() => [...document.querySelector('#chatView .bubble-card').querySelectorAll('.ref')].map((r) =>
      [r.tagName, r.textContent, r.dataset.open || r.getAttribute('src') || '']));
    assert.deepEqual(got, [
      ['BUTTON', '关于', '网页/关于 我们.html'],
      ['BUTTON', 'hero', '网页/index.html'],
      ['IMG', '', 'http://127.0.0.1:5170/file?rel=%E7%89%A9%E6%96%99%2F%E5%9B%BE%201.png'],
      ['SPAN', '片段', ''],
      ['BUTTON', '文档/说明.md', '文档/说明.md'],
    ]);
    assert.deepEqual(await callsOf(page, 'PreviewBase'), [[]]);
  });

  test('markup in a reply, a question, a tool row, a chip and a reference runs nothing and shows as text', async () => {
    const page = await chatPage();
    await holdTurn(page);
    const evil = '<img src=x onerror="window.__xss=1">';
    await page.evaluate((e) => addChip({ name: e + '.png', resource: '物料/' + e + '.png' }), evil);
    await send(page, '看这个');
    await emit(page, 'chat-tool', { name: 'writefile', status: 'running', line: '', desc: evil });
    await emit(page, 'chat-tool', { name: 'writefile', status: 'done', line: 'writefile：网页/' + evil + '.html' });
    await emit(page, 'chat-delta', evil);
    await emit(page, 'delete-ask', evil);
    await endTurn(page, { reply: evil + ' [[ref:网页/' + evil + '.html|' + evil + ']] <script>window.__xss=2</script>',
      questions: ['<b onmouseover="window.__xss=3">选</b>', 'A. ' + evil, 'B. 好'],
      tools: [{ name: evil, status: 'done', line: evil + '：' + evil, desc: evil }] });
    await page.clock.runFor(2000);
    await page.hover('.choices .choice');
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#chatView img:not(.thumb), #chatView script, #chatView b').length), 0);
    const card = await lastCard(page);
    assert.ok(card.includes(evil + ' ' + evil + ' <script>window.__xss=2</script>'), card);
    const user = (await bubbles(page))[0].text;
    assert.ok(user.includes('----附件1：' + evil + '.png----'), user);
  });
});

describe('tabs and the message box', () => {
  test('the time-job tab sends as a new job; the reception tab hides the box; the island toggles', async () => {
    const page = await chatPage();
    await page.click('#tabTasks');
    assert.equal(await text(page, '#sendBtn'), '创建任务');
    assert.equal(await page.getAttribute('#chatInput', 'placeholder'), '每周一早上 9 点汇总本周访问数据');
    assert.equal(await visible(page, '#tasksView'), true);
    await page.focus('#chatInput');
    assert.equal(await page.getAttribute('#chatInput', 'placeholder'), '输入要做的事');
    await holdTurn(page, 'CreateChat');
    await send(page, '每天 8 点检查首页');
    assert.deepEqual(await callsOf(page, 'CreateChat'), [['每天 8 点检查首页', 'create']]);
    assert.equal(await visible(page, '#chatView'), true);
    await endTurn(page, { reply: '已创建' });
    assert.equal(await text(page, '#sendBtn'), '发送');
    await page.click('#tabReception');
    assert.equal(await visible(page, '#inputDock'), false);
    assert.equal(await visible(page, '#modelBtn'), false);
    await page.click('#tabChat');
    assert.equal(await visible(page, '#inputDock'), true);

    await page.click('#islandClose');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--island-right-w').trim()), '0px');
    assert.equal(await visible(page, '#fab'), true);
    await page.click('#fab');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--island-right-w').trim()), '360px');
    assert.equal(await visible(page, '#fab'), false);
  });

  test('Shift+Enter and Alt+Enter break the line; the box grows between 44 and 280 pixels', async () => {
    const page = await chatPage();
    await page.focus('#chatInput');
    await page.keyboard.type('一');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('二');
    await page.keyboard.press('Alt+Enter');
    await page.keyboard.type('三');
    assert.equal(await page.inputValue('#chatInput'), '一\n二\n三');
    assert.deepEqual(await callsOf(page, 'SendChat'), []);
    const height = () => page.evaluate(() => document.getElementById('chatInput').getBoundingClientRect().height);
    const three = await height();
    assert.ok(three > 44 && three < 280, String(three));
    await page.fill('#chatInput', '行\n'.repeat(40));
    assert.equal(await height(), 280);
    await page.fill('#chatInput', '');
    assert.equal(await height(), 44);
  });

  test('English captions of the panel', async () => {
    const page = await chatPage();
    await page.evaluate(() => { useLang('en'); paintSendMode(false); });
    assert.equal(await text(page, '#sendBtn'), 'Send');
    assert.equal(await page.getAttribute('#chatInput', 'placeholder'), 'What should we do');
    await page.evaluate(() => { const b = appendChat('agent', '', ''); paintTurn(b, { reply: '', needLogin: true }, false); });
    assert.equal(await lastCard(page), 'Sign in required. This message will be resent after you sign in.');
  });
});
