// The edit menu of the editor and the preview (cut, copy, paste, find,
// replace, send to the chat) and picking in the preview: marked images,
// outlined blocks, the picked text, dragging images and blocks out, and
// the block attachments with their cut names and HTML.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, callsOf, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const BASE = 'http://127.0.0.1:5170/';
const file = (resource, extra = {}) => ({ name: resource.split('/').pop(), resource, dir: false, ...extra });
const dir = (resource, children) => ({ name: resource.split('/').pop(), resource, dir: true, children });
const fileOf = (resource, extra = {}) => ({ resource, uuid: '', title: '', path: '', content: '', meta: [], version: 0, versions: [], ...extra });

const TREE = [
  dir('网页', [dir('网页/产品', [file('网页/产品/x.html')])]),
  dir('文档', [file('文档/说明.md'), file('文档/r.md', { readOnly: true })]),
];

async function pickPage(answers = {}) {
  const page = await openPage(browser, {
    answers: { GetState: signedIn, ChatHistory: null, SyncProgress: { steps: [] }, PreviewBase: BASE, LocalResources: TREE, SaveResource: null, FindAsset: '', ...answers },
  });
  await until(page, () => document.querySelectorAll('#tree .tree-row').length > 0);
  await settle(page);
  return page;
}

async function open(page, opened, mode) {
  await answer(page, 'OpenResource', opened);
  await page.evaluate(([p, m]) => { if (m !== viewMode) setMode(m); return openResource(p); }, [opened.resource, mode]);
  await until(page, (p) => currentFile && currentFile.resource === p && sourceFor === p, opened.resource);
}

const editorText = (page) => page.evaluate(() => sourceEditor.getValue());
const menuKeys = (page) => page.locator('#editMenu .menu-item').evaluateAll((els) => els.map((e) => e.dataset.key));
const chips = (page) => page.evaluate(() => attached.map((a) => ({ ...a })));
const choose = (page, key) => page.locator(`#editMenu [data-key="${key}"]`).click();

// Answers the page's question box with `value` (null cancels).
async function reply(page, value) {
  await until(page, () => !document.getElementById('askDialog').hidden);
  if (value === null) return page.click('#askCancel');
  await page.fill('#askInput', value);
  return page.click('#askOk');
}

