// The sign-in dialog: which pane a view opens, the site list and its cards,
// the automatic entry into the last site, entering a site, the direct
// sign-in with the slide captcha or the site's SSO, the identity pane, the
// error lines, the field tips and the top bar's site menu.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, failWith, emit, callsOf, text, visible, until, signedOut, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = async (options) => {
  const page = await openPage(browser, options);
  page.setDefaultTimeout(8000);
  return page;
};

const site = (over) => ({
  uuid: '0f1e2d3c-0000-4000-8000-00000000a001', domain: 'shop.example.com', display_name: 'Shop', label: '',
  owner_sub: 'sub-1', organization_uuid: 'org-1', my_role: 'owner', initialized: true, cms_client_uuid: null,
  install_key: null, created: '2026-01-01T00:00:00Z', updated: '2026-01-01T00:00:00Z',
  has_local_key: false, local_only: false, ops_only: false, ...over,
});
const identity = { ...signedOut, identityLoggedIn: true, identityPhone: '13800000000' };
// Two sites and no last site: the list stays without an automatic entry.
const twoSites = () => [site({ ops_only: true }), site({ uuid: 'u-2', domain: 'b.example', display_name: 'B' })];
const waiting = { ...identity, origin: 'https://shop.example.com', needLogin: true };

// A 320 × 160 picture and a tile, as data URLs.
const MASTER = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="320" height="160"><rect width="320" height="160" fill="#888"/></svg>');
const TILE = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="#fff"/></svg>');
const slide = (id, over) => ({ captcha_id: id, master_image_base64: MASTER, tile_image_base64: TILE, thumb_x: 0, thumb_y: 12, thumb_width: 40, thumb_height: 40, ...over });

// An answer that waits until the test releases it.
const hold = (page, name) => page.evaluate((n) => {
  window.__held = window.__held || {};
  window.__bridge.answers[n] = () => new Promise((resolve, reject) => { window.__held[n] = { resolve, reject }; });
}, name);
const release = (page, name, value) => page.evaluate(([n, v]) => window.__held[n].resolve(v), [name, value]);
// An answer computed in the page from the call's arguments.
const answerWith = (page, name, source) => page.evaluate(([n, src]) => { window.__bridge.answers[n] = (0, eval)(src); }, [name, source]);

const panes = (page) => page.evaluate(() => ['paneIdentity', 'paneSites', 'paneMembers', 'paneSiteLogin', 'gateArt']
  .filter((id) => !document.getElementById(id).hidden));
const gateUp = (page) => page.evaluate(() => !document.getElementById('gate').hidden);
const cardTexts = (page) => page.evaluate(() => [...document.querySelectorAll('#siteGrid .site-card')].map((c) => c.innerText.replace(/\s+/g, ' ').trim()));

// Opens the site sign-in pane for a site whose entry needs a direct login.
async function atSiteLogin(page, sso) {
  await answer(page, 'SelectQuibSite', waiting);
  await answer(page, 'SiteSSOStatus', sso || { enabled: false, local_login_enabled: true });
  await answer(page, 'SiteLogo', '');
  await page.click('#siteGrid .site-enter');
  await until(page, () => gateMode === 'siteLogin' && (window.__bridge.calls.some((c) => c.name === 'SiteSSOStatus')));
}

// A page at the site sign-in pane, reached from the list.
async function openAtSiteLogin(sso) {
  const page = await open({ answers: { GetState: identity, ListQuibSites: twoSites() } });
  await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 2);
  await atSiteLogin(page, sso);
  return page;
}

describe('entry rules', () => {
  test('without an identity login the identity pane shows beside the art; the list is not asked for', async () => {
    const page = await open({ answers: { GetState: signedOut } });
    await until(page, () => !document.getElementById('gate').hidden);
    assert.deepEqual(await panes(page), ['paneIdentity', 'gateArt']);
    assert.equal(await visible(page, '#identityBackBtn'), false);
    assert.equal(await visible(page, '#gateClose'), true);
    assert.equal(await text(page, '#accountLabel'), '未绑定云端');
    assert.deepEqual(await callsOf(page, 'ListQuibSites'), []);
  });

  test('with one the list shows, and a repaint fetches it again only after 15 s', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: [site({ initialized: false })] } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 1);
    assert.deepEqual(await panes(page), ['paneSites']);
    assert.equal(await text(page, '#accountLabel'), '13800000000');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('sitesLogoutBtn').hidden, document.getElementById('sitesLoginBtn').hidden]), [false, true]);
    assert.equal(await text(page, '#sitesCount'), '1');
    await page.evaluate(() => paint());
    await page.clock.runFor(14000);
    await page.evaluate(() => paint());
    assert.equal((await callsOf(page, 'ListQuibSites')).length, 1);
    await page.clock.runFor(1500);
    await page.evaluate(() => paint());
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibSites').length === 2);
  });

  test('a dismissed gate stays closed; a site login closes the gate and the captcha', async () => {
    const page = await open({ answers: { GetState: signedOut } });
    await until(page, () => !document.getElementById('gate').hidden);
    await page.click('#gateClose');
    assert.equal(await gateUp(page), false);
    assert.equal(await page.evaluate(() => gateDismissed), true);
    await page.evaluate(() => paint());
    assert.equal(await gateUp(page), false);
    // "auth-back" with an identity login brings the gate back.
    await answer(page, 'GetState', identity);
    await answer(page, 'ListQuibSites', []);
    await emit(page, 'auth-back');
    await until(page, () => !document.getElementById('gate').hidden);
    await page.evaluate(() => { document.getElementById('captchaDialog').hidden = false; captcha = { captcha_id: 'x' }; });
    await page.evaluate((v) => paint(v), signedIn);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('gate').hidden, document.getElementById('captchaDialog').hidden, captcha, gateDismissed]),
      [true, true, null, false]);
  });

  test('the site sign-in pane stays open across repaints and takes the origin; the list is not refreshed', async () => {
    const page = await openAtSiteLogin();
    assert.deepEqual(await panes(page), ['paneSiteLogin', 'gateArt']);
    await page.fill('#domainInput', 'typed.example');
    await page.clock.runFor(20000);
    await page.evaluate(() => { gateDismissed = true; paint({ ...state, origin: 'https://other.example' }); });
    assert.equal(await page.inputValue('#domainInput'), 'https://other.example');
    assert.deepEqual(await panes(page), ['paneSiteLogin', 'gateArt']);
    assert.equal(await gateUp(page), true);
    assert.equal((await callsOf(page, 'ListQuibSites')).length, 1);
  });
});

