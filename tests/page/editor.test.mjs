// The editor and the preview: the formatting save of a file entering the
// editor, the leave question, saving with versions, reloads after
// "resources", the web preview's addresses and its ordering, the kinds of
// preview, progress while the program works, and that a hostile file name
// or page runs no script outside the sandboxed frame.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, emit, callsOf, until, settle, hold, release, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const BASE = 'http://127.0.0.1:5170/';
const file = (resource, extra = {}) => ({ name: resource.split('/').pop(), resource, dir: false, ...extra });
const dir = (resource, children, extra = {}) => ({ name: resource.split('/').pop(), resource, dir: true, children, ...extra });
const fileOf = (resource, extra = {}) => ({ resource, uuid: '', title: '', path: '', content: '<p>hi</p>', meta: [], version: 0, versions: [], ...extra });

const TREE = [
  dir('网页', [file('网页/index.html', { name: '首页' }), dir('网页/产品', [file('网页/产品/x.html')])]),
  dir('物料', [file('物料/a.json'), file('物料/b.json'), file('物料/c.json'), dir('物料/图片', [file('物料/图片/a.png')])]),
  dir('文档', [file('文档/说明.md'), file('文档/notes.txt'), file('文档/old.doc'), file('文档/a.pdf')]),
  dir('草稿', [file('草稿/x.html', { name: 'x' })]),
  dir('锁住', [file('锁住/r.html', { readOnly: true }), file('锁住/v.html', { readOnly: true })], { locked: true, readOnly: true }),
];

async function editorPage(answers = {}) {
  const page = await openPage(browser, {
    answers: { GetState: signedIn, ChatHistory: null, SyncProgress: { steps: [] }, PreviewBase: BASE, LocalResources: TREE, ...answers },
  });
  await until(page, () => document.querySelectorAll('#tree .tree-row').length > 0);
  await settle(page);
  return page;
}

// Opens `path` with OpenResource answering `opened`, and waits until the
// stage shows it.
async function open(page, opened, mode = 'preview') {
  await answer(page, 'OpenResource', opened);
  await page.evaluate(([p, m]) => { if (m !== viewMode) setMode(m); return openResource(p); }, [opened.resource, mode]);
  await until(page, (p) => currentFile && currentFile.resource === p, opened.resource);
}

const editorText = (page) => page.evaluate(() => sourceEditor.getValue());

// The document written into the preview frame, parsed.
async function frameDoc(page, fn) {
  return page.evaluate((src) => {
    const doc = new DOMParser().parseFromString(document.getElementById('previewFrame').srcdoc, 'text/html');
    return (0, eval)('(' + src + ')')(doc);
  }, fn.toString());
}