describe('edit menu in the editor', () => {
  const MD = fileOf('文档/说明.md', { content: 'alpha beta\nalpha gamma' });

  // Selects `from`..`to` (indexes) and right-clicks the editor.
  async function menuOn(page, from, to) {
    await page.evaluate(([a, b]) => sourceEditor.setSelection(sourceEditor.posFromIndex(a), sourceEditor.posFromIndex(b)), [from, to]);
    await page.locator('#editorHost .CodeMirror-scroll').click({ button: 'right', position: { x: 200, y: 10 } });
    await until(page, () => !document.getElementById('editMenu').hidden);
  }

  test('its entries; copy, cut, paste and send act on the selection', async () => {
    const page = await pickPage();
    await open(page, MD, 'code');
    await menuOn(page, 6, 10);
    assert.deepEqual(await menuKeys(page), ['cut', 'copy', 'paste', 'find', 'replace', 'sendChat']);
    assert.deepEqual(await page.locator('#editMenu .menu-item').allTextContents(), ['剪切', '复制', '粘贴', '查找Ctrl+F', '替换', '发到对话框']);
    await choose(page, 'copy');
    await until(page, () => window.__bridge.clipboard.length === 1);
    assert.ok(await page.locator('#editMenu').isHidden());
    await menuOn(page, 6, 10);
    await choose(page, 'cut');
    await until(page, () => sourceEditor.getValue() === 'alpha \nalpha gamma');
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['beta', 'beta']);
    assert.equal(await page.evaluate(() => sourceDirty()), true);
    await page.evaluate(() => { window.__bridge.clipboardText = 'ZETA'; });
    await menuOn(page, 0, 5);
    await choose(page, 'paste');
    await until(page, () => sourceEditor.getValue() === 'ZETA \nalpha gamma');
    await menuOn(page, 6, 17);
    await choose(page, 'sendChat');
    await until(page, () => attached.length === 1);
    assert.deepEqual(await chips(page), [{ name: 'alpha gamma', resource: 'snippet:alpha gamma' }]);
    assert.ok(await page.locator('#chatView').isVisible());
  });

  test('find starts from the selection, steps on after each hit and wraps to the start', async () => {
    const page = await pickPage();
    await open(page, MD, 'preview');
    await page.evaluate(() => openEditMenu(10, 10, { from: 'preview', text: 'alpha', selected: true, image: null, block: null }));
    await choose(page, 'find');
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await page.locator('#askText').textContent(), '查找内容');
    assert.equal(await page.inputValue('#askInput'), 'alpha');
    await page.click('#askOk');
    const hit = () => page.evaluate(() => [sourceEditor.indexFromPos(sourceEditor.getCursor('from')), sourceEditor.indexFromPos(sourceEditor.getCursor('to')),
      document.querySelectorAll('#editorHost .find-hit').length]);
    await until(page, () => viewMode === 'code' && sourceEditor.somethingSelected());
    assert.deepEqual(await hit(), [0, 5, 1]);
    assert.ok(await page.locator('#editorWrap').isVisible());
    for (const expected of [[11, 16, 1], [0, 5, 1]]) {
      await page.evaluate(() => openEditMenu(10, 10, { from: 'editor', text: '', selected: true, image: null, block: null }));
      await choose(page, 'find');
      await reply(page, 'alpha');
      await until(page, (at) => sourceEditor.indexFromPos(sourceEditor.getCursor('from')) === at, expected[0]);
      assert.deepEqual(await hit(), expected);
    }
  });

  test('replace changes every occurrence and marks them; nothing when absent, cancelled or equal', async () => {
    const page = await pickPage();
    await open(page, MD, 'code');
    const replace = async (find, by) => {
      await page.evaluate(() => openEditMenu(10, 10, { from: 'editor', text: '', selected: true, image: null, block: null }));
      await choose(page, 'replace');
      await reply(page, find);
      if (find === null) return;
      await until(page, () => document.getElementById('askText').textContent === '替换为');
      await reply(page, by);
      await settle(page);
    };
    for (const [find, by] of [['zzz', 'y'], ['alpha', null], ['alpha', 'alpha'], [null, null]]) {
      await replace(find, by);
      assert.equal(await editorText(page), 'alpha beta\nalpha gamma', `${find} → ${by}`);
    }
    await replace('alpha', 'omega');
    await until(page, () => sourceEditor.getValue() === 'omega beta\nomega gamma');
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#editorHost .find-hit').length, sourceEditor.getSelection()]), [2, 'omega']);
    // An empty replacement deletes.
    await replace('beta', '');
    await until(page, () => sourceEditor.getValue() === 'omega \nomega gamma');
  });

  test('a read-only file is not changed by cut, paste or replace', async () => {
    const page = await pickPage();
    await open(page, fileOf('文档/r.md', { content: 'alpha beta', readOnly: true }), 'code');
    await page.evaluate(() => { window.__bridge.clipboardText = 'X'; });
    for (const key of ['cut', 'paste']) {
      await menuOn(page, 0, 5);
      await choose(page, key);
      await until(page, () => document.getElementById('toast').textContent === '已上锁，只能阅读。');
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    }
    assert.equal(await editorText(page), 'alpha beta');
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['alpha']);
  });
});

const PAGE = '<section id="hero" class="big  dark"><h2>Welcome home</h2><p>Some text here that is long enough to be cut beyond forty characters total</p>'
  + '<img id="logo" alt="Logo" src="../../物料/图片/a.png"><img id="bare" src="/static/x.png"></section><div><span id="s">plain words</span></div>';

