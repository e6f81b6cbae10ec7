// The settings at the foot of the left dock: the gear, language and theme
// menus, the identity card, the model management dialog with its form, the
// external tools dialog and the update check.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, answer, failWith, callsOf, text, visible, until, settle, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const open = async (answers = {}) => {
  const page = await openPage(browser, { answers: { GetState: signedIn, SyncProgress: null, ChatHistory: [], ...answers } });
  page.setDefaultTimeout(8000);
  return page;
};

// An answer computed in the page from the call's arguments.
const answerWith = (page, name, source) => page.evaluate(([n, src]) => { window.__bridge.answers[n] = (0, eval)(src); }, [name, source]);
const called = (page, name, count = 1) => until(page, ([n, c]) => window.__bridge.calls.filter((x) => x.name === n).length >= c, [name, count]);
const toastText = (page) => page.evaluate(() => (document.getElementById('toast').hidden ? '' : document.getElementById('toast').textContent));

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const preset = (id, vendor, name, caps = {}) => ({
  id, vendor, name, baseURL: 'https://api.' + vendor.toLowerCase() + '.test/v1', model: name,
  text: false, image: false, paint: false, video: false, vector: false, ...caps,
});
const PRESETS = [
  preset('openai-a', 'OpenAI', 'gpt-a', { text: true, image: true }),
  preset('openai-e', 'OpenAI', 'emb-e', { vector: true }),
  preset('ds-f', 'DeepSeek', 'deepseek-f', { text: true }),
];
const managed = (over) => ({
  id: 'openai-a', name: 'gpt-a', baseURL: 'https://api.openai.test/v1', model: 'gpt-a', token: '••••1234',
  text: true, image: true, paint: false, video: false, vector: false, on: true, ...over,
});
const agentRow = (agent, over) => ({ agent, desc: agent + '的说明', image: false, vector: false, modelID: '', options: [], ...over });
const AGENTS = [
  agentRow('接待', { options: [{ id: 'member:qwen-max', name: 'qwen-max' }, { id: 'openai-a', name: 'gpt-a' }] }),
  agentRow('配图', { image: true }),
  agentRow('记忆向量', { vector: true, modelID: 'openai-e', options: [{ id: 'openai-e', name: 'emb-e' }] }),
];

async function openModels(page, models = [managed()], agents = AGENTS) {
  await answer(page, 'ManagedModels', models);
  await answer(page, 'AgentModels', agents);
  await page.click('#btnSettings');
  await page.click('#menuModels');
  await until(page, () => !document.getElementById('modelDialog').hidden);
}

describe('menus at the dock foot', () => {
  test('the gear, language and theme menus open above their buttons and close each other and on a click elsewhere', async () => {
    const page = await open();
    await page.click('#btnSettings');
    const place = await page.evaluate(() => {
      const menu = document.getElementById('settingsMenu').getBoundingClientRect();
      const btn = document.getElementById('btnSettings').getBoundingClientRect();
      return { left: Math.round(menu.left) === Math.round(btn.left), gap: Math.round(btn.top - menu.bottom) };
    });
    assert.deepEqual(place, { left: true, gap: 6 });
    await page.click('#btnLang');
    assert.equal(await visible(page, '#settingsMenu'), false);
    assert.equal(await visible(page, '#langMenu'), true);
    await page.click('#themeTrigger');
    assert.equal(await visible(page, '#langMenu'), false);
    assert.equal(await page.evaluate(() => document.getElementById('themePicker').classList.contains('open')), true);
    await page.click('#centre', { position: { x: 600, y: 400 } });
    assert.equal(await page.evaluate(() => document.getElementById('themePicker').classList.contains('open')), false);
    await page.click('#btnSettings');
    await page.click('#btnSettings');
    assert.equal(await visible(page, '#settingsMenu'), false);
  });

  test('a language or theme entry calls the program and repaints with its view', async () => {
    const page = await open({ SetLang: { ...signedIn, lang: 'en' }, SetTheme: { ...signedIn, theme: 'sage' } });
    await page.click('#btnLang');
    await page.click('#langMenu [data-lang="en"]');
    await called(page, 'SetLang');
    assert.deepEqual(await callsOf(page, 'SetLang'), [['en']]);
    await until(page, () => document.documentElement.lang === 'en');
    assert.equal(await visible(page, '#langMenu'), false);
    await page.click('#themeTrigger');
    await page.click('#themeList [data-theme-name="sage"]');
    await called(page, 'SetTheme');
    assert.deepEqual(await callsOf(page, 'SetTheme'), [['sage']]);
    await until(page, () => document.documentElement.getAttribute('data-theme') === 'sage');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#themeList .selected')].map((e) => e.dataset.themeName)), ['sage']);
  });
});

