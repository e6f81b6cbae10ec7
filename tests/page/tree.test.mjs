// The resource tree: names, marks and filter, opening and renaming by
// click, locks, the context menu's rules, drag and drop, following a moved
// open file, the agents' marks and the image box; file names stay text.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, emit, callsOf, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const file = (resource, extra = {}) => ({ name: resource.split('/').pop(), resource, dir: false, ...extra });
const dir = (resource, children, extra = {}) => ({ name: resource.split('/').pop(), resource, dir: true, children, ...extra });

const TREE = [
  dir('网页', [
    file('网页/index.html', { name: '首页', uuid: 'u-index', path: '/' }),
    file('网页/news.html', { name: '新闻', uuid: 'u-news', unpublished: true }),
    dir('网页/产品', [file('网页/产品/a.html', { name: '产品A', uuid: 'u-a' })]),
    dir('网页/关于我们', [file('网页/关于我们/team.html', { name: '团队' })]),
    file('网页/关于.html', { name: '关于', uuid: 'u-about' }),
  ]),
  dir('物料', [dir('物料/图片', [file('物料/图片/logo.png')])]),
  dir('文档', [file('文档/data.zip'), file('文档/说明.md')]),
  dir('锁住', [file('锁住/x.txt', { readOnly: true })], { locked: true, readOnly: true }),
  dir('草稿', [file('草稿/x.html', { name: 'x' })]),
];

const fileOf = (resource, extra = {}) => ({ resource, uuid: '', title: '', path: '', content: '<p>hi</p>', meta: [], version: 0, versions: [], ...extra });

async function treePage(answers = {}) {
  const page = await openPage(browser, {
    answers: { GetState: signedIn, ChatHistory: null, PreviewBase: 'http://127.0.0.1:5170/', LocalResources: TREE, ...answers },
  });
  await until(page, () => document.querySelectorAll('#tree .tree-row').length > 0);
  await settle(page);
  return page;
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#tree .tree-row')].map((r) => ({
  path: r.dataset.path,
  name: r.querySelector('.tree-name').textContent,
  tags: [...r.querySelectorAll('.tree-tag')].map((x) => x.textContent || '•'),
  icon: r.querySelector('.tree-icon').textContent,
})));

const row = (page, path) => page.locator(`#tree .tree-row[data-path="${path}"]`);

async function expand(page, ...paths) {
  for (const p of paths) await row(page, p).click();
}

