// Themes and the layout: the colours of each theme, the regions and their
// sizes, collapsing the dock and the width grips.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, until, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const THEMES = [
  // theme, canvas, card, accent, title text, body text, running, done
  ['titanium', '#18191c', '#222429', '#60a5fa', '#f5f5f7', '#a1a1a6', '#60a5fa', '#10b981'],
  ['linear', '#080a0f', '#11141d', '#38bdf8', '#f8fafc', '#94a3b8', '#38bdf8', '#10b981'],
  ['crimson', '#0d0a0b', '#1a1014', '#f43f5e', '#fff1f2', '#be9ca4', '#f43f5e', '#10b981'],
  ['terracotta', '#181214', '#26181d', '#fb7185', '#fce7eb', '#baa0a7', '#fb7185', '#34d399'],
  ['emerald', '#070d0a', '#10211a', '#10b981', '#ecfdf5', '#8eb3a0', '#34d399', '#10b981'],
  ['sage', '#111714', '#18241e', '#34d399', '#f0fdf4', '#9cb5a7', '#34d399', '#10b981'],
  ['amber', '#100e08', '#211b0e', '#f59e0b', '#fef3c7', '#b8aa8a', '#f59e0b', '#10b981'],
  ['copper', '#120c09', '#22140e', '#f97316', '#ffedd5', '#b59e92', '#f97316', '#10b981'],
];
const PROPS = ['--canvas-bg', '--hud-bg', '--card-bg', '--card-sub-bg', '--tree-hover', '--text-title', '--text-body', '--text-dim',
  '--accent', '--accent-glow', '--ambient-shadow', '--node-done', '--node-running', '--node-pending', '--md-code-bg', '--md-border'];

describe('themes', () => {
  test('each theme sets every property, with the colours of its row', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    for (const [theme, canvas, card, accent, title, body, running, done] of THEMES) {
      const got = await page.evaluate(([name, props]) => {
        applyTheme(name);
        const cs = getComputedStyle(document.documentElement);
        return {
          values: Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p).trim()])),
          selected: [...document.querySelectorAll('#themeList .selected')].map((e) => e.dataset.themeName),
          label: document.getElementById('themeLabel').textContent,
          body: getComputedStyle(document.body).backgroundColor,
        };
      }, [theme, PROPS]);
      for (const p of PROPS) assert.notEqual(got.values[p], '', theme + ' ' + p);
      assert.deepEqual([got.values['--canvas-bg'], got.values['--card-bg'], got.values['--accent'], got.values['--text-title'],
        got.values['--text-body'], got.values['--node-running'], got.values['--node-done']],
        [canvas, card, accent, title, body, running, done], theme);
      assert.deepEqual(got.selected, [theme]);
      assert.equal(got.label, await page.evaluate((n) => t('theme.' + n), theme));
    }
    // The titanium canvas is the window's own background (24, 25, 28).
    assert.equal(await page.evaluate(() => { applyTheme(''); return [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor]; })
      .then((v) => v.join(' ')), 'titanium rgb(24, 25, 28)');
  });

  test('the picker lists eight themes under four groups in order', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    const items = await page.evaluate(() => [...document.querySelectorAll('#themeList > *')].map((e) => e.dataset.themeName || '|' + e.dataset.i18n));
    assert.deepEqual(items, ['|group.gray', 'titanium', 'linear', '|group.red', 'crimson', 'terracotta', '|group.green', 'emerald', 'sage', '|group.warm', 'amber', 'copper']);
  });
});

const box = (page, id) => page.evaluate((i) => { const r = document.getElementById(i).getBoundingClientRect();
  return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height), right: Math.round(innerWidth - r.right), bottom: Math.round(innerHeight - r.bottom) }; }, id);
const centrePadding = (page) => page.evaluate(() => { const cs = getComputedStyle(document.getElementById('centre'));
  return [cs.paddingTop, cs.paddingRight, cs.paddingBottom, cs.paddingLeft].join(' '); });
// Layout without animation, so sizes can be read at once.
const still = (page) => page.addStyleTag({ content: '*{transition:none !important}' });