describe('identity card', () => {
  test('name line, shortened subject that copies, avatar letters, and the profile fetched once per opening when fields are missing', async () => {
    const who = { ...signedIn, identityLoggedIn: true, identityName: 'abcdef0123456789abcdef01', identitySub: 'abcd567hijk' };
    const page = await open({ GetState: who, RefreshIdentityProfile: { ...who, identityPhone: '13800000000' } });
    await page.click('#btnSettings');
    await called(page, 'RefreshIdentityProfile');
    await until(page, () => document.getElementById('idName').textContent === '13800000000');
    assert.equal(await text(page, '#idSub'), 'abcd…hijk');
    assert.equal(await text(page, '#idAvatarBox'), '13');
    assert.equal(await page.getAttribute('#idSub', 'title'), '点击复制完整 id\nabcd567hijk');
    await page.click('#idSub');
    await until(page, () => document.getElementById('idSub').textContent === '已复制');
    assert.deepEqual(await page.evaluate(() => window.__bridge.clipboard), ['abcd567hijk']);
    assert.equal(await visible(page, '#settingsMenu'), true);
    await page.clock.runFor(1300);
    assert.equal(await text(page, '#idSub'), 'abcd…hijk');
    // Name, subject and a phone are known now: the next opening asks nothing.
    await page.click('#btnSettings');
    await page.click('#btnSettings');
    await settle(page);
    assert.equal((await callsOf(page, 'RefreshIdentityProfile')).length, 1);
  });

  test('a raw id name gives QUIB; 10 characters show in full; sign-out repaints', async () => {
    const who = { ...signedIn, identityLoggedIn: true, identityName: '6512bd43-d9ca-a6d0-2c99-1b67f05e1f00', identitySub: '0123456789' };
    const page = await open({ GetState: who, RefreshIdentityProfile: who, LogoutIdentity: signedIn });
    await page.click('#btnSettings');
    assert.equal(await text(page, '#idName'), 'QUIB');
    assert.equal(await text(page, '#idSub'), '0123456789');
    await page.click('#idLogout');
    await called(page, 'LogoutIdentity');
    assert.equal(await visible(page, '#settingsMenu'), false);
  });

  test('without an identity sign-in the card is hidden', async () => {
    const page = await open();
    await page.click('#btnSettings');
    assert.equal(await visible(page, '#idCard'), false);
    assert.deepEqual(await callsOf(page, 'RefreshIdentityProfile'), []);
  });
});