// Drops the row `from` on the row `to` with the tree's drag data.
async function dragRow(page, from, to) {
  await page.evaluate(([a, b]) => {
    const src = [...document.querySelectorAll('#tree .tree-row')].find((r) => r.dataset.path === a);
    const dst = [...document.querySelectorAll('#tree .tree-row')].find((r) => r.dataset.path === b);
    const data = new DataTransfer();
    src.dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
    dst.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    dst.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, [from, to]);
}

describe('painting', () => {
  test('folders start collapsed with caption names, hints and icons; top-level files show their marks', async () => {
    const page = await treePage();
    assert.deepEqual((await rows(page)).map((r) => [r.path, r.name, r.icon]), [
      ['网页', '网页', '🌐'], ['物料', '物料', '🎨'], ['文档', '知识库', '📝'], ['锁住', '锁住', '📁'], ['草稿', '草稿', '📁'],
    ]);
    assert.equal(await row(page, '网页').getAttribute('title'), '已发布到官网的页面。把文件拖进来会同步到服务器。');
    await expand(page, '网页', '网页/产品', '草稿', '物料', '物料/图片');
    const byPath = Object.fromEntries((await rows(page)).map((r) => [r.path, r]));
    assert.deepEqual(byPath['网页/index.html'].tags, ['已发布']);
    assert.deepEqual(byPath['网页/news.html'].tags, ['未发布']);
    assert.deepEqual(byPath['网页/产品/a.html'].tags, []);
    assert.deepEqual(byPath['草稿/x.html'].tags, ['草稿']);
    assert.equal(byPath['网页/index.html'].name, '首页');
    assert.equal(byPath['物料/图片'].name, '图片');
    assert.equal(byPath['物料/图片/logo.png'].icon, '🖼️');
    assert.equal(await row(page, '网页/产品').getAttribute('title'), '网页目录「产品」。');
    // Within a folder, folders come before files.
    const order = (await rows(page)).map((r) => r.path).filter((p) => p.startsWith('网页/') && !p.startsWith('网页/产品/'));
    assert.deepEqual(order, ['网页/产品', '网页/关于我们', '网页/index.html', '网页/news.html', '网页/关于.html']);
  });

  test('the filter keeps a matching folder whole and only matching files elsewhere, all expanded', async () => {
    const page = await treePage();
    await page.fill('#treeFilter', ' 关于 ');
    assert.deepEqual((await rows(page)).map((r) => r.path), ['网页', '网页/关于我们', '网页/关于我们/team.html', '网页/关于.html']);
    // A page is found by its file name as well as by its title.
    await page.fill('#treeFilter', 'INDEX');
    assert.deepEqual((await rows(page)).map((r) => [r.path, r.name]), [['网页', '网页'], ['网页/index.html', '首页']]);
    await page.fill('#treeFilter', '');
    assert.deepEqual((await rows(page)).map((r) => r.path), ['网页', '物料', '文档', '锁住', '草稿']);
  });

  test('a knowledge-base file the page cannot show is greyed and never opens; one it can opens after 220 ms', async () => {
    const page = await treePage({ OpenResource: fileOf('文档/说明.md', { content: '# 说明' }) });
    await expand(page, '文档');
    const zip = await rows(page).then((r) => r.find((x) => x.path === '文档/data.zip'));
    assert.deepEqual(zip.tags, ['无法展示']);
    assert.ok(await row(page, '文档/data.zip').evaluate((r) => r.classList.contains('locked')));
    await row(page, '文档/data.zip').click();
    await page.clock.runFor(300);
    assert.deepEqual(await callsOf(page, 'OpenResource'), []);
    await row(page, '文档/说明.md').click();
    await page.clock.runFor(200);
    assert.deepEqual(await callsOf(page, 'OpenResource'), []);
    await page.clock.runFor(30);
    await until(page, () => currentFile && currentFile.resource === '文档/说明.md');
    assert.deepEqual(await callsOf(page, 'OpenResource'), [['文档/说明.md']]);
    await until(page, () => document.querySelector('#tree .tree-row.editing .tag-editing') !== null);
  });

  test('opening a deep file expands the folders above it', async () => {
    const page = await treePage({ OpenResource: fileOf('网页/产品/a.html') });
    await page.evaluate(() => openResource('网页/产品/a.html'));
    await until(page, () => document.querySelector('#tree .tree-row[data-path="网页/产品/a.html"]') !== null);
    assert.deepEqual((await rows(page)).map((r) => r.path).slice(0, 3), ['网页', '网页/产品', '网页/产品/a.html']);
  });

  test('names that carry markup are text; no script runs', async () => {
    const evil = '<img src=x onerror=window.__pwned=1>.html';
    const page = await treePage({ LocalResources: [dir('网页', [file('网页/' + evil, { name: evil })])] });
    await expand(page, '网页');
    assert.equal(await row(page, '网页/' + evil).locator('.tree-name').textContent(), evil);
    await row(page, '网页/' + evil).click({ button: 'right' });
    await page.locator('#treeMenu [data-key="del"]').click();
    assert.equal(await page.locator('#askText').textContent(), '删除「' + evil + '」？将从服务器同步删除，本地一并去掉。');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#tree img, #treeMenu img, #askDialog img').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

describe('clicks and renaming', () => {
  test('a double click on a name cancels the pending open and renames; unchanged or blank only re-reads', async () => {
    const page = await treePage({ RenameResource: null, OpenResource: fileOf('网页/index.html') });
    await expand(page, '网页');
    const loads = async () => (await callsOf(page, 'LocalResources')).length;
    for (const value of ['首页', '   ']) {
      await row(page, '网页/index.html').locator('.tree-name').dblclick();
      const input = page.locator('#tree input.tree-rename');
      assert.equal(await input.inputValue(), '首页');
      const before = await loads();
      await input.fill(value);
      await input.press('Enter');
      await until(page, (n) => window.__bridge.calls.filter((c) => c.name === 'LocalResources').length > n, before);
    }
    await page.clock.runFor(500);
    assert.deepEqual(await callsOf(page, 'OpenResource'), []);
    await row(page, '网页/index.html').locator('.tree-name').dblclick();
    await page.locator('#tree input.tree-rename').fill('主页');
    await page.locator('#tree input.tree-rename').press('Enter');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'RenameResource'));
    assert.deepEqual(await callsOf(page, 'RenameResource'), [['网页/index.html', '主页']]);
    // Escape cancels; fixed roots are not renamed at all.
    await row(page, '网页/news.html').locator('.tree-name').dblclick();
    await page.locator('#tree input.tree-rename').press('Escape');
    await row(page, '网页').locator('.tree-name').dblclick();
    assert.equal(await page.locator('#tree input.tree-rename').count(), 0);
    assert.equal((await callsOf(page, 'RenameResource')).length, 1);
  });
});

describe('locks', () => {
  test('tooltips; a lock above only tells; a plain lock click sets the lock and re-reads', async () => {
    const page = await treePage({ SetResourceLock: null });
    await expand(page, '锁住');
    const lock = (p) => row(page, p).locator('.tree-lock');
    assert.equal(await lock('锁住').getAttribute('title'), '已上锁。再点一次解开。');
    assert.equal(await lock('锁住/x.txt').getAttribute('title'), '上级「锁住」已上锁。要修改请先解开它。');
    assert.equal(await lock('网页').getAttribute('title'), '上锁。上锁后只能阅读，不能修改。');
    assert.equal(await lock('锁住/x.txt').textContent(), '🔒');
    await lock('锁住/x.txt').click();
    assert.equal(await page.locator('#toast').textContent(), '上级「锁住」已上锁。要修改请先解开它。');
    assert.deepEqual(await callsOf(page, 'SetResourceLock'), []);
    await lock('锁住').click();
    await lock('文档').click();
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'SetResourceLock').length === 2);
    assert.deepEqual(await callsOf(page, 'SetResourceLock'), [['锁住', false], ['文档', true]]);
  });

  test('locking a folder over an open file with unsaved edits is refused; the open file follows its node\'s lock', async () => {
    const page = await treePage({ SetResourceLock: null, OpenResource: fileOf('网页/index.html', { content: '<p>a</p>\n' }) });
    await page.evaluate(() => { viewMode = 'code'; return openResource('网页/index.html'); });
    await until(page, () => sourceFor === '网页/index.html');
    await page.evaluate(() => sourceEditor.setValue('<p>changed</p>\n'));
    await row(page, '网页').locator('.tree-lock').click();
    assert.equal(await page.locator('#toast').textContent(), '还有没保存的修改。先保存或放弃，再上锁。');
    assert.deepEqual(await callsOf(page, 'SetResourceLock'), []);
    await page.evaluate(() => sourceEditor.setValue(sourceSaved));
    const locked = JSON.parse(JSON.stringify(TREE_LOCKED));
    await answer(page, 'LocalResources', locked);
    await emit(page, 'resources');
    await until(page, () => currentFile.readOnly === true && sourceEditor.getOption('readOnly') === true);
  });
});

const TREE_LOCKED = TREE.map((n) => (n.resource === '网页'
  ? { ...n, locked: true, readOnly: true, children: n.children.map((c) => ({ ...c, readOnly: true })) } : n));

describe('context menu', () => {
  // A right click on a row, with any open menu closed first by a click
  // elsewhere, as the operator would.
  const menuOn = async (page, path) => {
    if (await page.locator('#treeMenu').isVisible()) await page.mouse.click(720, 880);
    await row(page, path).click({ button: 'right' });
  };
  const entries = (page) => page.locator('#treeMenu .menu-item').evaluateAll((els) => els.map((e) => e.dataset.key));

  test('entries by place and lock; properties for pages; the new file asks with its own preset', async () => {
    const page = await treePage({ CreateResourceFile: fileOf('草稿/x.html'), OpenResource: fileOf('草稿/x.html'), SetInNav: null });
    await expand(page, '网页', '草稿', '锁住');
    await menuOn(page, '网页/index.html');
    assert.deepEqual(await entries(page), ['mkdir', 'importFiles', 'copy', 'newPage', 'rename', 'del']);
    assert.equal(await page.locator('#treeMenu [data-key="propTitle"]').textContent(), '首页');
    assert.equal(await page.locator('#treeMenu [data-key="propPath"]').textContent(), '/');
    await page.locator('#treeMenu .props-nav').check();
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SetInNav'));
    assert.deepEqual(await callsOf(page, 'SetInNav'), [['网页/index.html', true]]);
    await menuOn(page, '草稿/x.html');
    assert.deepEqual(await entries(page), ['mkdir', 'importFiles', 'copy', 'newDoc', 'confirmPublish', 'rename', 'del']);
    await menuOn(page, '网页');
    assert.deepEqual(await entries(page), ['mkdir', 'importFiles', 'newPage', 'rename', 'del']);
    await menuOn(page, '锁住/x.txt');
    assert.deepEqual(await entries(page), ['copy']);
    // Copy then paste into a folder that is not read-only.
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#treeMenu').isHidden());
    await menuOn(page, '网页/产品');
    await page.locator('#treeMenu [data-key="newPage"]').click();
    assert.equal(await page.locator('#askText').textContent(), '页面标题（先放入草稿，确认后才同步服务器）');
    assert.equal(await page.inputValue('#askInput'), '未命名');
    await page.fill('#askInput', '首页');
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'CreateResourceFile'));
    await until(page, () => currentFile && currentFile.resource === '草稿/x.html');
    assert.deepEqual(await callsOf(page, 'CreateResourceFile'), [['网页/产品', '首页']]);
  });

  test('copy refuses fixed roots; paste copies into the target\'s folder', async () => {
    const page = await treePage({ CopyResource: '网页/产品/关于.html' });
    await page.evaluate(() => copyNode(treeIndex.get('网页')));
    assert.equal(await page.locator('#toast').textContent(), '系统目录不能复制，请复制里面的文件或文件夹');
    await page.evaluate(() => pasteInto('网页'));
    assert.equal(await page.locator('#toast').textContent(), '先右键复制一项，再粘贴');
    await expand(page, '网页', '网页/产品');
    await menuOn(page, '网页/关于.html');
    await page.locator('#treeMenu [data-key="copy"]').click();
    await menuOn(page, '网页/产品/a.html');
    await page.locator('#treeMenu [data-key="paste"]').click();
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'CopyResource'));
    assert.deepEqual(await callsOf(page, 'CopyResource'), [['网页/关于.html', '网页/产品']]);
  });

  test('deleting a draft says it is local only and closes it when open', async () => {
    const page = await treePage({ DeleteResource: null, OpenResource: fileOf('草稿/x.html') });
    await page.evaluate(() => openResource('草稿/x.html'));
    await until(page, () => currentFile !== null);
    await menuOn(page, '草稿/x.html');
    await page.locator('#treeMenu [data-key="del"]').click();
    assert.equal(await page.locator('#askText').textContent(), '删除「x」？草稿尚未发布，只删本地。');
    await page.click('#askOk');
    await until(page, () => currentFile === null && !document.getElementById('guide').hidden);
    assert.deepEqual(await callsOf(page, 'DeleteResource'), [['草稿/x.html']]);
  });
});