describe('site list and cards', () => {
  test('cards: title, domain capsule, label, role, short uuid only where a domain repeats, local mark, status and action', async () => {
    const sites = [
      site({ uuid: '11111111-aaaa-bbbb-cccc-000000abc123', domain: 'dup.example', display_name: ' Dup One ', label: ' blue ' }),
      site({ uuid: 'short-1', domain: 'dup.example', display_name: '', my_role: 'member', initialized: false, local_only: true }),
      site({ uuid: '22222222-aaaa-bbbb-cccc-000000000999', domain: 'solo.example', display_name: 'solo.example', my_role: '', ops_only: true }),
      site({ uuid: '33333333-aaaa-bbbb-cccc-000000000888', domain: 'local.example', display_name: 'L', my_role: '' }),
    ];
    const page = await open({ answers: { GetState: identity, ListQuibSites: sites } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 4);
    assert.deepEqual(await cardTexts(page), [
      'Dup One dup.example blue Owner #abc123 已就绪 服务已就绪，可连接运维管理 进入运维',
      'dup.example Member #short-1 仅本机 待部署 站点尚未部署初始化；本客户端不负责部署，请到运营中心处理',
      'solo.example 直连 已就绪 服务已就绪，可连接运维管理 进入运维',
      'L local.example 本地 已就绪 服务已就绪，可连接运维管理 进入运维',
    ]);
    assert.equal(await page.getAttribute('#siteGrid .site-card .tag.uuid', 'title'), '11111111-aaaa-bbbb-cccc-000000abc123');
    assert.equal(await page.locator('#siteGrid .site-card .site-domain').first().evaluate((e) => getComputedStyle(e).fontFamily.includes('mono')), true);
    // The page switch is off: no edit, members or delete.
    assert.equal(await page.locator('#siteGrid .site-manage').count(), 0);
    // A view in another language redraws the cards without a fetch.
    await page.evaluate(() => paint({ ...state, lang: 'en' }));
    assert.equal((await cardTexts(page))[2], 'solo.example Direct Ready Service ready; admin access available Open admin');
    assert.equal((await callsOf(page, 'ListQuibSites')).length, 1);
  });

  test('a site named with markup runs no script: names, domains and labels are text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const sites = [site({ display_name: evil, domain: '<b>d</b>.example', label: '<script>window.__pwned=2</script>' })];
    const page = await open({ answers: { GetState: identity, ListQuibSites: sites, SelectQuibSite: identity, SiteSSOStatus: {}, SiteLogo: '' } });
    await until(page, () => gateMode === 'siteLogin');
    await page.click('#gateClose');
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    await page.clock.runFor(1000);
    assert.deepEqual(await page.evaluate(() => [window.__pwned, document.querySelectorAll('#siteGrid img, #siteGrid script, #siteGrid b, #siteMenu img, #siteMenu b').length]), [undefined, 0]);
    assert.equal(await text(page, '#siteGrid .site-name'), evil);
    assert.equal(await text(page, '#siteMenu .site-row-title'), evil);
    assert.deepEqual(page.problems, []);
  });

  test('an empty list points to the operations centre; a failed one says so, or falls back to the identity pane', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: [] } });
    await until(page, () => document.querySelector('#siteGrid .site-empty') !== null);
    assert.equal(await text(page, '#siteGrid'), '暂无关联站点。请前往运营中心管理站点：');
    await page.evaluate(() => {
      document.querySelector('meta[name="ops-center-url"]').setAttribute('content', 'https://ops.example.com/sites');
      window.__opened = [];
      desk.openURL = (u) => { window.__opened.push(u); return Promise.resolve(null); };
    });
    await page.click('#refreshSitesBtn');
    await until(page, () => document.querySelector('#siteGrid a') !== null);
    await page.click('#siteGrid a');
    assert.deepEqual(await page.evaluate(() => window.__opened), ['https://ops.example.com/sites']);

    await failWith(page, 'ListQuibSites', '站点服务不可用');
    await page.click('#refreshSitesBtn');
    await until(page, () => document.getElementById('sitesHint').textContent !== '');
    assert.equal(await text(page, '#siteGrid'), '站点列表同步失败，请稍后重试或检查登录状态。');
    assert.equal(await text(page, '#sitesHint'), '站点服务不可用');
    assert.deepEqual(await panes(page), ['paneSites']);

    await page.evaluate((v) => { state = v; refreshQuibSites(); }, signedOut);
    await until(page, () => gateMode === 'identity' && document.getElementById('identityStatus').textContent !== '');
    assert.equal(await text(page, '#identityStatus'), '站点服务不可用');
  });

  test('a list the site menu fetched is drawn when the gate opens, without a second fetch', async () => {
    const page = await open({ answers: { GetState: { ...signedIn, identityLoggedIn: true }, ListQuibSites: twoSites() } });
    await until(page, () => state.loggedIn === true);
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    await page.evaluate(() => paint({ ...state, loggedIn: false }));
    assert.deepEqual(await panes(page), ['paneSites']);
    assert.equal(await page.locator('#siteGrid .site-card').count(), 2);
    assert.equal(await text(page, '#sitesCount'), '2');
    assert.equal((await callsOf(page, 'ListQuibSites')).length, 1);
  });

  test('concurrent refreshes and the site menu share one fetch', async () => {
    const page = await open({ answers: { GetState: signedOut } });
    await hold(page, 'ListQuibSites');
    await page.evaluate((v) => { state = v; window.__a = refreshQuibSites(); window.__b = refreshQuibSites(); ensureQuibSitesForMenu(); }, identity);
    assert.equal(await page.evaluate(() => window.__a === window.__b), true);
    assert.equal(await page.evaluate(() => [document.getElementById('refreshSitesBtn').classList.contains('spin'), document.getElementById('siteGrid').textContent]).then((v) => v.join('|')),
      'true|正在同步站点…');
    await release(page, 'ListQuibSites', [site({ initialized: false })]);
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 1);
    assert.equal((await callsOf(page, 'ListQuibSites')).length, 1);
    assert.equal(await page.evaluate(() => document.getElementById('refreshSitesBtn').classList.contains('spin')), false);
  });

  test('the bare domain of a site or an origin', async () => {
    const page = await open({ answers: { GetState: signedOut } });
    const cases = [
      ['  HTTPS://Shop.Example.com:8443/admin?x=1#y ', 'shop.example.com'],
      ['http://a.example/', 'a.example'],
      ['b.example?q', 'b.example'],
      ['c.example#frag', 'c.example'],
      ['', ''],
    ];
    for (const [given, want] of cases) assert.equal(await page.evaluate((g) => quibSiteDomain(g), given), want, given);
  });
});