describe('model management dialog', () => {
  test('rows show names, capabilities and switches; hostile names stay text', async () => {
    const page = await open();
    await openModels(page, [
      managed(),
      managed({ id: 'custom-x', name: HOSTILE, model: 'x', on: false, text: false, image: false, paint: true, vector: true }),
    ], [agentRow('接待', { options: [{ id: 'custom-x', name: HOSTILE }] })]);
    assert.deepEqual(await callsOf(page, 'ManagedModels'), [[]]);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#modelList .model-row')].map((r) => ({
      name: r.querySelector('.model-name').textContent,
      note: r.querySelector('.model-note') ? r.querySelector('.model-note').textContent : '',
      on: r.querySelector('.switch').checked,
      off: r.classList.contains('off'),
    })));
    assert.deepEqual(rows, [
      { name: '官方模型', note: '官方账号拉取的可用模型', on: true, off: false },
      { name: '[本地] gpt-a', note: '文本 看图', on: true, off: false },
      { name: '[本地] ' + HOSTILE, note: '生图 向量', on: false, off: true },
    ]);
    const options = await page.evaluate(() => [...document.querySelectorAll('#agentModelBox option')].map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['', '跟随当前'], ['custom-x', '[本地] ' + HOSTILE]]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#modelDialog img').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('an open dialog is drawn again in a new language', async () => {
    const page = await open({ SetLang: { ...signedIn, lang: 'en' } });
    await openModels(page);
    const names = () => page.evaluate(() => [...document.querySelectorAll('#modelList .model-row')].map((r) => r.querySelector('.model-name').textContent));
    assert.deepEqual(await names(), ['官方模型', '[本地] gpt-a']);
    await page.evaluate(() => chooseLang('en'));
    await until(page, () => document.querySelector('#modelList .model-name').textContent !== '官方模型');
    assert.deepEqual(await names(), [await page.evaluate(() => t('modelOrg')), '[Local] gpt-a']);
    assert.equal(await visible(page, '#modelDialog'), true);
  });

  test('agent rows: captions, follow and automatic entries, selected choice; a change stores and redraws', async () => {
    const page = await open();
    await openModels(page);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#agentModelBox .agent-row')].map((r) => ({
      name: r.querySelector('.agent-name').textContent,
      first: r.querySelector('option').textContent,
      value: r.querySelector('select').value,
    })));
    assert.deepEqual(rows, [
      { name: '接待', first: '跟随当前', value: '' },
      { name: '配图', first: '跟随当前', value: '' },
      { name: '记忆向量', first: '自动（第一个可用）', value: 'openai-e' },
    ]);
    await answer(page, 'SetAgentModel', [AGENTS[0], AGENTS[1], { ...AGENTS[2], modelID: '' }]);
    await page.selectOption('#agentModelBox [data-agent="记忆向量"] select', '');
    await called(page, 'SetAgentModel');
    assert.deepEqual(await callsOf(page, 'SetAgentModel'), [['记忆向量', '']]);
    assert.equal(await page.evaluate(() => document.querySelector('#agentModelBox [data-agent="记忆向量"] select').value), '');
  });

  test('a refused slot choice shows the error and reloads the rows; a failed reload warns', async () => {
    const page = await open();
    await openModels(page);
    await failWith(page, 'SetAgentModel', '这个模型不能对话或已关闭');
    await page.selectOption('#agentModelBox [data-agent="接待"] select', 'openai-a');
    await called(page, 'AgentModels', 2);
    await until(page, () => document.querySelector('#agentModelBox [data-agent="接待"] select').value === '');
    assert.equal(await toastText(page), '这个模型不能对话或已关闭');
    await failWith(page, 'AgentModels', 'boom');
    await page.selectOption('#agentModelBox [data-agent="接待"] select', 'openai-a');
    await called(page, 'AgentModels', 3);
    await until(page, () => document.getElementById('toast').textContent === '读不到 Agent 模型设置：boom');
  });

  test('switches: success repaints and reloads; failure flips the switch back', async () => {
    const page = await open({ SetModelEnabled: { ...signedIn, officialOn: false } });
    await openModels(page);
    await page.click('#modelList .model-official .switch');
    await called(page, 'AgentModels', 2);
    assert.deepEqual(await callsOf(page, 'SetModelEnabled'), [['official', false]]);
    await until(page, () => document.querySelector('#modelList .model-official').classList.contains('off'));
    await failWith(page, 'SetModelEnabled', '没有这个模型');
    await page.click('#modelList [data-id="openai-a"] .switch');
    await called(page, 'SetModelEnabled', 2);
    await until(page, () => document.getElementById('toast').textContent === '没有这个模型');
    assert.equal(await page.evaluate(() => document.querySelector('#modelList [data-id="openai-a"] .switch').checked), true);
  });

  test('delete asks first; accepted it deletes and reloads', async () => {
    const page = await open({ DeleteModel: signedIn });
    await openModels(page);
    await page.click('#modelList [data-id="openai-a"] .model-del');
    assert.equal(await text(page, '#askText'), '删除这个模型？');
    await page.click('#askCancel');
    await settle(page);
    assert.deepEqual(await callsOf(page, 'DeleteModel'), []);
    await answer(page, 'ManagedModels', []);
    await page.click('#modelList [data-id="openai-a"] .model-del');
    await page.click('#askOk');
    await called(page, 'DeleteModel');
    assert.deepEqual(await callsOf(page, 'DeleteModel'), [['openai-a']]);
    await until(page, () => document.querySelectorAll('#modelList .model-row').length === 1);
  });

  test('a failed load shows the error and keeps the dialog closed', async () => {
    const page = await open();
    await failWith(page, 'ManagedModels', '读取失败');
    await page.click('#btnSettings');
    await page.click('#menuModels');
    await until(page, () => document.getElementById('toast').textContent === '读取失败');
    assert.equal(await visible(page, '#modelDialog'), false);
    assert.equal(await visible(page, '#settingsMenu'), false);
  });

  test('the chat\'s "连接" link opens the dialog', async () => {
    const page = await open({ ManagedModels: [], AgentModels: [] });
    await page.evaluate(() => paintTurn(appendChat('agent', '', '10:00'), { reply: '', needModel: true }));
    await page.click('#chatView .model-link');
    await until(page, () => !document.getElementById('modelDialog').hidden);
    assert.equal(await visible(page, '#agentModelBox'), false);
  });
});