describe('picking in the preview', () => {
  async function previewPage(answers) {
    const page = await pickPage(answers);
    await open(page, fileOf('网页/产品/x.html', { content: PAGE }), 'preview');
    await until(page, () => {
      const doc = document.getElementById('previewFrame').contentDocument;
      return doc && doc.pickInstalled && doc.getElementById('logo') !== null;
    });
    return page;
  }
  const frame = (page) => page.frameLocator('#previewFrame');

  test('a right click on a block picks its text cut to 40; sending attaches the block itself', async () => {
    const page = await previewPage();
    await frame(page).locator('p').click({ button: 'right' });
    await until(page, () => !document.getElementById('editMenu').hidden);
    assert.deepEqual(await page.evaluate(() => [editPick.from, editPick.text, editPick.selected, editPick.image]),
      ['preview', 'Welcome home Some text here that is long…', false, null]);
    await choose(page, 'sendChat');
    await until(page, () => attached.length === 1);
    const [chip] = await chips(page);
    assert.equal(chip.name, 'section#hero.big Welcome hom…');
    assert.deepEqual([chip.kind, chip.resource, chip.page, chip.tag, chip.id, chip.class], ['node', 'node:网页/产品/x.html', '网页/产品/x.html', 'section', 'hero', 'big dark']);
    assert.ok(chip.html.startsWith('<section id="hero" class="big  dark">'), chip.html);
    assert.ok(!/data-pick|draggable/.test(chip.html), chip.html);
    assert.equal(chip.key, 'node:网页/产品/x.html:section:hero:' + chip.html.slice(0, 48));
    assert.ok(await page.locator('#chatView').isVisible());
  });

  test('selected text is the picked text: copy, send, cut from and paste into the source', async () => {
    const page = await previewPage();
    // The text is selected while the pointer rests on another block (the
    // hovered block is draggable, and the browser keeps no selection in a
    // draggable element), then that block is right-clicked.
    const selectAndMenu = async (id) => {
      await frame(page).locator('h2').hover();
      await frame(page).locator('#' + id).evaluate((node) => {
        const range = node.ownerDocument.createRange();
        range.selectNodeContents(node.firstChild.nodeType === 3 ? node : node.firstChild);
        const sel = node.ownerDocument.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
      });
      await frame(page).locator('h2').click({ button: 'right' });
      await until(page, () => !document.getElementById('editMenu').hidden);
    };
    await selectAndMenu('s');
    assert.deepEqual(await page.evaluate(() => [editPick.text, editPick.selected]), ['plain words', true]);
    await choose(page, 'copy');
    await until(page, () => window.__bridge.clipboard.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['plain words']);
    await selectAndMenu('s');
    await choose(page, 'sendChat');
    await until(page, () => attached.length === 1);
    assert.deepEqual(await chips(page), [{ name: 'plain words', resource: 'snippet:plain words' }]);
    await selectAndMenu('s');
    await choose(page, 'cut');
    await until(page, () => !sourceEditor.getValue().includes('plain words'));
    assert.ok((await editorText(page)).includes('<span id="s"></span>'));
    assert.equal(await page.evaluate(() => sourceDirty()), true);
    await page.evaluate(() => { window.__bridge.clipboardText = 'Hello'; });
    await page.evaluate(() => openEditMenu(10, 10, { from: 'preview', text: 'Welcome', selected: true, image: null, block: null }));
    await choose(page, 'paste');
    await until(page, () => sourceEditor.getValue().includes('Hello home'));
    await page.evaluate(() => openEditMenu(10, 10, { from: 'preview', text: 'not there', selected: true, image: null, block: null }));
    await choose(page, 'paste');
    await until(page, () => sourceEditor.getValue().endsWith('Hello'));
    // The preview shows the edited text.
    await until(page, () => document.getElementById('previewFrame').srcdoc.includes('Hello home'));
  });

  test('a clicked image is marked and goes to the chat by its site path, a bare one through FindAsset', async () => {
    const page = await previewPage({ FindAsset: '' });
    await frame(page).locator('#logo').click({ force: true });
    assert.equal(await frame(page).locator('[data-pick-image]').getAttribute('id'), 'logo');
    await frame(page).locator('p').click({ button: 'right' });
    await until(page, () => !document.getElementById('editMenu').hidden);
    assert.deepEqual(await page.evaluate(() => [editPick.image, editPick.text]), [{ file: '物料/图片/a.png', label: 'Logo' }, '']);
    await choose(page, 'sendChat');
    await until(page, () => attached.length === 1);
    assert.deepEqual(await chips(page), [{ name: 'Logo', resource: '物料/图片/a.png' }]);
    // A click elsewhere takes the mark away.
    await frame(page).locator('h2').click();
    assert.equal(await frame(page).locator('[data-pick-image]').count(), 0);
    await frame(page).locator('#bare').click({ button: 'right', force: true });
    await until(page, () => !document.getElementById('editMenu').hidden);
    await choose(page, 'sendChat');
    await until(page, () => attached.length === 2);
    assert.deepEqual(await callsOf(page, 'FindAsset'), [['x.png']]);
    assert.deepEqual((await chips(page))[1], { name: 'x.png', resource: 'static:x.png' });
    await answer(page, 'FindAsset', '物料/图片/x.png');
    await page.evaluate(() => { attached = []; });
    await frame(page).locator('#bare').click({ button: 'right', force: true });
    await choose(page, 'sendChat');
    await until(page, () => attached.length === 1);
    assert.deepEqual(await chips(page), [{ name: 'x.png', resource: '物料/图片/x.png' }]);
  });

  test('hovering outlines the nearest block and makes it draggable; dragging carries images and blocks to the chat', async () => {
    const page = await previewPage();
    await frame(page).locator('#s').hover();
    assert.deepEqual(await frame(page).locator('[data-pick-hover]').evaluateAll((els) => els.map((e) => [e.id, e.getAttribute('draggable')])), [['s', 'true']]);
    await frame(page).locator('#logo').hover({ force: true });
    assert.deepEqual(await frame(page).locator('[data-pick-hover]').evaluateAll((els) => els.map((e) => [e.id, e.getAttribute('draggable')])), [['logo', null]]);
    assert.equal(await frame(page).locator('#s').getAttribute('draggable'), null);
    const drag = (id) => page.evaluate((i) => {
      const doc = document.getElementById('previewFrame').contentDocument;
      const data = new DataTransfer();
      doc.getElementById(i).dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
      window.__drag = data;
      return data.getData('text/plain');
    }, id);
    assert.equal(await drag('logo'), '[[img:物料/图片/a.png|Logo]]');
    assert.equal(await drag('hero'), '[[node:网页/产品/x.html|section#hero.big Welcome hom…]]');
    await page.evaluate(() => {
      const dock = document.getElementById('inputDock');
      dock.dispatchEvent(new DragEvent('drop', { dataTransfer: window.__drag, bubbles: true, cancelable: true }));
    });
    await until(page, () => attached.length === 1);
    const [chip] = await chips(page);
    assert.deepEqual([chip.kind, chip.tag, chip.id], ['node', 'section', 'hero']);
    assert.ok(chip.html.includes('<h2>Welcome home</h2>'));
  });

  test('blocks: which element is the block, and the attachment\'s cuts at 28, 48 and 12000 characters', async () => {
    const page = await pickPage();
    const seen = await page.evaluate(() => {
      const doc = new DOMParser().parseFromString('<body><div><span><b id="x">t</b></span></div><ul><li><em data-k="em">i</em></li></ul>'
        + '<p id="top">top</p><div id="outer"><p><i data-k="deep">deep</i></p></div><table><tbody><tr><td data-k="cell">c</td></tr></tbody></table>'
        + '<div class="c"><script data-k="sc"></script></div></body>', 'text/html');
      const at = (k) => {
        const b = blockOf(doc.getElementById(k) || doc.querySelector('[data-k="' + k + '"]'));
        return b ? (b.id || b.tagName.toLowerCase()) : null;
      };
      return ['x', 'em', 'top', 'deep', 'cell', 'sc'].map(at);
    });
    assert.deepEqual(seen, ['x', 'li', 'top', 'outer', 'table', 'div']);
    const att = await page.evaluate(() => {
      currentFile = { resource: '网页/a.html' };
      const doc = document.implementation.createHTMLDocument('');
      doc.body.innerHTML = '<div class="long x"></div>';
      const block = doc.body.firstChild;
      const img = doc.createElement('img');
      img.setAttribute('src', 'data:image/png;base64,' + 'A'.repeat(58));
      const small = doc.createElement('img');
      small.setAttribute('src', 'data:image/png;base64,' + 'A'.repeat(57));
      block.append(img, small, 'w|o]rd '.repeat(3000));
      return blockAttachment(block);
    });
    assert.equal(att.name, 'div.long word word word word…');
    assert.ok(att.html.startsWith('<div class="long x"><img src="data:…"><img src="data:image/png;base64,' + 'A'.repeat(57) + '">'), att.html.slice(0, 200));
    assert.equal(Array.from(att.html).length, 12001);
    assert.ok(att.html.endsWith('…'));
    assert.equal(att.key, 'node:网页/a.html:div::' + '<div class="long x"><img src="data:…"><img src="');
    assert.equal(att.class, 'long x');
  });
});