describe('card management and members (page switch on)', () => {
  async function managed() {
    const sites = [site({ label: 'old' }), site({ uuid: 'u-2', domain: 'b.example', my_role: 'member' }), site({ uuid: 'u-3', domain: 'c.example', my_role: '', ops_only: true })];
    const page = await open({ answers: { GetState: identity, ListQuibSites: sites } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 3);
    await page.evaluate(() => { QUIB_SITE_CARD_MANAGE_ENABLED = true; paintSiteCards(); });
    return page;
  }
  const manage = (page) => page.evaluate(() => [...document.querySelectorAll('#siteGrid .site-manage')].map((r) => [...r.querySelectorAll('button')].map((b) => b.textContent)));

  test('owners edit and see members, a direct site may be removed; both refresh the list', async () => {
    const page = await managed();
    assert.deepEqual(await manage(page), [['编辑', '成员', '删除'], [], ['删除']]);
    await page.click('#siteGrid .site-card:nth-child(1) .site-manage button:nth-child(1)');
    await page.fill('#siteGrid .site-card:nth-child(1) .inline-row input:nth-child(1)', '  New name ');
    await page.fill('#siteGrid .site-card:nth-child(1) .inline-row input:nth-child(2)', ' tag ');
    await failWith(page, 'UpdateQuibSite', '不能改名');
    await page.click('#siteGrid .site-card:nth-child(1) .inline-row button.primary');
    await until(page, () => !document.querySelector('#siteGrid .inline-row button.primary').disabled && document.getElementById('sitesHint').textContent !== '');
    assert.equal(await text(page, '#sitesHint'), '不能改名');
    await answer(page, 'UpdateQuibSite', site());
    await page.click('#siteGrid .site-card:nth-child(1) .inline-row button.primary');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibSites').length === 2);
    assert.deepEqual((await callsOf(page, 'UpdateQuibSite'))[1], [site().uuid, 'New name', 'tag']);

    await page.evaluate(() => paintSiteCards());
    await page.click('#siteGrid .site-card:nth-child(3) .site-manage button');
    assert.equal(await text(page, '#siteGrid .site-card:nth-child(3) .inline-row span'), '删除站点 c.example？');
    await answer(page, 'DeleteQuibSite', null);
    await page.click('#siteGrid .site-card:nth-child(3) .inline-row button.primary');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibSites').length === 3);
    assert.deepEqual(await callsOf(page, 'DeleteQuibSite'), [['u-3']]);
  });

  test('the members pane lists members as text, removes, invites and hands the site over', async () => {
    const page = await managed();
    await answer(page, 'ListQuibMembers', [{ sub: 'sub-1', role: 'owner' }, { sub: '<img src=x onerror="window.__pwned=1">', role: 'member' }, { sub: 'sub-3', role: 'member' }]);
    await answer(page, 'QuibIdentityProfiles', [{ sub: 'sub-1', name: 'mei', email: 'm@example.com' }, { sub: 'sub-3', name: '', email: '', phone: '139' }]);
    await page.click('#siteGrid .site-card:nth-child(1) .site-manage button:nth-child(2)');
    await until(page, () => document.querySelectorAll('#memberList .member-row').length === 3);
    assert.deepEqual(await panes(page), ['paneMembers']);
    assert.equal(await text(page, '#membersTitle'), '成员 · shop.example.com');
    const rows = await page.evaluate(() => [...document.querySelectorAll('#memberList .member-row')].map((r) => [...r.children].map((c) => c.innerText.replace(/\s+/g, ' ').trim())));
    assert.deepEqual(rows, [
      ['M', 'mei sub-1', 'Owner'],
      ['<', '<img src=x onerror="window.__pwned=1"> <img src=x onerror="window.__pwned=1">', 'Member', '转让', '移除'],
      ['1', '139 sub-3', 'Member', '转让', '移除'],
    ]);
    assert.deepEqual(await callsOf(page, 'QuibIdentityProfiles'), [[['sub-1', '<img src=x onerror="window.__pwned=1">', 'sub-3']]]);
    assert.deepEqual(await page.evaluate(() => [window.__pwned, document.querySelectorAll('#memberList img').length]), [undefined, 0]);

    await answer(page, 'RemoveQuibMember', null);
    await page.click('#memberList .member-row:nth-child(3) button:last-child');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibMembers').length === 2);
    assert.deepEqual(await callsOf(page, 'RemoveQuibMember'), [[site().uuid, 'sub-3']]);

    await answer(page, 'InviteQuibMember', { sub: 'sub-9', role: 'member' });
    await page.click('#inviteBtn');
    await page.fill('#inviteInput', '  sub-9 ');
    await page.click('#inviteBtn');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibMembers').length === 3);
    assert.deepEqual(await callsOf(page, 'InviteQuibMember'), [[site().uuid, 'sub-9']]);
    assert.equal(await page.inputValue('#inviteInput'), '');

    await page.click('#memberList .member-row:nth-child(3) button:nth-child(4)');
    assert.equal(await page.inputValue('#transferInput'), 'sub-3');
    await answer(page, 'TransferQuibSite', null);
    await page.click('#transferBtn');
    assert.equal(await text(page, '#askText'), '确认转让所有权？');
    await page.click('#askOk');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'TransferQuibSite'));
    assert.deepEqual(await callsOf(page, 'TransferQuibSite'), [[site().uuid, 'sub-3']]);
    await until(page, () => membersSite === '' && !document.getElementById('paneSites').hidden);

    // A list that cannot load is emptied and its error shown in the pane.
    await failWith(page, 'ListQuibMembers', '成员列表读不到');
    await page.evaluate(() => paintSiteCards());
    await page.click('#siteGrid .site-card:nth-child(1) .site-manage button:nth-child(2)');
    await until(page, () => document.getElementById('membersHint').textContent !== '');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('membersHint').textContent, document.getElementById('memberList').children.length]), ['成员列表读不到', 0]);
    await page.click('#membersBack');
    assert.deepEqual(await panes(page), ['paneSites']);
  });
});