describe('model form', () => {
  test('adding: presets load once, the first vendor and preset are chosen, a vendor switch refills, OK sends the form', async () => {
    const page = await open({ ModelPresets: PRESETS, AddModel: signedIn });
    await openModels(page);
    await page.click('#modelAdd');
    await until(page, () => !document.getElementById('modelFormDialog').hidden);
    assert.equal(await visible(page, '#modelDialog'), false);
    const fields = () => page.evaluate(() => ({
      title: document.getElementById('modelFormTitle').textContent,
      vendor: document.getElementById('vendorLabel').textContent,
      preset: document.getElementById('presetLabel').textContent,
      endpoint: document.getElementById('modelEndpoint').value,
      model: document.getElementById('modelName').value,
      caps: ['capTextBox', 'capImageBox', 'capPaintBox', 'capVideoBox', 'capVectorBox'].filter((id) => document.getElementById(id).checked),
    }));
    assert.deepEqual(await fields(), {
      title: '添加大模型', vendor: 'OpenAI', preset: 'gpt-a', endpoint: 'https://api.openai.test/v1', model: 'gpt-a', caps: ['capTextBox', 'capImageBox'],
    });
    await page.click('#vendorBtn');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#vendorList .dropdown-item')].map((e) => e.textContent)), ['OpenAI', 'DeepSeek']);
    await page.click('#vendorList [data-vendor="DeepSeek"]');
    assert.equal((await fields()).preset, 'deepseek-f');
    await page.click('#presetBtn');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#presetList .dropdown-item')].map((e) => e.textContent)), ['deepseek-f']);
    await page.click('#vendorBtn');
    await page.click('#vendorList [data-vendor="OpenAI"]');
    await page.click('#presetBtn');
    await page.click('#presetList [data-id="openai-e"]');
    assert.deepEqual((await fields()).caps, ['capVectorBox']);
    await page.check('#capPaintBox');
    await page.fill('#modelToken', ' sk-1 ');
    await answer(page, 'ManagedModels', [managed(), managed({ id: 'openai-e', name: 'emb-e', text: false, image: false, vector: true, paint: true })]);
    await page.click('#modelFormOk');
    await called(page, 'AddModel');
    assert.deepEqual(await callsOf(page, 'AddModel'), [['openai-e', ' sk-1 ', false, false, false, true, true]]);
    await until(page, () => !document.getElementById('modelDialog').hidden);
    assert.equal(await visible(page, '#modelFormDialog'), false);
    assert.equal(await page.inputValue('#modelToken'), '');
    // A second opening reuses the presets.
    await page.click('#modelAdd');
    await until(page, () => !document.getElementById('modelFormDialog').hidden);
    assert.equal((await callsOf(page, 'ModelPresets')).length, 1);
  });

  test('editing a preset record shows its preset; another preset is sent with the edited id', async () => {
    const page = await open({ ModelPresets: PRESETS, UpdateModel: signedIn });
    await openModels(page);
    await page.click('#modelList [data-id="openai-a"] .model-edit');
    await until(page, () => !document.getElementById('modelFormDialog').hidden);
    assert.equal(await text(page, '#modelFormTitle'), '修改大模型');
    assert.equal(await text(page, '#vendorLabel'), 'OpenAI');
    assert.equal(await page.inputValue('#modelToken'), '••••1234');
    await page.click('#vendorBtn');
    await page.click('#vendorList [data-vendor="DeepSeek"]');
    await page.click('#modelFormOk');
    await called(page, 'UpdateModel');
    assert.deepEqual(await callsOf(page, 'UpdateModel'), [['openai-a', 'ds-f', '••••1234', true, false, false, false, false]]);
  });

  test('editing a record of no preset keeps its id as the preset; a failure keeps the form open; cancel returns', async () => {
    const page = await open({ ModelPresets: PRESETS });
    const own = managed({ id: 'own-1', name: 'Mine', model: 'm-1', baseURL: 'http://10.0.0.2/v1', token: '', text: true, image: false });
    await openModels(page, [own]);
    await page.click('#modelList [data-id="own-1"] .model-edit');
    await until(page, () => !document.getElementById('modelFormDialog').hidden);
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('vendorLabel').textContent, document.getElementById('presetLabel').textContent,
      document.getElementById('modelEndpoint').value, document.getElementById('modelName').value,
    ]), ['Mine', 'm-1', 'http://10.0.0.2/v1', 'm-1']);
    await failWith(page, 'UpdateModel', '请填写 token');
    await page.click('#modelFormOk');
    await called(page, 'UpdateModel');
    assert.deepEqual(await callsOf(page, 'UpdateModel'), [['own-1', 'own-1', '', true, false, false, false, false]]);
    await until(page, () => document.getElementById('toast').textContent === '请填写 token');
    assert.equal(await visible(page, '#modelFormDialog'), true);
    await page.click('#modelFormCancel');
    assert.equal(await visible(page, '#modelFormDialog'), false);
    assert.equal(await visible(page, '#modelDialog'), true);
  });

  test('presets that cannot be read bring the management dialog back', async () => {
    const page = await open();
    await openModels(page);
    await failWith(page, 'ModelPresets', '读不到预设');
    await page.click('#modelAdd');
    await until(page, () => document.getElementById('toast').textContent === '读不到预设');
    assert.equal(await visible(page, '#modelDialog'), true);
    assert.equal(await visible(page, '#modelFormDialog'), false);
  });
});