describe('formatting on entry', () => {
  test('an unformatted page is shown formatted and saved 500 ms later without a version', async () => {
    const page = await editorPage({ SaveResource: fileOf('网页/index.html', { content: '<div>\n  <p>a</p>\n</div>', title: '首页', path: '/' }) });
    await open(page, fileOf('网页/index.html', { content: '<div><p>a</p></div>', title: '首页', path: '/', meta: ['k', 'v'] }), 'code');
    assert.equal(await editorText(page), '<div>\n  <p>a</p>\n</div>');
    assert.equal(await page.evaluate(() => currentFile.content), '<div>\n  <p>a</p>\n</div>');
    await page.clock.runFor(499);
    assert.deepEqual(await callsOf(page, 'SaveResource'), []);
    await page.clock.runFor(1);
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SaveResource'));
    assert.deepEqual(await callsOf(page, 'SaveResource'), [['网页/index.html', '<div>\n  <p>a</p>\n</div>', '首页', '/', 'k,v']]);
    assert.deepEqual(await callsOf(page, 'CommitEdit'), []);
    assert.equal(await page.evaluate(() => sourceDirty()), false);
  });

  test('a newer formatting cancels a pending save', async () => {
    const page = await editorPage({ SaveResource: fileOf('网页/产品/x.html') });
    await open(page, fileOf('网页/index.html', { content: '<div><p>a</p></div>' }));
    await open(page, fileOf('网页/产品/x.html', { content: '<div><p>b</p></div>' }));
    await page.clock.runFor(600);
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SaveResource'));
    await settle(page);
    assert.deepEqual((await callsOf(page, 'SaveResource')).map((c) => c[0]), ['网页/产品/x.html']);
  });

  // Each is shown as stored and nothing is saved.
  const UNTOUCHED = [
    ['a read-only page', fileOf('锁住/r.html', { content: '<div><p>a</p></div>', readOnly: true })],
    ['plain text', fileOf('文档/notes.txt', { content: '{"a":1}  <div><p>a</p></div>' })],
    ['a material\'s JSON', fileOf('物料/a.json', { content: '{"title":"t","body":"b"}' })],
    ['an old version on display', fileOf('网页/index.html', { content: '<div><p>a</p></div>', version: 2, versions: [3, 2, 1] })],
    ['a page that differs from its formatting only by its last line feeds', fileOf('网页/index.html', { content: '<p>a</p>\r\n\r\n' })],
  ];
  for (const [what, opened] of UNTOUCHED) {
    test(`${what} is not formatted`, async () => {
      const page = await editorPage({ SaveResource: fileOf(opened.resource) });
      await open(page, opened, 'code');
      assert.equal(await editorText(page), opened.content.replace(/\r\n/g, '\n'));
      await page.clock.runFor(1000);
      await settle(page);
      assert.deepEqual(await callsOf(page, 'SaveResource'), []);
      assert.equal(await page.evaluate(() => sourceDirty()), false);
    });
  }

  test('a missing file at the formatting save is ignored; another failure is shown', async () => {
    const page = await editorPage();
    await page.evaluate(() => { window.__bridge.answers.SaveResource = () => Promise.reject(new Error('文件已经删除或不在原路径，站点里没有这份文件: x')); });
    await open(page, fileOf('网页/index.html', { content: '<div><p>a</p></div>' }));
    await page.clock.runFor(500);
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SaveResource'));
    await settle(page);
    assert.ok(await page.locator('#toast').isHidden(), await page.locator('#toast').textContent());
    await page.evaluate(() => { window.__bridge.answers.SaveResource = () => Promise.reject(new Error('服务器忙')); });
    await open(page, fileOf('网页/产品/x.html', { content: '<div><p>a</p></div>' }));
    await page.clock.runFor(500);
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await page.locator('#toast').textContent(), '服务器忙');
  });
});