describe('automatic entry', () => {
  test('a page load enters the last site once; after a refresh it never does again', async () => {
    const sites = [site({ uuid: 'u-1', domain: 'a.example' }), site({ uuid: 'u-2', domain: 'b.example' })];
    const page = await open({ answers: { GetState: { ...identity, lastSiteUUID: 'u-2' }, ListQuibSites: sites, SelectQuibSite: { ...signedIn, identityLoggedIn: true } } });
    await until(page, () => state.loggedIn === true);
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), [['u-2']]);
    assert.equal(await gateUp(page), false);
    // Signed out again: the list comes back, no second entry on its own.
    await answer(page, 'GetState', { ...identity, lastSiteUUID: 'u-2' });
    await page.evaluate(() => manageSites());
    await page.evaluate(() => paint({ ...state, loggedIn: false }));
    await page.click('#refreshSitesBtn');
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibSites').length >= 2);
    await page.clock.runFor(16000);
    await page.evaluate(() => refreshQuibSites());
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), [['u-2']]);
  });

  const cases = [
    { name: 'two sites share a domain: the last uuid decides', view: { lastSiteUUID: 'u-2', lastSiteDomain: 'dup.example' },
      sites: [site({ uuid: 'u-1', domain: 'dup.example' }), site({ uuid: 'u-2', domain: 'dup.example' })], select: [['u-2']] },
    { name: 'by the last domain when the uuid is unknown', view: { lastSiteUUID: 'gone', lastSiteDomain: 'B.example' },
      sites: [site({ uuid: 'u-1', domain: 'a.example' }), site({ uuid: 'u-2', domain: 'https://b.example/' })], select: [['u-2']] },
    { name: 'by the origin without a last domain', view: { origin: 'https://a.example:8443' },
      sites: [site({ uuid: 'u-1', domain: 'a.example' }), site({ uuid: 'u-2', domain: 'b.example' })], select: [['u-1']] },
    { name: 'the only site without a last site', view: {}, sites: [site({ uuid: 'u-9' })], select: [['u-9']] },
    { name: 'no target among several', view: {}, sites: [site({ uuid: 'u-1', domain: 'a.example' }), site({ uuid: 'u-2', domain: 'b.example' })], select: [] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await open({ answers: { GetState: { ...identity, ...c.view }, ListQuibSites: c.sites, SelectQuibSite: signedIn } });
      await until(page, () => document.querySelectorAll('#siteGrid .site-card').length > 0);
      await until(page, (n) => window.__bridge.calls.filter((x) => x.name === 'SelectQuibSite').length === n, c.select.length);
      await page.clock.runFor(100);
      assert.deepEqual(await callsOf(page, 'SelectQuibSite'), c.select);
    });
  }

  test('a target that is not deployed stays on the list with a hint', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: [site({ initialized: false })] } });
    await until(page, () => document.getElementById('sitesHint').textContent !== '');
    assert.equal(await text(page, '#sitesHint'), '站点尚未部署初始化；本客户端不负责部署，请到运营中心处理');
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), []);
    assert.equal(await page.evaluate(() => skipQuibAutoConnect), true);
  });

  test('a directly signed-in site switches to its remembered login; when that fails it is entered', async () => {
    const accounts = [{ origin: 'https://x.example', username: 'a', current: false }, { origin: 'https://Shop.example.com', username: 'op', current: false }];
    const view = { ...identity, accounts, lastSiteDomain: 'shop.example.com' };
    const page = await open({ answers: { GetState: view, ListQuibSites: [site({ ops_only: true })], SwitchAccount: signedIn } });
    await until(page, () => state.loggedIn === true);
    assert.deepEqual(await callsOf(page, 'SwitchAccount'), [[1]]);
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), []);

    const again = await open({ answers: { GetState: view, ListQuibSites: [site({ ops_only: true })], SelectQuibSite: signedIn } });
    await until(again, () => state.loggedIn === true);
    assert.deepEqual(await callsOf(again, 'SwitchAccount'), [[1]]);
    assert.deepEqual(await callsOf(again, 'SelectQuibSite'), [[site().uuid]]);
  });
});

