// Captions and languages: the two tables, the Chinese-text lookup, the
// placeholders, the translation of program messages and the markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, until, text, signedOut } from './harness.mjs';

let browser;
let page;
before(async () => {
  browser = await launch();
  page = await openPage(browser, { answers: { GetState: signedOut } });
});
after(async () => { await browser.close(); });

const inLang = (language, fn, arg) => page.evaluate(([l, src, a]) => { useLang(l); return (0, eval)(src)(a); }, [language, fn.toString(), arg]);

describe('tables', () => {
  test('the Chinese and English tables hold the same keys in the same order, none empty', async () => {
    const got = await page.evaluate(() => ({
      zh: Object.keys(I18N.zh), en: Object.keys(I18N.en),
      empty: Object.entries(I18N.zh).concat(Object.entries(I18N.en)).filter(([, v]) => typeof v !== 'string' || v === '').map(([k]) => k),
    }));
    assert.deepEqual(got.en, got.zh);
    assert.deepEqual(got.empty, []);
  });

  test('captions the shell shows, in both languages', async () => {
    const rows = [
      ['title', '管理运营端', 'Admin'],
      ['notLogged', '未登录', 'Signed out'],
      ['disconnected', '未连接站点', 'No site'],
      ['noModel', '没有可用的模型', 'No model available'],
      ['localModelMark', '[本地] ', '[Local] '],
      ['requestFail', '请求失败', 'Request failed'],
      ['copyFail', '复制失败', 'Copy failed'],
      ['copied', '已复制', 'Copied'],
      ['syncWatchFail', '读不到同步进度', "Couldn't read sync progress"],
      ['loadingSite', '正在下载站点文件', 'Downloading site files'],
      ['updateDownloading', '正在下载并安装更新…', 'Downloading and installing update…'],
      ['cloudAccountOff', '未绑定云端', 'Cloud not linked'],
      ['siteLoginOk', '✓ 站点登录成功', '✓ Site login succeeded'],
      ['winMax', '最大化', 'Maximise'],
      ['winRestore', '还原', 'Restore'],
      ['theme.titanium', '🌫️ 钛金哑光', '🌫️ Titanium'],
      ['theme.linear', '🌌 曜石冷灰', '🌌 Obsidian'],
      ['theme.crimson', '🌹 绯红黑曜', '🌹 Crimson'],
      ['theme.terracotta', '🏮 京都赤陶', '🏮 Terracotta'],
      ['theme.emerald', '🌲 极光翡翠', '🌲 Emerald'],
      ['theme.sage', '🍃 薄荷鼠尾', '🍃 Sage'],
      ['theme.amber', '☀️ 琥珀流金', '☀️ Amber'],
      ['theme.copper', '🍂 落日暖铜', '🍂 Copper'],
      ['group.gray', '经典灰度', 'Gray'],
      ['group.red', '红色系列', 'Red'],
      ['group.green', '绿色系列', 'Green'],
      ['group.warm', '暖色系列', 'Warm'],
      ['loginExpired', '登录已失效', 'Session expired'],
      ['物料同步', '物料同步', 'Material sync'],
    ];
    for (const [key, zh, en] of rows) {
      assert.equal(await inLang('zh', (k) => t(k), key), zh, key);
      assert.equal(await inLang('en', (k) => t(k), key), en, key);
    }
  });
});