describe('drag and drop', () => {
  test('a draft dropped on 网页 asks before overwriting; refusing changes nothing, consenting overwrites', async () => {
    const page = await treePage();
    await page.evaluate(() => {
      window.__bridge.answers.DropToPages = (args) => (args[2] ? { resource: '网页/x.html' } : { needOverwrite: true, name: 'x' });
    });
    await expand(page, '草稿');
    await dragRow(page, '草稿/x.html', '网页');
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await page.locator('#askText').textContent(), '服务器或网页目录已有「x」，要覆盖吗？');
    await page.click('#askCancel');
    await settle(page);
    assert.deepEqual(await callsOf(page, 'DropToPages'), [['草稿/x.html', '网页', false]]);
    await dragRow(page, '草稿/x.html', '网页');
    await until(page, () => !document.getElementById('askDialog').hidden);
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'DropToPages').length === 3);
    assert.deepEqual((await callsOf(page, 'DropToPages'))[2], ['草稿/x.html', '网页', true]);
  });

  test('folders: roots, into itself, read-only targets refused without a call; a file elsewhere moves', async () => {
    const page = await treePage({ MoveResource: null });
    await expand(page, '网页', '网页/产品', '文档');
    await dragRow(page, '网页', '文档');
    assert.equal(await page.locator('#toast').textContent(), '系统目录不能移动');
    await dragRow(page, '网页/产品', '网页/产品');
    await dragRow(page, '网页/关于我们', '网页/产品');
    await dragRow(page, '文档/说明.md', '锁住');
    assert.equal(await page.locator('#toast').textContent(), '已上锁，只能阅读。');
    await page.evaluate(() => dropOnFolder({ name: '产品', resource: '网页/产品', dir: true }, { resource: '网页/产品/新', dir: true }));
    assert.equal(await page.locator('#toast').textContent(), '不能把目录移到自己里面');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'MoveResource').length === 1);
    await dragRow(page, '文档/说明.md', '网页/产品');
    assert.deepEqual(await callsOf(page, 'MoveResource'), [['网页/关于我们', '网页/产品', false]]);
    assert.ok(await page.evaluate(() => !document.querySelector('#tree .tree-row[data-path="锁住"]').draggable));
  });

  test('a move onto a taken name asks first and repeats with consent', async () => {
    const page = await treePage({ MoveResource: { needOverwrite: true, name: '说明.md', resource: '' } });
    await expand(page, '物料', '文档');
    await dragRow(page, '文档/说明.md', '物料/图片');
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await page.locator('#askText').textContent(), '目标目录里已有「说明.md」，要覆盖吗？');
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'MoveResource').length === 2);
    assert.deepEqual(await callsOf(page, 'MoveResource'), [['文档/说明.md', '物料/图片', false], ['文档/说明.md', '物料/图片', true]]);
  });
});