describe('entering a site', () => {
  test('the card button shows progress; a site that needs a direct login opens the sign-in pane', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: [site(), site({ uuid: 'u-2', domain: 'b.example' })], SiteSSOStatus: { enabled: false }, SiteLogo: 'data:image/png;base64,iVBORw0KGgo=' } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 2);
    await hold(page, 'SelectQuibSite');
    await page.click('#siteGrid .site-enter');
    const busy = await page.evaluate(() => { const b = document.querySelector('#siteGrid .site-enter'); return [b.disabled, b.textContent, b.classList.contains('busy')]; });
    assert.deepEqual(busy, [true, '正在进入…', true]);
    // A second entry while one runs is ignored.
    await page.evaluate(() => enterSiteOps('u-2'));
    await release(page, 'SelectQuibSite', { ...identity, accounts: [{ origin: 'https://old.example', username: 'a' }, { origin: 'https://old.example', username: 'b' }] });
    await until(page, () => gateMode === 'siteLogin');
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), [[site().uuid]]);
    assert.deepEqual(await panes(page), ['paneSiteLogin', 'gateArt']);
    assert.equal(await page.inputValue('#domainInput'), 'https://shop.example.com');
    assert.equal(await text(page, '#siteLoginHint'), '自动登录未成功，请改用账号密码或站点 SSO，或稍后重试。');
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('domainPicker').options].map((o) => [o.value, o.textContent])),
      [['https://old.example', 'https://old.example'], ['', '输入新域名']]);
    await until(page, () => !document.getElementById('siteLoginLogo').hidden);
    assert.equal(await page.getAttribute('#siteLoginLogo', 'src'), 'data:image/png;base64,iVBORw0KGgo=');
    const button = await page.evaluate(() => { const b = document.querySelector('#siteGrid .site-enter'); return [b.disabled, b.textContent]; });
    assert.deepEqual(button, [false, '进入运维']);
  });

  test('a failed entry shows its error and still offers the direct sign-in; a logo that is not an image stays hidden', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: twoSites(), SiteSSOStatus: {}, SiteLogo: 'javascript:alert(1)' } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 2);
    await failWith(page, 'SelectQuibSite', '管理会话打不开');
    await page.click('#siteGrid .site-enter');
    await until(page, () => gateMode === 'siteLogin');
    assert.equal(await text(page, '#sitesHint'), '管理会话打不开');
    assert.equal(await text(page, '#siteLoginHint'), '该站点尚未运维登录，请填写账号密码后登录。');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SiteLogo'));
    await page.clock.runFor(10);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('siteLoginLogo').hidden, document.getElementById('siteLoginLogo').hasAttribute('src')]), [true, false]);
  });

  test('a site missing from the list or not deployed is refused', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: [site({ uuid: 'u-1', domain: 'a.example' }), site({ uuid: 'u-2', domain: 'b.example', initialized: false })] } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 2);
    await page.evaluate(() => enterSiteOps('https://nowhere.example'));
    assert.equal(await text(page, '#sitesHint'), '该域名不在你的站点列表中');
    await page.evaluate(() => enterSiteOps('B.example'));
    assert.equal(await text(page, '#sitesHint'), '站点尚未部署初始化；本客户端不负责部署，请到运营中心处理');
    await page.evaluate(() => { quibSitesCache = []; return enterSiteOps('u-1'); });
    assert.equal(await text(page, '#sitesHint'), '站点列表里还没有站点');
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), []);
  });

  test('back from the sign-in pane returns to the list, or to the identity pane without an identity login', async () => {
    const page = await openAtSiteLogin();
    await page.click('#siteLoginBack');
    assert.deepEqual(await panes(page), ['paneSites']);
    await until(page, () => window.__bridge.calls.filter((c) => c.name === 'ListQuibSites').length === 2);
    await atSiteLogin(page);
    await page.evaluate(() => { state = { ...state, identityLoggedIn: false }; });
    await page.click('#siteLoginBack');
    assert.deepEqual(await panes(page), ['paneIdentity', 'gateArt']);
  });
});