describe('lookups', () => {
  test('t takes a missing key as Chinese text; unknown text stays as it is', async () => {
    assert.deepEqual(await inLang('en', () => [t('尚未登录'), t('noSuchKeyAnywhere'), tr('本站会话已过期，请重试当前操作'), tr(null)]),
      ['Not signed in', 'noSuchKeyAnywhere', '本站会话已过期，请重试当前操作', '']);
    assert.deepEqual(await inLang('zh', () => [t('尚未登录'), tr('本站会话已过期，请重试当前操作')]),
      ['尚未登录', '本站会话已过期，请重试当前操作']);
  });

  test('fill replaces every occurrence and keeps other braces', async () => {
    assert.deepEqual(await inLang('zh', () => [
      fill('{a}-{a}-{b}', { a: 1 }),
      fill('{name} {x}', { name: '$&$1' }),
      fill(undefined, { a: 1 }),
      t('kbUploaded'),
      t('updateAvailable', { latest: 'v2', current: 'v1' }),
    ]), ['1-1-{b}', '$&$1 {x}', '', '已上传到知识库：{name}', '发现新版本 v2（当前 v1），是否立即升级并重启？']);
  });

  test('program messages through trServer', async () => {
    const cases = [
      ['  账号或密码不对 ', 'Wrong account or password'],
      ['Quib 未配置: client id', await inLang('en', () => t('errQuibNotConfigured'))],
      ['连接登录服务失败: context deadline exceeded', await inLang('en', () => t('identityTimeoutErr'))],
      ['GET https://id.example/.well-known/openid-configuration: i/o Timeout', await inLang('en', () => t('identityTimeoutErr'))],
      ['连接登录服务失败: connection refused', await inLang('en', () => t('identityConnectErr'))],
      ['本站会话已过期，请重试当前操作', '本站会话已过期，请重试当前操作'],
    ];
    for (const [message, want] of cases) assert.equal(await inLang('en', (m) => trServer(m), message), want, message);
    assert.notEqual(await inLang('en', () => t('identityTimeoutErr')), await inLang('en', () => t('identityConnectErr')));
  });

  test('useLang: only "en" selects English', async () => {
    for (const [given, want] of [['en', 'en'], ['EN', 'zh'], ['', 'zh'], [undefined, 'zh'], ['zh', 'zh']]) {
      assert.equal(await page.evaluate((g) => { useLang(g); return lang; }, given), want, String(given));
    }
  });
});

describe('markup', () => {
  test('applyI18n writes text, placeholders, tooltips, prompts, the document title and language, and the flag', async () => {
    await page.evaluate(() => {
      const chip = document.createElement('button');
      chip.id = 'chip';
      chip.setAttribute('data-i18n-prompt', 'checkUpdate');
      document.body.appendChild(chip);
    });
    const look = () => page.evaluate(() => ({
      lang: document.documentElement.lang, title: document.title,
      send: document.getElementById('sendBtn').textContent,
      filter: document.getElementById('treeFilter').placeholder,
      min: document.getElementById('winMin').title,
      prompt: document.getElementById('chip').getAttribute('data-prompt'),
      flag: document.getElementById('btnLang').textContent,
      group: document.querySelector('#themeList .dropdown-group').textContent,
    }));
    await page.evaluate(() => useLang('en'));
    assert.deepEqual(await look(), { lang: 'en', title: 'Admin', send: 'Send', filter: 'Filter files…', min: 'Minimise',
      prompt: 'Check for updates', flag: '🇺🇸', group: 'Gray' });
    await page.evaluate(() => useLang('zh'));
    assert.deepEqual(await look(), { lang: 'zh-CN', title: '管理运营端', send: '发送', filter: '筛选文件…', min: '最小化',
      prompt: '检查更新', flag: '🇨🇳', group: '经典灰度' });
  });

  test('every caption the markup names is in the table', async () => {
    const missing = await page.evaluate(() => {
      const keys = [];
      for (const attr of ['data-i18n', 'data-i18n-ph', 'data-i18n-title', 'data-i18n-prompt']) {
        for (const el of document.querySelectorAll('[' + attr + ']')) keys.push(el.getAttribute(attr));
      }
      return keys.filter((k) => !(k in I18N.zh) && k !== 'checkUpdate');
    });
    assert.deepEqual(missing, []);
  });

  test('a view in English repaints the page in English', async () => {
    const fresh = await openPage(browser, { answers: { GetState: { ...signedOut, lang: 'en', origin: 'https://a.example' } } });
    await until(fresh, () => lang === 'en');
    assert.equal(await text(fresh, '#siteBtn'), 'https://a.example · Signed out');
    assert.equal(await text(fresh, '#themeLabel'), '🌫️ Titanium');
    await fresh.context().close();
  });
});