describe('external tools dialog', () => {
  const openTools = async (page) => {
    await page.click('#btnSettings');
    await page.click('#menuExtTools');
    await until(page, () => !document.getElementById('extDialog').hidden);
  };

  test('with programs and no server it opens on the programs tab; rows are text; remove asks first', async () => {
    const page = await open({ ListExtTools: ['/opt/tools/' + HOSTILE + '.exe', 'C:\\bin\\conv.exe'], ListMCPServers: null, RemoveExtTool: signedIn });
    await openTools(page);
    assert.equal(await visible(page, '#extPaneCli'), true);
    assert.equal(await visible(page, '#extPaneMcp'), false);
    assert.equal(await page.getAttribute('#extTabCli', 'aria-selected'), 'true');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('mcpCount').textContent, document.getElementById('cliCount').textContent]), ['0', '2']);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#cliList .ext-row')].map((r) => [r.querySelector('.ext-name').textContent, r.querySelector('.ext-sub').textContent]));
    assert.deepEqual(rows, [[HOSTILE + '.exe', '/opt/tools/' + HOSTILE + '.exe'], ['conv.exe', 'C:\\bin\\conv.exe']]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.click('#extTabMcp');
    assert.equal(await text(page, '#mcpList'), '还没有 MCP Server。');
    await page.click('#extTabCli');
    await page.click('#cliList [data-path="C:\\\\bin\\\\conv.exe"] .ext-del');
    assert.equal(await text(page, '#askText'), '移除这个外部工具？');
    await answer(page, 'ListExtTools', ['/opt/tools/a.exe']);
    await page.click('#askOk');
    await called(page, 'RemoveExtTool');
    assert.deepEqual(await callsOf(page, 'RemoveExtTool'), [['C:\\bin\\conv.exe']]);
    await until(page, () => document.getElementById('cliCount').textContent === '1');
    // A click elsewhere on the page leaves the dialog open.
    await page.click('#extDialog', { position: { x: 5, y: 5 } });
    assert.equal(await visible(page, '#extDialog'), true);
  });

  test('servers: token badge, the Bearer rule, empty token without headers, empty fields do nothing', async () => {
    const page = await open({
      ListExtTools: null,
      ListMCPServers: [
        { name: HOSTILE, url: 'https://mcp.test/a', headers: { authorization: '••••' } },
        { name: 'plain', url: 'http://127.0.0.1:9/mcp' },
      ],
      AddMCPServer: signedIn,
    });
    await openTools(page);
    assert.equal(await visible(page, '#extPaneMcp'), true);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#mcpList .ext-row')].map((r) => [
      r.querySelector('.ext-name').firstChild.textContent,
      r.querySelector('.ext-token') ? r.querySelector('.ext-token').textContent : '',
      r.querySelector('.ext-sub').textContent,
    ]));
    assert.deepEqual(rows, [[HOSTILE, '已配置 Token', 'https://mcp.test/a'], ['plain', '', 'http://127.0.0.1:9/mcp']]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.fill('#mcpName', 'crm');
    await page.click('#mcpAdd');
    await settle(page);
    assert.deepEqual(await callsOf(page, 'AddMCPServer'), []);
    const cases = [
      ['tok-1', '{"Authorization":"Bearer tok-1"}'],
      ['bearer\tX', '{"Authorization":"bearer\\tX"}'],
      ['BearerX', '{"Authorization":"Bearer BearerX"}'],
      ['', ''],
    ];
    for (const [i, [token]] of cases.entries()) {
      await page.fill('#mcpName', ' crm ');
      await page.fill('#mcpUrl', ' https://crm.test/mcp ');
      await page.fill('#mcpToken', token);
      await page.click('#mcpAdd');
      await called(page, 'AddMCPServer', i + 1);
      await until(page, () => document.getElementById('mcpName').value === '');
    }
    assert.deepEqual(await callsOf(page, 'AddMCPServer'), cases.map(([, headers]) => ['crm', 'https://crm.test/mcp', headers]));
    assert.equal(await page.inputValue('#mcpToken'), '');
  });

  test('picking programs calls the native dialog and reloads; a refused add keeps the fields', async () => {
    const page = await open({ ListExtTools: null, ListMCPServers: null, AddExtTool: signedIn });
    await openTools(page);
    await page.click('#extTabCli');
    await answer(page, 'ListExtTools', ['/opt/a.exe']);
    await page.click('#extPick');
    await called(page, 'AddExtTool');
    await until(page, () => document.getElementById('cliCount').textContent === '1');
    await page.click('#extTabMcp');
    await failWith(page, 'AddMCPServer', '地址必须以 http:// 或 https:// 开头');
    await page.fill('#mcpName', 'x');
    await page.fill('#mcpUrl', 'HTTP://x');
    await page.click('#mcpAdd');
    await until(page, () => document.getElementById('toast').textContent === '地址必须以 http:// 或 https:// 开头');
    assert.equal(await page.inputValue('#mcpName'), 'x');
  });
});