describe('password sign-in and the slide captcha', () => {
  // The captcha dialog with captcha "c1", once its picture has loaded.
  async function atCaptcha(page) {
    await answer(page, 'LoadCaptcha', slide('c1'));
    await openCaptcha(page);
    await until(page, () => document.getElementById('captchaSlider').max === '280');
  }
  async function openCaptcha(page) {
    await page.fill('#domainInput', 'https://shop.example.com');
    await page.fill('#accountInput', '  op@example.com ');
    await page.fill('#passwordInput', ' pa ss ');
    await page.click('#passwordSubmit');
    await until(page, () => !document.getElementById('captchaDialog').hidden && captcha !== null);
  }
  // Moves the slider to x and lets go.
  const slideTo = (page, x) => page.evaluate((v) => {
    const s = document.getElementById('captchaSlider');
    s.value = String(v);
    s.dispatchEvent(new Event('input'));
    s.dispatchEvent(new Event('change'));
  }, x);

  test('empty fields get a tip in order; the typed domain is connected before the captcha', async () => {
    const page = await openAtSiteLogin();
    await page.fill('#domainInput', '');
    await page.click('#passwordSubmit');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('fieldTip').hidden, document.getElementById('fieldTip').textContent, document.activeElement.id]),
      [false, '请输入域名', 'domainInput']);
    await page.type('#domainInput', 'other.example');
    assert.equal(await visible(page, '#fieldTip'), false);
    for (const [id, tip] of [['accountInput', '请输入账号、手机号或邮箱'], ['passwordInput', '请输入密码']]) {
      await page.click('#passwordSubmit');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('fieldTip').textContent, document.activeElement.id]), [tip, id]);
      const placed = await page.evaluate((i) => {
        const f = document.getElementById(i).getBoundingClientRect();
        const b = document.getElementById('fieldTip').getBoundingClientRect();
        return [Math.round(f.top - b.bottom), Math.round(b.left) === Math.round(Math.max(8, f.left))];
      }, id);
      assert.deepEqual(placed, [10, true]);
      await page.fill('#' + id, 'x');
    }
    // The typed domain differs from the site waiting for a login: connect it first.
    await answer(page, 'ConnectSiteOrigin', { ...waiting, origin: 'https://other.example' });
    await answer(page, 'LoadCaptcha', slide('c1'));
    await page.click('#passwordSubmit');
    await until(page, () => !document.getElementById('captchaDialog').hidden);
    assert.deepEqual(await callsOf(page, 'ConnectSiteOrigin'), [['other.example']]);
    assert.equal((await callsOf(page, 'SiteSSOStatus')).length, 2);
    // The site is the one waiting now: no second connect.
    await page.click('#captchaClose');
    await page.fill('#domainInput', 'https://OTHER.example/');
    await page.click('#passwordSubmit');
    await until(page, () => !document.getElementById('captchaDialog').hidden);
    assert.equal((await callsOf(page, 'ConnectSiteOrigin')).length, 1);
  });

  test('the captcha: images as data URLs, the tile at thumb_y, the slider up to width minus tile; a release at 0 sends nothing', async () => {
    const page = await openAtSiteLogin();
    await atCaptcha(page);
    assert.deepEqual(await page.evaluate(() => {
      const m = document.getElementById('captchaMaster'); const tl = document.getElementById('captchaTile'); const s = document.getElementById('captchaSlider');
      return [m.src.startsWith('data:image/'), tl.src.startsWith('data:image/'), tl.style.top, tl.style.left, s.value];
    }), [true, true, '12px', '0px', '0']);
    await slideTo(page, 0);
    await page.clock.runFor(10);
    assert.deepEqual(await callsOf(page, 'PasswordLogin'), []);
    assert.equal(await page.evaluate(() => document.getElementById('captchaTile').style.left), '0px');

    // A picture whose width cannot be read counts as 300 wide; a tile that
    // is not an image is not shown.
    await answer(page, 'LoadCaptcha', slide('c2', { master_image_base64: 'data:image/png;base64,broken', tile_image_base64: 'https://evil.example/t.png', thumb_width: 50 }));
    await page.evaluate(() => loadCaptcha());
    await until(page, () => document.getElementById('captchaSlider').max === '250');
    assert.equal(await page.evaluate(() => document.getElementById('captchaTile').hasAttribute('src')), false);
  });

  test('the slider submits the trimmed account, the password as typed, the captcha id, the position and thumb_y', async () => {
    const page = await openAtSiteLogin();
    await atCaptcha(page);
    await hold(page, 'PasswordLogin');
    await slideTo(page, 57);
    assert.equal(await text(page, '#captchaHint'), '正在登录…');
    assert.equal(await page.evaluate(() => document.getElementById('captchaTile').style.left), '57px');
    // A second release while one runs sends nothing.
    await slideTo(page, 60);
    await page.evaluate(() => { loginResend = { text: '继续改首页', origin: 'https://shop.example.com' }; });
    await answer(page, 'SyncProgress', { steps: [] });
    // The history is restored before the interrupted message goes out again.
    await hold(page, 'ChatHistory');
    await answer(page, 'SendChat', { reply: 'ok' });
    await page.evaluate(() => window.__held.PasswordLogin.resolve({ ...state, origin: 'https://shop.example.com', loggedIn: true, needLogin: false }));
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'ChatHistory'));
    assert.deepEqual(await callsOf(page, 'SendChat'), []);
    await release(page, 'ChatHistory', []);
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'SendChat'));
    assert.deepEqual(await callsOf(page, 'PasswordLogin'), [['op@example.com', ' pa ss ', 'c1', 57, 12]]);
    assert.deepEqual(await callsOf(page, 'SendChat'), [['继续改首页']]);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('gate').hidden, document.getElementById('captchaDialog').hidden]), [true, true]);
  });

  test('a wrong captcha keeps the dialog with a new one; a wrong password closes it and shows the error in the pane', async () => {
    const page = await openAtSiteLogin();
    await page.evaluate(() => { state = { ...state, lang: 'en' }; useLang('en'); });
    await answer(page, 'LoadCaptcha', slide('c1'));
    await openCaptcha(page);
    await failWith(page, 'PasswordLogin', '验证码不对，请再拖一次');
    await answer(page, 'LoadCaptcha', slide('c2', { thumb_y: 30 }));
    await slideTo(page, 40);
    await until(page, () => captcha && captcha.captcha_id === 'c2');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('captchaDialog').hidden, document.getElementById('captchaHint').textContent,
      document.getElementById('captchaSlider').value, document.getElementById('captchaTile').style.top]), [false, 'Captcha missed. Drag it again.', '0', '30px']);
    assert.equal((await callsOf(page, 'LoadCaptcha')).length, 2);

    await failWith(page, 'PasswordLogin', '账号或密码不对');
    await slideTo(page, 41);
    await until(page, () => document.getElementById('captchaDialog').hidden);
    assert.equal(await text(page, '#siteLoginHint'), 'Wrong account or password');
    assert.equal(await page.evaluate(() => captcha), null);
    assert.deepEqual((await callsOf(page, 'PasswordLogin')).map((a) => a[2]), ['c1', 'c2']);
  });

  test('a captcha that cannot load shows in the dialog while it is open, else in the pane', async () => {
    const page = await openAtSiteLogin();
    await failWith(page, 'LoadCaptcha', '');
    await page.fill('#accountInput', 'op');
    await page.fill('#passwordInput', 'pw');
    await answer(page, 'ConnectSiteOrigin', waiting);
    await page.evaluate(() => { state = { ...state, needLogin: true, origin: 'https://shop.example.com' }; });
    await page.click('#passwordSubmit');
    await until(page, () => document.getElementById('captchaHint').textContent !== '');
    assert.equal(await text(page, '#captchaHint'), '请求失败');
    await page.click('#captchaClose');
    await failWith(page, 'LoadCaptcha', '请先填写站点域名');
    await page.evaluate(() => loadCaptcha());
    await until(page, () => document.getElementById('siteLoginHint').textContent === '请先填写站点域名');
  });
});