describe('leaving and saving', () => {
  const edit = (page, text) => page.evaluate((v) => sourceEditor.setValue(v), text);
  // Leaves the editor the way the operator does: a click outside it.
  const clickOutside = async (page) => {
    await page.evaluate(() => sourceEditor.focus());
    await page.click('#treeFilter');
  };

  test('edits asked about on leaving: no restores the saved text, yes commits and repaints the versions', async () => {
    const page = await editorPage({ CommitEdit: fileOf('网页/index.html', { content: '<p>new</p>', version: 4, versions: [4, 3] }) });
    await open(page, fileOf('网页/index.html', { content: '<p>old</p>', title: '首页', path: '/', meta: ['m'], version: 3, versions: [3] }), 'code');
    assert.equal(await page.locator('#verBtn').textContent(), 'v3');
    await edit(page, '<p>new</p>');
    await clickOutside(page);
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await page.locator('#askText').textContent(), '「网页/index.html」已修改，要保存吗？');
    await page.click('#askCancel');
    await until(page, () => sourceEditor.getValue() === '<p>old</p>');
    assert.equal(await page.evaluate(() => currentFile.content), '<p>old</p>');
    await edit(page, '<p>new</p>');
    await clickOutside(page);
    await until(page, () => !document.getElementById('askDialog').hidden);
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'CommitEdit'));
    assert.deepEqual(await callsOf(page, 'CommitEdit'), [['网页/index.html', '<p>new</p>', '首页', '/', 'm']]);
    await until(page, () => document.getElementById('verBtn').textContent === 'v4');
    assert.equal(await page.evaluate(() => sourceDirty()), false);
  });

  test('several leave requests ask once; a CRLF copy of the saved text is no edit', async () => {
    const page = await editorPage({ CommitEdit: fileOf('网页/index.html') });
    await open(page, fileOf('网页/index.html', { content: '<p>a</p>\n<p>b</p>' }), 'code');
    await edit(page, '<p>a</p>\r\n<p>b</p>\n\n');
    assert.equal(await page.evaluate(() => sourceDirty()), false);
    await edit(page, '<p>c</p>');
    await page.evaluate(() => { window.__leaves = [confirmLeaveSource(), confirmLeaveSource()]; });
    await until(page, () => !document.getElementById('askDialog').hidden);
    await page.click('#askOk');
    await page.evaluate(() => Promise.all(window.__leaves));
    assert.equal((await callsOf(page, 'CommitEdit')).length, 1);
  });

  test('a leave question replaced by another question keeps the edits', async () => {
    const page = await editorPage();
    await open(page, fileOf('网页/index.html', { content: '<p>a</p>' }), 'code');
    await edit(page, '<p>mine</p>');
    await page.evaluate(() => { window.__leave = confirmLeaveSource(); });
    await until(page, () => !document.getElementById('askDialog').hidden);
    await page.evaluate(() => { askBox('发现新版本', '', false); });
    await page.evaluate(() => window.__leave);
    assert.equal(await page.locator('#askText').textContent(), '发现新版本');
    assert.equal(await editorText(page), '<p>mine</p>');
    assert.equal(await page.evaluate(() => sourceDirty()), true);
  });

  test('a read-only file reverts edits without asking; opening another file asks first', async () => {
    const page = await editorPage({ CommitEdit: fileOf('网页/index.html') });
    await open(page, fileOf('锁住/r.html', { content: '<p>ro</p>', readOnly: true }), 'code');
    await edit(page, '<p>changed</p>');
    await page.evaluate(() => confirmLeaveSource());
    assert.equal(await editorText(page), '<p>ro</p>');
    assert.ok(await page.locator('#askDialog').isHidden());
    await open(page, fileOf('网页/产品/x.html', { content: '<p>x</p>' }), 'code');
    await edit(page, '<p>y</p>');
    await answer(page, 'OpenResource', fileOf('草稿/x.html', { content: '<p>d</p>' }));
    await page.evaluate(() => { window.__opening = openResource('草稿/x.html'); });
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await page.locator('#askText').textContent(), '「网页/产品/x.html」已修改，要保存吗？');
    assert.deepEqual((await callsOf(page, 'OpenResource')).map((c) => c[0]), ['锁住/r.html', '网页/产品/x.html']);
    await page.click('#askOk');
    await page.evaluate(() => window.__opening);
    assert.deepEqual(await callsOf(page, 'CommitEdit'), [['网页/产品/x.html', '<p>y</p>', '', '', '']]);
    assert.equal(await page.evaluate(() => currentFile.resource), '草稿/x.html');
  });

  test('a file gone while leaving is forgotten and the next one opens', async () => {
    const page = await editorPage();
    await page.evaluate(() => { window.__bridge.answers.CommitEdit = () => Promise.reject(new Error('文件已经删除或不在原路径，站点里没有这份文件: x')); });
    await open(page, fileOf('网页/index.html', { content: '<p>a</p>' }), 'code');
    await edit(page, '<p>b</p>');
    await answer(page, 'OpenResource', fileOf('草稿/x.html', { content: '<p>d</p>' }));
    await page.evaluate(() => { window.__opening = openResource('草稿/x.html'); });
    await until(page, () => !document.getElementById('askDialog').hidden);
    await page.click('#askOk');
    await page.evaluate(() => window.__opening);
    assert.equal(await page.evaluate(() => currentFile.resource), '草稿/x.html');
    assert.ok(await page.locator('#toast').isHidden());
  });
});

