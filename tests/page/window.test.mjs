// The window's own buttons and the page's question box.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, until, callsOf, text, visible, failWith, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const maxButton = (page) => page.evaluate(() => { const b = document.getElementById('winMax'); return [b.textContent, b.title]; });
const ops = (page) => page.evaluate(() => window.__bridge.window.ops.filter((o) => o !== 'isMaximised'));

describe('window buttons', () => {
  test('the maximise button follows the window, repainted 80 ms after a toggle', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await until(page, () => window.__bridge.window.ops.includes('isMaximised'));
    assert.deepEqual(await maxButton(page), ['❐', '还原']);
    await page.click('#winMax');
    assert.deepEqual(await ops(page), ['toggleMaximise']);
    await page.clock.runFor(79);
    assert.deepEqual(await maxButton(page), ['❐', '还原']);
    await page.clock.runFor(1);
    await until(page, () => document.getElementById('winMax').textContent === '▢');
    assert.deepEqual(await maxButton(page), ['▢', '最大化']);
    // The tooltip follows a change of language.
    await page.evaluate(() => useLang('en'));
    assert.equal((await maxButton(page))[1], 'Maximise');
    // A failed query counts as maximised.
    await page.evaluate(() => { window.__bridge.window.queryFails = true; });
    await page.click('#winMax');
    await page.clock.runFor(80);
    await until(page, () => document.getElementById('winMax').textContent === '❐');
    assert.deepEqual(await maxButton(page), ['❐', 'Restore']);
  });

  test('minimise asks the shell; close hides to the tray', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn, HideToTray: null } });
    await page.click('#winMin');
    await page.click('#winClose');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'HideToTray'));
    assert.deepEqual(await ops(page), ['minimise']);
    assert.equal((await callsOf(page, 'HideToTray')).length, 1);
    await failWith(page, 'HideToTray', '窗口不可用');
    await page.click('#winClose');
    await until(page, () => !document.getElementById('toast').hidden);
    assert.equal(await text(page, '#toast'), '窗口不可用');
  });

  test('a press on a title-bar region of a maximised window restores it first; a press on a control does not', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await until(page, () => window.__bridge.window.ops.includes('isMaximised'));
    const press = async (selector, position) => {
      const before = (await ops(page)).length;
      await page.locator(selector).dispatchEvent('mousedown', { button: 0, ...(position || {}) });
      return (await ops(page)).slice(before);
    };
    const cases = [
      ['#topBar', false],
      ['#btnCode', true],
      ['#btnZoom', true],
      ['#siteBtn', true],
      ['#siteSwitch', true],
      ['#winButtons', true],
      ['#treeFilter', true],
      ['#dockHead .dock-title', false],
      ['#dragStrip', false],
      ['#winBar', false],
      ['#tree', true],
      ['#chatInput', true],
    ];
    for (const [selector, control] of cases) {
      await page.evaluate(() => { window.__bridge.window.maximised = true; winMaximised = true; });
      assert.deepEqual(await press(selector), control ? [] : ['unmaximise'], selector);
    }
    // Not maximised: nothing to restore; not the primary button: nothing either.
    await page.evaluate(() => { window.__bridge.window.maximised = false; winMaximised = false; });
    assert.deepEqual(await press('#topBar'), []);
    await page.evaluate(() => { window.__bridge.window.maximised = true; winMaximised = true; });
    assert.deepEqual(await press('#topBar', { button: 2 }), []);
    // After the restore the button shows the maximise glyph.
    await press('#dragStrip');
    await until(page, () => document.getElementById('winMax').textContent === '▢');
  });
});

describe('askBox', () => {
  test('with a text box: the trimmed input; without: "ok"; cancel and close: nothing', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    const ask = (withInput, preset) => page.evaluate(([w, p]) => { window.answer = 'pending'; askBox('新文件夹名称', p, w).then((a) => { window.answer = a; }); }, [withInput, preset]);
    const answer = async () => { await until(page, () => window.answer !== 'pending'); return page.evaluate(() => window.answer); };

    await ask(true, '图片');
    assert.equal(await text(page, '#askText'), '新文件夹名称');
    assert.equal(await page.inputValue('#askInput'), '图片');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'askInput');
    await page.fill('#askInput', '  产品图  ');
    await page.click('#askOk');
    assert.equal(await answer(), '产品图');
    assert.equal(await visible(page, '#askDialog'), false);

    await ask(false, 'ignored');
    assert.equal(await visible(page, '#askInput'), false);
    await page.click('#askOk');
    assert.equal(await answer(), 'ok');

    for (const how of ['#askCancel', '#askClose', 'Escape']) {
      await ask(true, 'x');
      if (how === 'Escape') await page.keyboard.press('Escape');
      else await page.click(how);
      assert.equal(await answer(), undefined, how);
    }

    await ask(true, '');
    await page.keyboard.type(' 回车 ');
    await page.keyboard.press('Enter');
    assert.equal(await answer(), '回车');
  });

  test('a new question cancels the one still open; the message is text, never markup', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    const got = await page.evaluate(async () => {
      const first = askBox('<img src=x onerror="window.ran=1">', '', false);
      const second = askBox('第二个', '', false);
      document.getElementById('askOk').click();
      return [await first, await second, document.querySelectorAll('#askText img').length, window.ran === undefined];
    });
    assert.deepEqual(got, [undefined, 'ok', 0, true]);
  });
});