describe('update check', () => {
  test('no update: the latest-version toast with the current version', async () => {
    const page = await open({ CheckForUpdate: { currentVersion: '20260101.120000', hasUpdate: false, latestVersion: '', filename: '', packageHash: '', sizeBytes: 0 } });
    await page.click('#btnSettings');
    await page.click('#menuUpdate');
    await until(page, () => document.getElementById('toast').textContent === '已是最新版本 · 20260101.120000');
    assert.equal(await visible(page, '#settingsMenu'), false);
  });

  test('a newer version asks; accepted it shows the install note until the call ends and applies the latest version', async () => {
    const page = await open({ CheckForUpdate: { currentVersion: '20260101.120000', hasUpdate: true, latestVersion: '20260301.080000', filename: 'p.zip', packageHash: 'ab', sizeBytes: 5 } });
    await page.evaluate(() => {
      window.__bridge.answers.ApplyUpdate = () => new Promise((resolve, reject) => { window.__apply = { resolve, reject }; });
    });
    await page.click('#btnSettings');
    await page.click('#menuUpdate');
    await until(page, () => !document.getElementById('askDialog').hidden);
    assert.equal(await text(page, '#askText'), '发现新版本 20260301.080000（当前 20260101.120000），是否立即升级并重启？');
    await page.click('#askOk');
    await called(page, 'ApplyUpdate');
    assert.deepEqual(await callsOf(page, 'ApplyUpdate'), [['20260301.080000']]);
    await page.clock.runFor(6000);
    assert.equal(await toastText(page), '正在下载并安装更新…');
    await page.evaluate(() => window.__apply.reject(new Error('正在升级，请稍候')));
    await until(page, () => document.getElementById('toast').textContent === '正在升级，请稍候');
  });

  test('a failed check shows its error', async () => {
    const page = await open();
    await failWith(page, 'CheckForUpdate', '请先配置中心地址（center.json）');
    await page.click('#btnSettings');
    await page.click('#menuUpdate');
    await until(page, () => document.getElementById('toast').textContent === '请先配置中心地址（center.json）');
  });
});