describe('site SSO', () => {
  const sso = { enabled: true, issuer: 'https://idp.example', local_login_enabled: false };

  test('with SSO on the form shows only for the super admin, holding "admin" when the account was empty', async () => {
    const page = await openAtSiteLogin(sso);
    await until(page, () => !document.getElementById('ssoBox').hidden);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('passwordForm').hidden, document.getElementById('ssoIssuer').textContent]), [true, 'https://idp.example']);
    await page.click('#showSuperAdmin');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('ssoBox').hidden, document.getElementById('passwordForm').hidden,
      document.getElementById('superAdminHint').hidden, document.getElementById('accountInput').value]), [true, false, false, 'admin']);
    await page.click('#backSiteSso');
    assert.equal(await visible(page, '#ssoBox'), true);
    // A status that cannot be read counts as SSO off.
    await failWith(page, 'SiteSSOStatus', 'boom');
    await page.evaluate(() => refreshSiteSsoStatus());
    await until(page, () => !document.getElementById('passwordForm').hidden);
    assert.equal(await visible(page, '#ssoBox'), false);
  });

  test('the SSO sign-in shows progress, toasts the user and resends; a cancelled one keeps waiting', async () => {
    const page = await openAtSiteLogin(sso);
    await page.evaluate(() => { state = { ...state, origin: 'https://shop.example.com', needLogin: true }; });
    await failWith(page, 'BeginSiteSSOLogin', '登录已取消');
    await page.click('#siteSsoBtn');
    await until(page, () => !document.getElementById('siteSsoBtn').disabled && window.__bridge.calls.some((c) => c.name === 'BeginSiteSSOLogin'));
    assert.equal(await text(page, '#siteLoginHint'), '正在打开浏览器，请完成站点登录…');
    await hold(page, 'BeginSiteSSOLogin');
    await page.click('#siteSsoBtn');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('siteSsoBtn').disabled, document.getElementById('siteSsoBtn').classList.contains('busy')]), [true, true]);
    await answer(page, 'SyncProgress', { steps: [] });
    await answer(page, 'ChatHistory', []);
    await release(page, 'BeginSiteSSOLogin', { ...signedIn, username: 'admin' });
    await until(page, () => state.loggedIn === true);
    assert.equal(await text(page, '#toast'), '✓ 站点登录成功 · admin');
    assert.equal(await gateUp(page), false);
    assert.deepEqual(await callsOf(page, 'ConnectSiteOrigin'), []);
  });
});

describe('identity pane', () => {
  test('the button opens the browser with a waiting line, then shows the list with a note', async () => {
    const page = await open({ answers: { GetState: signedOut, ListQuibSites: [] } });
    await until(page, () => !document.getElementById('gate').hidden);
    await hold(page, 'BeginIdentityLogin');
    await page.click('#identityLoginBtn');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('identityStatus').textContent, document.getElementById('identityStatus').classList.contains('waiting')]),
      ['正在打开浏览器，请完成登录…', true]);
    await release(page, 'BeginIdentityLogin', { ...identity, identityFresh: true, identityPhone: '', identityName: 'Mei' });
    await until(page, () => gateMode === 'sites');
    assert.equal(await text(page, '#sitesNote'), '✓ 已登录私有云 · Mei');
    assert.equal(await text(page, '#accountLabel'), 'Mei');
    // Back to the identity pane while signed in: the button just shows the list.
    await page.evaluate(() => setGateMode('identity'));
    assert.equal(await visible(page, '#identityBackBtn'), true);
    await page.click('#identityLoginBtn');
    assert.deepEqual(await panes(page), ['paneSites']);
    assert.equal((await callsOf(page, 'BeginIdentityLogin')).length, 1);
  });

  test('a cancelled sign-in keeps waiting; another error shows translated', async () => {
    const page = await open({ answers: { GetState: { ...signedOut, lang: 'en' } } });
    await until(page, () => !document.getElementById('gate').hidden);
    await failWith(page, 'BeginIdentityLogin', '登录已取消');
    await page.click('#identityLoginBtn');
    await until(page, () => window.__bridge.calls.some((c) => c.name === 'BeginIdentityLogin'));
    await page.clock.runFor(10);
    assert.equal(await text(page, '#identityStatus'), 'Opening the browser. Finish signing in there…');
    await failWith(page, 'BeginIdentityLogin', '连接登录服务失败: i/o timeout');
    await page.click('#identityLoginBtn');
    await until(page, () => document.getElementById('identityStatus').classList.contains('err'));
    assert.equal(await text(page, '#identityStatus'), "Connecting to the private cloud's sign-in service timed out. Check the network and retry.");
  });

  test('signing out of the identity repaints; its error shows in the identity line and the line in view', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: [] } });
    await until(page, () => gateMode === 'sites');
    await answer(page, 'LogoutIdentity', signedOut);
    await page.click('#sitesLogoutBtn');
    await until(page, () => gateMode === 'identity');
    assert.equal(await text(page, '#accountLabel'), '未绑定云端');
    await answer(page, 'BeginIdentityLogin', identity);
    await page.click('#identityLoginBtn');
    await until(page, () => gateMode === 'sites');
    await failWith(page, 'LogoutIdentity', '退出失败');
    await page.click('#sitesLogoutBtn');
    await until(page, () => document.getElementById('identityStatus').textContent !== '');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('identityStatus').textContent, document.getElementById('sitesHint').textContent]), ['退出失败', '退出失败']);
  });
});

describe('error lines', () => {
  test('a failure goes to the line of the pane in view, else to a toast; a lost login repaints first', async () => {
    const page = await open({ answers: { GetState: identity, ListQuibSites: twoSites() } });
    await until(page, () => document.querySelectorAll('#siteGrid .site-card').length === 2);
    await page.evaluate(() => fail(new Error('')));
    assert.equal(await text(page, '#sitesHint'), '请求失败');
    await atSiteLogin(page);
    await page.evaluate(() => fail(new Error('没有这个登录')));
    assert.equal(await text(page, '#siteLoginHint'), '没有这个登录');
    await page.click('#gateClose');
    await page.evaluate(() => fail(new Error('没有这个登录')));
    assert.equal(await text(page, '#toast'), '没有这个登录');
    // Identity lost: the re-read brings the identity pane, which takes the message.
    await page.evaluate(() => { gateMode = 'sites'; gateDismissed = false; });
    await answer(page, 'GetState', signedOut);
    await page.evaluate(() => fail(new Error('Identity 已失效，请重新登录')));
    assert.deepEqual(await panes(page), ['paneIdentity', 'gateArt']);
    assert.equal(await text(page, '#identityStatus'), 'Identity 已失效，请重新登录');
  });
});