describe('versions and reloads', () => {
  test('the switch lists versions newest first; a row opens it, × deletes it; none on read-only files', async () => {
    const page = await editorPage({
      OpenVersion: fileOf('网页/index.html', { content: '<p>two</p>', version: 2, versions: [3, 2, 1] }),
      DeleteVersion: fileOf('网页/index.html', { content: '<p>three</p>', version: 3, versions: [3, 2] }),
    });
    assert.ok(await page.locator('#verSwitch').isHidden());
    await open(page, fileOf('网页/index.html', { content: '<p>three</p>', version: 3, versions: [3, 2, 1] }), 'code');
    assert.equal(await page.locator('#verBtn').textContent(), 'v3');
    await page.locator('#verBtn').click();
    assert.deepEqual(await page.locator('#verMenu .ver-label').allTextContents(), ['v3', 'v2', 'v1']);
    await page.locator('#verMenu .ver-row').nth(1).locator('.ver-label').click();
    await until(page, () => sourceEditor.getValue() === '<p>two</p>');
    assert.deepEqual(await callsOf(page, 'OpenVersion'), [['网页/index.html', 2]]);
    assert.equal(await page.locator('#verBtn').textContent(), 'v2');
    // While an old version is shown a change of the store does not replace it.
    const opens = (await callsOf(page, 'OpenResource')).length;
    await emit(page, 'resources');
    await settle(page);
    assert.equal((await callsOf(page, 'OpenResource')).length, opens);
    assert.equal(await editorText(page), '<p>two</p>');
    await page.locator('#verBtn').click();
    const loads = (await callsOf(page, 'LocalResources')).length;
    await page.locator('#verMenu .ver-row').nth(2).locator('.ver-del').click();
    await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'LocalResources').length > n, loads);
    assert.deepEqual(await callsOf(page, 'DeleteVersion'), [['网页/index.html', 1]]);
    assert.equal(await editorText(page), '<p>three</p>');
    await open(page, fileOf('锁住/v.html', { content: '<p>x</p>', version: 1, versions: [1], readOnly: true }), 'code');
    assert.ok(await page.locator('#verMenu .ver-del').first().isHidden());
  });

  test('reloads: same text keeps the editor, new text shows anew, dirty editors and stale answers are left alone', async () => {
    const page = await editorPage();
    await open(page, fileOf('网页/index.html', { content: '<p>a</p>', version: 1, versions: [1] }), 'code');
    await page.evaluate(() => { window.__cm = sourceEditor.getDoc(); sourceEditor.setCursor({ line: 0, ch: 3 }); });
    await answer(page, 'OpenResource', fileOf('网页/index.html', { content: '<p>a</p>\n', version: 2, versions: [2, 1] }));
    await emit(page, 'resources');
    await until(page, () => document.getElementById('verBtn').textContent === 'v2');
    assert.deepEqual(await page.evaluate(() => sourceEditor.getCursor().ch), 3);
    // Two reloads: the older answer, arriving last, is dropped.
    await hold(page, 'OpenResource');
    await emit(page, 'resources');
    await emit(page, 'resources');
    await release(page, 'OpenResource', fileOf('网页/index.html', { content: '<p>newest</p>', version: 3, versions: [3, 2, 1] }), { at: 1 });
    await until(page, () => sourceEditor.getValue() === '<p>newest</p>');
    await release(page, 'OpenResource', fileOf('网页/index.html', { content: '<p>older</p>', version: 2, versions: [2, 1] }));
    await settle(page);
    assert.equal(await editorText(page), '<p>newest</p>');
    await page.evaluate(() => sourceEditor.setValue('<p>mine</p>'));
    const opens = (await callsOf(page, 'OpenResource')).length;
    await emit(page, 'resources');
    await settle(page);
    assert.equal((await callsOf(page, 'OpenResource')).length, opens);
    assert.equal(await editorText(page), '<p>mine</p>');
  });
});