describe('layout', () => {
  test('regions sit where they belong; the window never scrolls', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await still(page);
    assert.deepEqual(await box(page, 'dragStrip'), { left: 0, top: 0, width: 1440, height: 72, right: 0, bottom: 828 });
    const top = await box(page, 'topBar');
    assert.deepEqual([top.top, top.height, top.left - top.right], [20, 48, 0]);
    const dock = await box(page, 'dockLeft');
    assert.deepEqual([dock.left, dock.top, dock.bottom, dock.width], [20, 20, 20, 310]);
    const island = await box(page, 'island');
    assert.deepEqual([island.right, island.top, island.bottom, island.width], [24, 20, 20, 360]);
    assert.equal(await centrePadding(page), '86px 400px 20px 346px');
    const stage = await box(page, 'stage');
    assert.equal(stage.width, 1440 - 400 - 346);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
    await page.evaluate(() => document.getElementById('centre').classList.add('expanded-mode'));
    assert.equal(await centrePadding(page), '86px 36px 20px 36px');
    assert.equal((await box(page, 'stage')).width, 1360);
    // Hidden means hidden, whatever the class says.
    assert.equal(await page.evaluate(() => { const f = document.getElementById('fab'); f.classList.add('show'); f.hidden = true; return getComputedStyle(f).display; }), 'none');
  });

  test('a dialog is centred, at most 640 px and 48 px narrower than the window', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await page.evaluate(() => { document.getElementById('gate').hidden = false; document.getElementById('gatePane').hidden = false; });
    const wide = await box(page, 'gatePane');
    assert.deepEqual([wide.width, wide.left - wide.right], [640, 0]);
    await page.setViewportSize({ width: 600, height: 500 });
    assert.equal((await box(page, 'gatePane')).width, 552);
  });

  test('the window bar keeps clear of the top bar: its buttons take real clicks beside a long site address', async () => {
    const origin = 'https://a-very-long-shop-name.example-business-domain.com';
    const page = await openPage(browser, {
      answers: { GetState: { ...signedIn, origin }, ChatHistory: null, SyncProgress: { steps: [] }, ChatTrace: { items: [], total: 0 } },
    });
    await still(page);
    // The version switch shows as it does with a versioned file open.
    await page.evaluate(() => { document.getElementById('verSwitch').hidden = false; document.getElementById('verBtn').textContent = 'v12'; });
    for (const language of ['zh', 'en']) {
      await page.evaluate((l) => useLang(l), language);
      // The observer of the top bar's width reports at the next rendering.
      await until(page, () => document.documentElement.style.getPropertyValue('--top-bar-w')
        === Math.ceil(document.getElementById('topBar').getBoundingClientRect().width) + 'px');
      const top = await box(page, 'topBar');
      const bar = await box(page, 'winBar');
      assert.ok(bar.left >= top.left + top.width, language + ': window bar starts at ' + bar.left);
      assert.equal(bar.right, 400);
      const hits = await page.evaluate(() => ['btnCode', 'btnPreview', 'btnZoom', 'btnDebug', 'verBtn', 'siteLogo', 'winMin', 'winMax', 'winClose'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit && hit.closest('button') ? hit.closest('button').id : String(hit && hit.id);
      }));
      assert.deepEqual(hits, ['btnCode', 'btnPreview', 'btnZoom', 'btnDebug', 'verBtn', 'siteLogo', 'winMin', 'winMax', 'winClose'], language);
    }
    // The cut address stays whole in the tooltip; the logo opens the site menu.
    assert.equal(await page.getAttribute('#siteBtn', 'title'), origin);
    await page.click('#siteLogo');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    await page.mouse.click(700, 500);
    await until(page, () => document.getElementById('siteMenu').hidden);
    await page.click('#btnCode');
    assert.equal(await page.evaluate(() => viewMode), 'code');
    await page.click('#btnPreview');
    assert.equal(await page.evaluate(() => viewMode), 'preview');
    await page.click('#btnZoom');
    assert.ok(await page.evaluate(() => document.getElementById('centre').classList.contains('expanded-mode')));
    await page.click('#verBtn');
    assert.ok(await page.evaluate(() => document.getElementById('verSwitch').classList.contains('open')));
    await page.click('#btnDebug');
    assert.ok(await page.evaluate(() => document.getElementById('btnDebug').classList.contains('active')));
  });

  test('collapsing the dock narrows it to 60 px; expanding restores the remembered width', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await still(page);
    await page.click('#btnToggleTree');
    assert.equal((await box(page, 'dockLeft')).width, 60);
    assert.equal(await centrePadding(page), '86px 400px 20px 96px');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('gripLeft')).display), 'none');
    await page.click('#btnToggleTree');
    assert.equal((await box(page, 'dockLeft')).width, 310);
    await page.evaluate(() => setPanelWidth('left', 420));
    await page.click('#btnToggleTree');
    await page.click('#btnToggleTree');
    assert.equal((await box(page, 'dockLeft')).width, 420);
    assert.equal(await centrePadding(page), '86px 400px 20px 456px');
  });

  test('dragging a grip resizes within its limits; a double click resets it', async () => {
    const page = await openPage(browser, { answers: { GetState: signedIn } });
    await still(page);
    const drag = async (grip, dx) => {
      const g = await box(page, grip);
      const x = g.left + 5, y = g.top + 200;
      await page.mouse.move(x, y);
      await page.mouse.down();
      const during = await page.evaluate((id) => [document.getElementById(id).classList.contains('dragging'),
        document.getElementById(id).parentElement.classList.contains('resizing')], grip);
      await page.mouse.move(x + dx, y, { steps: 4 });
      await page.mouse.up();
      return during;
    };
    assert.deepEqual(await drag('gripLeft', 90), [true, true]);
    assert.equal(await centrePadding(page), '86px 400px 20px 436px');
    // grip, movement, panel, width after the move
    const moves = [
      ['gripLeft', 0, 'dockLeft', 400],
      ['gripLeft', 900, 'dockLeft', 560],
      ['gripLeft', -900, 'dockLeft', 200],
      ['gripRight', -100, 'island', 460],
      ['gripRight', 900, 'island', 280],
      ['gripRight', -900, 'island', 720],
    ];
    for (const [grip, dx, panel, want] of moves) {
      if (dx !== 0) await drag(grip, dx);
      assert.equal((await box(page, panel)).width, want, grip + ' ' + dx);
    }
    assert.equal(await page.evaluate(() => document.querySelectorAll('.dragging, .resizing').length), 0);
    for (const [grip, panel, want] of [['gripLeft', 'dockLeft', 310], ['gripRight', 'island', 360]]) {
      const g = await box(page, grip);
      await page.mouse.dblclick(g.left + 5, g.top + 200);
      assert.equal((await box(page, panel)).width, want);
    }
    assert.equal(await centrePadding(page), '86px 400px 20px 346px');
    // A collapsed dock's grip does not react.
    await page.click('#btnToggleTree');
    await page.evaluate(() => document.getElementById('gripLeft').dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientX: 70 })));
    assert.equal(await page.evaluate(() => document.querySelectorAll('.dragging').length), 0);
  });
});