describe('art column', () => {
  test('slides change every 4 s, not while the pointer is over them; a dot picks one', async () => {
    const page = await open({ answers: { GetState: signedOut } });
    await until(page, () => !document.getElementById('gate').hidden);
    const shown = () => page.evaluate(() => [...document.querySelectorAll('#gateArt .art-slide')].findIndex((s) => !s.hidden));
    assert.equal(await shown(), 0);
    await page.clock.runFor(4000);
    assert.equal(await shown(), 1);
    await page.hover('#gateArt');
    await page.clock.runFor(8000);
    assert.equal(await shown(), 1);
    await page.click('#gateArt .art-dot[data-slide="0"]');
    assert.equal(await shown(), 0);
    await page.mouse.move(5, 5);
    await page.clock.runFor(4000);
    assert.equal(await shown(), 1);
  });
});

describe('site menu', () => {
  const accounts = [{ origin: 'https://shop.example.com', username: 'op', current: true }, { origin: 'http://b.example:8080', username: 'x', current: false }];

  test('listed sites: title, domain, role and status, the current one checked; rows switch, enter or sign out', async () => {
    const sites = [site(), site({ uuid: 'u-2', domain: 'b.example', display_name: '', my_role: 'member' }),
      site({ uuid: 'u-3', domain: 'c.example', display_name: 'C', ops_only: true, my_role: '' }), site({ uuid: 'u-4', domain: 'd.example', display_name: 'D', initialized: false })];
    const page = await open({ answers: { GetState: { ...signedIn, identityLoggedIn: true, accounts }, ListQuibSites: sites } });
    await until(page, () => state.loggedIn === true);
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#siteMenu .site-row')].map((r) => [
      r.querySelector('.site-row-check').textContent, r.querySelector('.site-row-title').textContent, r.querySelector('.site-row-line').textContent,
      r.querySelector('button').textContent, r.querySelector('button').disabled]));
    assert.deepEqual(rows, [
      ['✓', 'Shop', 'shop.example.com · Owner · 已登录', '退出', false],
      ['', 'b.example', 'b.example · Member · 已登录', '退出', false],
      ['', 'C', 'c.example · 直连 · 未登录', '登录', false],
      ['', 'D', 'd.example · Owner · 待部署', '待部署', true],
    ]);
    assert.equal(await text(page, '#siteMenu .site-menu-foot'), '站点管理');

    await answer(page, 'SwitchAccount', { ...signedIn, origin: 'http://b.example:8080', accounts });
    await page.click('#siteMenu .site-row:nth-child(2) .site-row-title');
    await until(page, () => state.origin === 'http://b.example:8080');
    assert.deepEqual(await callsOf(page, 'SwitchAccount'), [[1]]);
    assert.equal(await visible(page, '#siteMenu'), false);

    await answer(page, 'LogoutSite', { ...signedOut, identityLoggedIn: true, accounts: [accounts[1]] });
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    await page.click('#siteMenu .site-row:nth-child(1) button');
    await until(page, () => state.loggedIn === false);
    assert.deepEqual(await callsOf(page, 'LogoutSite'), [['shop.example.com']]);

    // A row that is not signed in enters its site, with the site button busy.
    await hold(page, 'SelectQuibSite');
    await page.click('#gateClose');
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    await page.click('#siteMenu .site-row:nth-child(3)');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('siteBtn').disabled, document.getElementById('siteBtn').classList.contains('busy')]), [true, true]);
    await release(page, 'SelectQuibSite', { ...signedIn, origin: 'https://c.example' });
    await until(page, () => state.origin === 'https://c.example');
    assert.deepEqual(await callsOf(page, 'SelectQuibSite'), [['u-3']]);
    assert.equal(await page.evaluate(() => document.getElementById('siteBtn').disabled), false);
    assert.equal(await text(page, '#siteBtn'), 'https://c.example');
  });

  test('without listed sites: the remembered logins, else a note; the foot opens the gate', async () => {
    const page = await open({ answers: { GetState: { ...signedIn, accounts: [...accounts, { origin: '', username: '', current: false }] }, ListQuibSites: [] } });
    await until(page, () => state.loggedIn === true);
    await failWith(page, 'ListQuibSites', 'Identity 未登录');
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#siteMenu .site-row')].map((r) => [
      r.querySelector('.site-row-check').textContent, r.querySelector('.site-row-title').textContent, r.querySelector('.site-row-line').textContent, r.querySelector('button').textContent]));
    assert.deepEqual(rows, [['✓', 'shop.example.com', 'shop.example.com', '退出'], ['', 'b.example', 'b.example:8080', '退出'], ['', '未命名', '', '退出']]);
    await page.evaluate(() => paint({ ...state, accounts: null }));
    assert.equal(await text(page, '#siteMenu .site-row-empty'), '还没有可切换的站点');
    await page.click('#siteMenu .site-menu-foot');
    assert.deepEqual(await panes(page), ['paneIdentity', 'gateArt']);
    assert.equal(await gateUp(page), true);
    // A click elsewhere closes the menu.
    await page.click('#gateClose');
    await page.click('#siteBtn');
    await until(page, () => !document.getElementById('siteMenu').hidden);
    await page.mouse.click(700, 500);
    assert.equal(await visible(page, '#siteMenu'), false);
  });
});

describe('captions', () => {
  test('the telling captions of the sign-in dialog in both languages', async () => {
    const page = await open({ answers: { GetState: signedOut } });
    const rows = [
      ['siteLoginOk', '✓ 站点登录成功', '✓ Site login succeeded'],
      ['cloudAccountOff', '未绑定云端', 'Cloud not linked'],
      ['statusUninit', '待部署', 'Not deployed'],
      ['siteMenuLogout', '退出', 'Sign out'],
      ['delSiteAsk', '删除站点 {domain}？', 'Delete site {domain}?'],
      ['membersOf', '成员 · {domain}', 'Members · {domain}'],
      ['badCaptcha', '验证码不对，请再拖一次', 'Captcha missed. Drag it again.'],
    ];
    for (const [key, zh, en] of rows) {
      assert.deepEqual(await page.evaluate((k) => { useLang('zh'); const a = t(k); useLang('en'); const b = t(k); useLang('zh'); return [a, b]; }, key), [zh, en], key);
    }
  });
});