describe('preview', () => {
  test('site files are loaded from the preview server; other addresses are left alone', async () => {
    const page = await editorPage();
    const html = '<html><head><title>t</title><style>.a{background:url("../../物料/图片/bg.png")}</style></head><body>'
      + '<img id="a" src="../../物料/图片/a.png"><img id="b" src="../a.png"><img id="c" src="https://cdn.example.com/c.png">'
      + '<img id="d" src="/static/Logo.PNG" srcset="./s.png 1x, 物料/图片/s2.png 2x"><video id="v" poster="data:image/png;base64,AA"></video>'
      + '<div id="s" style="background: url(/网页/bg.png)"></div><a id="l" href="../x.html">x</a></body></html>';
    await open(page, fileOf('网页/产品/x.html', { content: html, readOnly: true }));
    await until(page, () => document.getElementById('previewFrame').srcdoc.includes('file?rel='));
    const seen = await frameDoc(page, (doc) => ({
      base: doc.head.firstElementChild.outerHTML,
      a: doc.getElementById('a').getAttribute('src'),
      b: doc.getElementById('b').getAttribute('src'),
      c: doc.getElementById('c').getAttribute('src'),
      d: doc.getElementById('d').getAttribute('src'),
      srcset: doc.getElementById('d').getAttribute('srcset'),
      poster: doc.getElementById('v').getAttribute('poster'),
      style: doc.getElementById('s').getAttribute('style'),
      sheet: doc.querySelector('style').textContent,
      link: doc.getElementById('l').getAttribute('href'),
    }));
    const rel = (p) => BASE + 'file?rel=' + encodeURIComponent(p);
    assert.deepEqual(seen, {
      base: '<base href="' + BASE + '">',
      a: rel('物料/图片/a.png'),
      b: rel('网页/a.png'),
      c: 'https://cdn.example.com/c.png',
      d: BASE + 'static/Logo.PNG',
      srcset: rel('网页/产品/s.png') + ' 1x, ' + rel('物料/图片/s2.png') + ' 2x',
      poster: 'data:image/png;base64,AA',
      style: 'background: url(' + rel('网页/bg.png') + ')',
      sheet: '.a{background:url("' + rel('物料/图片/bg.png') + '")}',
      link: '../x.html',
    });
    assert.equal(await page.locator('#previewFrame').getAttribute('sandbox'), 'allow-same-origin');
  });

  test('a slow preparation never overwrites a newer preview', async () => {
    const page = await editorPage();
    await hold(page, 'PreviewBase');
    await open(page, fileOf('网页/index.html', { content: '<p>page</p>', readOnly: true }));
    await open(page, fileOf('文档/说明.md', { content: '# 说明' }));
    await until(page, () => document.getElementById('previewFrame').srcdoc.includes('<h1'));
    await release(page, 'PreviewBase', BASE);
    await settle(page);
    await settle(page);
    assert.ok((await page.locator('#previewFrame').getAttribute('srcdoc')).includes('<h1>说明</h1>'));
    assert.ok(!(await page.locator('#previewFrame').getAttribute('srcdoc')).includes('<p>page</p>'));
  });

  test('Markdown goes through marked and DOMPurify; nothing of it runs', async () => {
    const page = await editorPage();
    const md = '# 标题\n\n正文 **粗**\n\n<script>parent.__pwned = 1</script>\n<img src="x" onerror="parent.__pwned = 2">\n<a href="javascript:parent.__pwned=3">l</a>\n';
    await open(page, fileOf('文档/说明.md', { content: md }));
    await until(page, () => document.getElementById('previewFrame').srcdoc.includes('<h1'));
    const seen = await frameDoc(page, (doc) => ({
      h1: doc.querySelector('article h1').textContent,
      strong: doc.querySelector('article strong').textContent,
      scripts: doc.querySelectorAll('script').length,
      onerror: doc.querySelector('article img').hasAttribute('onerror'),
      href: doc.querySelector('article a').getAttribute('href'),
    }));
    assert.deepEqual(seen, { h1: '标题', strong: '粗', scripts: 0, onerror: false, href: null });
    await page.waitForFunction(() => document.getElementById('previewFrame').contentDocument.querySelector('article h1') !== null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('plain text, materials, images and old Word files each get their own view', async () => {
    const page = await editorPage();
    await open(page, fileOf('文档/notes.txt', { content: '<b>not bold</b>' }));
    assert.ok(await page.locator('#textView').isVisible());
    assert.equal(await page.locator('#textView').textContent(), '<b>not bold</b>');
    await open(page, fileOf('物料/a.json', { content: '{not json' }));
    assert.equal(await frameDoc(page, (doc) => doc.querySelector('article pre').textContent), '{not json');
    await open(page, fileOf('物料/a.json', { resource: '物料/b.json', content: '{"title":"<i>T</i>","body":"l1\\nl2","block_type":"hero","density":"low","media":[{"alt":"图","url":"u"}]}' }));
    assert.deepEqual(await frameDoc(page, (doc) => [doc.querySelector('h2').textContent, doc.querySelector('.meta').textContent, doc.querySelector('p').textContent, doc.querySelectorAll('i').length]),
      ['<i>T</i>', 'hero · low', 'l1\nl2', 0]);
    await open(page, fileOf('物料/a.json', { resource: '物料/c.json', content: '{"name":"logo","path":"物料/图片/a.png","mime_type":"image/png","size":12}' }));
    assert.deepEqual(await frameDoc(page, (doc) => [doc.querySelector('h2').textContent, ...[...doc.querySelectorAll('.card')].map((c) => c.textContent)]),
      ['logo', '路径物料/图片/a.png', '类型image/png', '大小12']);
    await open(page, fileOf('物料/图片/a.png', { content: '', preview: BASE + 'file?rel=a' }), 'code');
    assert.ok(await page.locator('#previewFrame').isVisible());
    assert.equal(await frameDoc(page, (doc) => doc.querySelector('img').getAttribute('src')), BASE + 'file?rel=a');
    assert.equal(await editorText(page), '');
    await open(page, fileOf('文档/old.doc', { content: '' }));
    assert.equal(await frameDoc(page, (doc) => doc.querySelector('article').textContent), '这种旧版 Word 文件无法在窗口里打开，请另存为 docx。');
  });

  test('a PDF loads its address without the sandbox; the next preview puts the sandbox back', async () => {
    const page = await editorPage();
    await open(page, fileOf('文档/a.pdf', { content: '', preview: BASE + 'file?rel=a.pdf' }));
    assert.deepEqual(await page.evaluate(() => { const f = document.getElementById('previewFrame'); return [f.getAttribute('src'), f.hasAttribute('sandbox'), f.hasAttribute('srcdoc')]; }),
      [BASE + 'file?rel=a.pdf', false, false]);
    await open(page, fileOf('文档/说明.md', { content: '# 说明' }));
    await until(page, () => (document.getElementById('previewFrame').getAttribute('srcdoc') || '').includes('<h1'));
    assert.equal(await page.locator('#previewFrame').getAttribute('sandbox'), 'allow-same-origin');
    await page.waitForFunction(() => {
      const doc = document.getElementById('previewFrame').contentDocument;
      return doc && doc.querySelector('h1') !== null;
    });
  });

  test('a hostile file name and page: names stay text, the page runs nothing outside the frame', async () => {
    const evil = '网页/<img src=x onerror=window.__pwned=1>.html';
    const content = '<script>parent.__pwned = 3; window.__ran = 1</script><img src="x" onerror="parent.__pwned = 4"><p id="p">hi</p>';
    const page = await editorPage({ LocalResources: [dir('网页', [file(evil, { name: '<b onmouseover=window.__pwned=5>t</b>' })])] });
    await page.locator('#tree .tree-row[data-path="网页"]').click();
    await answer(page, 'OpenResource', fileOf(evil, { content }));
    await page.locator('#tree .tree-row.file').click();
    await page.clock.runFor(220);
    await until(page, () => currentFile !== null);
    await page.waitForFunction(() => {
      const doc = document.getElementById('previewFrame').contentDocument;
      return doc && doc.getElementById('p') !== null;
    });
    assert.equal(await page.locator('#tree .tree-row.file .tree-name').textContent(), '<b onmouseover=window.__pwned=5>t</b>');
    assert.equal(await page.locator('#tree .tree-row.file .tree-name').getAttribute('title'), evil);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#tree img, #tree b').length), 0);
    assert.equal(await page.locator('#previewFrame').getAttribute('sandbox'), 'allow-same-origin');
    await page.locator('#tree .tree-row.file .tree-name').hover();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => document.getElementById('previewFrame').contentWindow.__ran), undefined);
  });
});

describe('progress', () => {
  // The middle area's progress bar is up while `name` is held, and down
  // once it answers.
  async function showsProgress(page, name, start, value) {
    await hold(page, name);
    await page.evaluate(start);
    await until(page, (n) => window.__held[n].length === 1, name);
    assert.ok(await page.locator('#centreBusy').isVisible(), name + ' shows progress');
    await release(page, name, value);
    await until(page, () => document.getElementById('centreBusy').hidden);
  }

  test('opening, saving and publishing show progress until the program answers', async () => {
    const page = await editorPage();
    await showsProgress(page, 'OpenResource', () => { openResource('网页/index.html'); }, fileOf('网页/index.html', { content: '<p>a</p>' }));
    await page.evaluate(() => { setMode('code'); sourceEditor.setValue('<p>b</p>'); });
    await showsProgress(page, 'CommitEdit', () => { commitSource(currentFile, '<p>b</p>'); }, fileOf('网页/index.html', { content: '<p>b</p>' }));
    await answer(page, 'OpenResource', fileOf('网页/x.html'));
    await showsProgress(page, 'ConfirmDraft', () => { confirmDraft(treeIndex.get('草稿/x.html')); document.getElementById('askOk').click(); }, fileOf('网页/x.html'));
    await showsProgress(page, 'DropToPages', () => { dropOnFolder({ name: 'x', resource: '草稿/x.html', dir: false }, treeIndex.get('网页')); }, { resource: '网页/x.html' });
  });
});

describe('guide stage and top bar', () => {
  test('a chip puts its prompt, in the language in force, into the chat box', async () => {
    const page = await editorPage();
    assert.ok(await page.locator('#guide').isVisible());
    await page.locator('#guide .guide-chip').first().click();
    assert.equal(await page.inputValue('#chatInput'), '帮我写一页新的网页草稿，先告诉我你打算放哪些内容。');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'chatInput');
    await page.evaluate(() => useLang('en'));
    await page.locator('#guide .guide-chip').first().click();
    assert.equal(await page.inputValue('#chatInput'), 'Write a new page draft for me; first tell me what you plan to put in it.');
  });

  test('the width toggle switches the middle area between its normal and wide layout', async () => {
    const page = await editorPage();
    await page.locator('#btnZoom').click();
    assert.deepEqual(await page.evaluate(() => [document.getElementById('centre').classList.contains('expanded-mode'), document.getElementById('btnZoom').textContent, document.getElementById('btnZoom').title]), [true, '⤡', '适应居中']);
    await page.locator('#btnZoom').click();
    assert.deepEqual(await page.evaluate(() => [document.getElementById('centre').classList.contains('expanded-mode'), document.getElementById('btnZoom').textContent, document.getElementById('btnZoom').title]), [false, '⤢', '全屏模式']);
  });
});