describe('following and marks', () => {
  test('an open page renamed by an agent is followed by uuid; without a match it closes', async () => {
    const page = await treePage({ OpenResource: fileOf('网页/index.html', { uuid: 'u-index' }) });
    await page.evaluate(() => openResource('网页/index.html'));
    await until(page, () => currentFile && currentFile.resource === '网页/index.html');
    const moved = JSON.parse(JSON.stringify(TREE));
    moved[0].children[0].resource = '网页/home.html';
    await answer(page, 'LocalResources', moved);
    await answer(page, 'OpenResource', fileOf('网页/home.html', { uuid: 'u-index' }));
    await emit(page, 'resources');
    await until(page, () => currentFile && currentFile.resource === '网页/home.html');
    assert.ok((await callsOf(page, 'OpenResource')).some((a) => a[0] === '网页/home.html'));
    moved[0].children.shift();
    await answer(page, 'LocalResources', moved);
    await emit(page, 'resources');
    await until(page, () => currentFile === null && !document.getElementById('guide').hidden);
  });

  test('an open file found only by its base name is followed too', async () => {
    const page = await treePage({ OpenResource: fileOf('物料/图片/logo.png') });
    await page.evaluate(() => openResource('物料/图片/logo.png'));
    await until(page, () => currentFile !== null);
    const moved = JSON.parse(JSON.stringify(TREE));
    moved[1].children[0].children = [];
    moved[2].children.push(file('文档/logo.png'));
    await answer(page, 'LocalResources', moved);
    await answer(page, 'OpenResource', fileOf('文档/logo.png'));
    await page.evaluate(() => loadTree());
    await until(page, () => currentFile && currentFile.resource === '文档/logo.png');
  });

  test('agent marks: a red dot until the file is opened; after a turn the last changed page opens', async () => {
    const page = await treePage({ OpenResource: fileOf('网页/news.html') });
    await expand(page, '网页');
    await page.evaluate(() => markAiTouched(['网页\\news.html', ' 网页/index.html ']));
    assert.equal(await row(page, '网页/news.html').locator('.tag-dot').count(), 1);
    assert.equal(await row(page, '网页/index.html').locator('.tag-dot').count(), 1);
    await page.evaluate(() => followAiEdits(['网页/news.html', '物料/a.json']));
    await until(page, () => currentFile && currentFile.resource === '网页/news.html');
    await until(page, () => document.querySelector('#tree .tree-row[data-path="网页/news.html"] .tag-dot') === null);
    assert.equal(await row(page, '网页/index.html').locator('.tag-dot').count(), 1);
    // A file that cannot be opened keeps its dot and shows no error.
    await page.evaluate(() => { window.__bridge.answers.OpenResource = () => Promise.reject(new Error('文件已经删除或不在原路径，站点里没有这份文件: gone')); });
    await page.evaluate(() => followAiEdits(['网页/index.html']));
    await settle(page);
    assert.equal(await row(page, '网页/index.html').locator('.tag-dot').count(), 1);
    assert.ok(await page.locator('#toast').isHidden());
  });

  test('a chat turn marks its files and reloads the tree; links in replies open files', async () => {
    const page = await treePage({
      SendChat: { reply: '改好了 [[ref:网页/news.html|新闻]]', filesChanged: true, changedFiles: ['网页/news.html'] },
      OpenResource: fileOf('网页/news.html'),
    });
    const loads = (await callsOf(page, 'LocalResources')).length;
    await page.fill('#chatInput', '改新闻');
    await page.click('#sendBtn');
    await until(page, () => currentFile && currentFile.resource === '网页/news.html');
    assert.ok((await callsOf(page, 'LocalResources')).length > loads);
    await page.evaluate(() => closeOpenFile());
    await page.locator('#chatView .ref-link').click();
    await until(page, () => currentFile && currentFile.resource === '网页/news.html');
  });
});

describe('image box', () => {
  test('shows the image at its preview address; copy falls back to the title; close empties it', async () => {
    const page = await treePage();
    await page.evaluate(() => openImageBox('物料/图片/logo.png'));
    await until(page, () => document.getElementById('imageBoxImg').getAttribute('src') !== null);
    assert.equal(await page.locator('#imageBoxTitle').textContent(), 'logo.png');
    assert.equal(await page.locator('#imageBoxImg').getAttribute('src'), 'http://127.0.0.1:5170/file?rel=' + encodeURIComponent('物料/图片/logo.png'));
    await page.click('#imageBoxCopy');
    await until(page, () => window.__bridge.clipboard.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['logo.png']);
    assert.equal(await page.locator('#imageBoxCopy').textContent(), '已复制');
    await page.clock.runFor(1300);
    assert.equal(await page.locator('#imageBoxCopy').textContent(), '复制');
    await page.click('#imageBoxClose');
    assert.ok(await page.locator('#imageBox').isHidden());
    assert.equal(await page.locator('#imageBoxImg').getAttribute('src'), null);
  });
});
