// Widths of the side panels: collapsing the left dock, and the grips that
// drag either panel wider or narrower. Widths are not saved.
'use strict';

const PANEL_SIDES = {
  left: { panel: 'dockLeft', grip: 'gripLeft', prop: '--dock-left-w', initial: 310, min: 200, max: 560, sign: 1 },
  right: { panel: 'island', grip: 'gripRight', prop: '--island-right-w', initial: 360, min: 280, max: 720, sign: -1 },
};

function setPanelWidth(side, width) {
  const s = PANEL_SIDES[side];
  const panel = $(s.panel);
  panel.style.width = width + 'px';
  panel.dataset.width = String(width);
  document.documentElement.style.setProperty(s.prop, width + 'px');
}

function toggleDock() {
  const dock = $('dockLeft');
  const collapse = !dock.classList.contains('collapsed');
  dock.classList.toggle('collapsed', collapse);
  if (collapse) {
    dock.style.width = '';
    document.documentElement.style.setProperty('--dock-left-w', '60px');
    return;
  }
  const width = Number(dock.dataset.width) || PANEL_SIDES.left.initial;
  dock.style.width = width + 'px';
  document.documentElement.style.setProperty('--dock-left-w', width + 'px');
}

function bindGrip(side) {
  const s = PANEL_SIDES[side];
  const panel = $(s.panel);
  const grip = $(s.grip);
  const usable = () => !(side === 'left' && panel.classList.contains('collapsed'));
  let drag = null;
  grip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !usable()) return;
    e.preventDefault();
    drag = { x: e.clientX, width: panel.getBoundingClientRect().width };
    panel.classList.add('resizing');
    grip.classList.add('dragging');
    if (grip.setPointerCapture) grip.setPointerCapture(e.pointerId);
  });
  grip.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const wanted = Math.round(drag.width + s.sign * (e.clientX - drag.x));
    setPanelWidth(side, Math.min(s.max, Math.max(s.min, wanted)));
  });
  const end = () => {
    if (!drag) return;
    drag = null;
    panel.classList.remove('resizing');
    grip.classList.remove('dragging');
  };
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);
  grip.addEventListener('dblclick', () => {
    if (usable()) setPanelWidth(side, s.initial);
  });
}

$('btnToggleTree').addEventListener('click', toggleDock);
bindGrip('left');
bindGrip('right');

// ---- settings at the foot of the left dock ----
//
// The gear's menu (identity card, model management, external tools, update
// check), the language menu and the theme picker; the model management
// dialog with the model form, and the external tools dialog. Names of
// models, agents, servers and programs come from the operator or a server:
// they reach the page only as text nodes and option texts.

const CAPS = [
  { key: 'text', caption: 'capText', box: 'capTextBox' },
  { key: 'image', caption: 'capImage', box: 'capImageBox' },
  { key: 'paint', caption: 'capPaint', box: 'capPaintBox' },
  { key: 'video', caption: 'capVideo', box: 'capVideoBox' },
  { key: 'vector', caption: 'capVector', box: 'capVectorBox' },
];

const settings = {
  presets: [], // ModelPreset rows, loaded on the first opening of the form
  vendor: '', // the form's chosen vendor
  presetId: '', // the form's chosen preset id
  models: [], // ManagedModel rows of the management dialog
  agents: [], // AgentModelRow rows of the management dialog
  editingId: '', // the model being edited; "" while adding
  tools: [], // program paths
  servers: [], // MCP servers
  extTab: 'mcp', // the active tab of the external tools dialog
  profileAsked: false, // RefreshIdentityProfile was called for this opening
  checking: false, // an update check is running
};

const asList = (value) => (Array.isArray(value) ? value.filter((x) => x != null) : []);

// ---- menus ----

// Places a fixed menu above its button: left edges aligned, its bottom 6 px
// above the button's top.
function placeAbove(menu, btn) {
  const r = btn.getBoundingClientRect();
  menu.style.left = Math.round(r.left) + 'px';
  menu.style.bottom = Math.round(window.innerHeight - r.top + 6) + 'px';
  menu.style.top = 'auto';
}

function closeSettingsMenu() { $('settingsMenu').hidden = true; }
function closeLangMenu() { $('langMenu').hidden = true; }
function closeThemeList() { $('themePicker').classList.remove('open'); }
function closeModelMenu() { $('modelMenu').hidden = true; }
function closeFormPicks() {
  $('vendorPick').classList.remove('open');
  $('presetPick').classList.remove('open');
}

function toggleSettingsMenu() {
  const menu = $('settingsMenu');
  const opening = menu.hidden;
  closeLangMenu();
  closeThemeList();
  if (!opening) {
    closeSettingsMenu();
    return;
  }
  settings.profileAsked = false;
  drawIdentityCard();
  menu.hidden = false;
  placeAbove(menu, $('btnSettings'));
}

function toggleLangMenu() {
  const menu = $('langMenu');
  const opening = menu.hidden;
  closeSettingsMenu();
  closeThemeList();
  menu.hidden = !opening;
  if (opening) placeAbove(menu, $('btnLang'));
}

function toggleThemeList() {
  const picker = $('themePicker');
  const opening = !picker.classList.contains('open');
  closeLangMenu();
  closeSettingsMenu();
  closeModelMenu();
  picker.classList.toggle('open', opening);
}

async function chooseLang(language) {
  closeLangMenu();
  try { paint(await app().SetLang(language)); } catch (e) { fail(e); }
}

async function chooseTheme(name) {
  closeThemeList();
  try { paint(await app().SetTheme(name)); } catch (e) { fail(e); }
}

// ---- identity card ----

function identityLine(view) {
  const phone = String(view.identityPhone || '').trim();
  if (phone) return phone;
  const name = String(view.identityName || '');
  if (name.trim() !== '' && !looksLikeRawId(name)) return name;
  return 'QUIB';
}

// Up to 10 characters in full, else the first 4, "…" and the last 4.
function shortSubject(sub) {
  const chars = Array.from(String(sub || ''));
  if (chars.length <= 10) return chars.join('');
  return chars.slice(0, 4).join('') + '…' + chars.slice(-4).join('');
}

function safePictureURL(url) {
  const text = String(url || '').trim();
  return /^(https?:|data:image\/)/i.test(text) ? text : '';
}

function drawIdentityCard() {
  const card = $('idCard');
  const v = state || {};
  card.hidden = !v.identityLoggedIn;
  if (card.hidden) return;
  const line = identityLine(v);
  $('idName').textContent = line;
  const sub = String(v.identitySub || '');
  const subLine = $('idSub');
  subLine.hidden = sub === '';
  subLine.textContent = shortSubject(sub);
  subLine.title = t('idCopyTip') + '\n' + sub;
  subLine.dataset.full = sub;
  const box = $('idAvatarBox');
  box.textContent = Array.from(line).slice(0, 2).join('').toUpperCase();
  const img = $('idAvatarImg');
  const picture = safePictureURL(v.identityPicture);
  if (picture) {
    img.hidden = false;
    box.hidden = true;
    if (img.getAttribute('src') !== picture) img.src = picture;
  } else {
    img.hidden = true;
    img.removeAttribute('src');
    box.hidden = false;
  }
  const known = sub !== '' && String(v.identityName || '').trim() !== '' &&
    (String(v.identityEmail || '').trim() !== '' || String(v.identityPhone || '').trim() !== '' || picture !== '');
  if (!known && !settings.profileAsked) {
    settings.profileAsked = true;
    refreshProfile();
  }
}

async function refreshProfile() {
  try {
    const view = await app().RefreshIdentityProfile();
    if (view && typeof view === 'object') state = Object.assign({}, state, view);
    drawIdentityCard();
  } catch (e) {
    // Without the fresh fields the card shows what it has.
  }
}

async function copySubject() {
  const line = $('idSub');
  const full = line.dataset.full || '';
  if (full === '') return;
  try {
    await copyText(full);
    line.textContent = t('copied');
    setTimeout(() => { if (line.isConnected) line.textContent = shortSubject(line.dataset.full); }, 1200);
  } catch (e) {
    warn('copyFail', e);
  }
}

async function logoutFromCard() {
  closeSettingsMenu();
  try { paint(await app().LogoutIdentity()); } catch (e) { fail(e); }
}

// ---- model management dialog ----

function capsText(model) {
  return CAPS.filter((c) => model && model[c.key]).map((c) => t(c.caption)).join(' ');
}

function modelSwitch(on, title, onChange) {
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'switch';
  box.checked = on;
  if (title) box.title = title;
  box.addEventListener('change', () => onChange(box));
  return box;
}

function modelRow(name, note, on, switchTitle, onToggle) {
  const row = el('div', 'model-row' + (on ? '' : ' off'));
  const info = el('div', 'model-info');
  info.appendChild(el('div', 'model-name', name));
  if (note) info.appendChild(el('div', 'model-note', note));
  row.appendChild(info);
  const actions = el('div', 'model-actions');
  actions.appendChild(modelSwitch(on, switchTitle, onToggle));
  row.appendChild(actions);
  return { row, actions };
}

function drawModelDialog() {
  const list = $('modelList');
  list.replaceChildren();
  const officialOn = !(state && state.officialOn === false);
  const official = modelRow(t('modelOrg'), t('modelOrgTip'), officialOn, '', (box) => toggleModel('official', box));
  official.row.classList.add('model-official');
  list.appendChild(official.row);
  for (const m of settings.models) {
    const id = String(m.id || '');
    const on = m.on !== false;
    const r = modelRow(modelShownName(m), capsText(m), on, t('modelSwitch'), (box) => toggleModel(id, box));
    r.row.dataset.id = id;
    const edit = button('model-edit', t('editModel'));
    edit.addEventListener('click', () => openModelForm(m));
    const del = button('model-del', t('del'));
    del.addEventListener('click', () => deleteModel(id));
    r.actions.append(edit, del);
    list.appendChild(r.row);
  }
  drawAgentRows();
}

function drawAgentRows() {
  const box = $('agentModelBox');
  box.replaceChildren();
  box.hidden = settings.agents.length === 0;
  if (box.hidden) return;
  box.appendChild(el('h4', 'agent-models-head', t('agentModels')));
  box.appendChild(el('p', 'agent-models-tip', t('agentModelsTip')));
  for (const a of settings.agents) {
    const name = String(a.agent || '');
    const row = el('div', 'agent-row');
    row.dataset.agent = name;
    const label = el('span', 'agent-name', tr(name));
    if (a.desc) label.title = String(a.desc);
    row.appendChild(label);
    const select = document.createElement('select');
    select.className = 'agent-select';
    const first = el('option', '', t(a.vector ? 'agentVectorAuto' : 'agentModelFollow'));
    first.value = '';
    select.appendChild(first);
    for (const o of asList(a.options)) {
      const opt = el('option', '', modelShownName(o));
      opt.value = String(o.id || '');
      select.appendChild(opt);
    }
    select.value = String(a.modelID || '');
    select.addEventListener('change', () => setAgentModel(name, select.value));
    row.appendChild(select);
    box.appendChild(row);
  }
}

// Reads the managed models and the agent rows; false when that failed (the
// error is shown).
async function loadModelDialog() {
  try {
    const models = await app().ManagedModels();
    const agents = await app().AgentModels();
    settings.models = asList(models);
    settings.agents = asList(agents);
  } catch (e) {
    fail(e);
    return false;
  }
  drawModelDialog();
  return true;
}

async function openModelDialog() {
  closeSettingsMenu();
  if (await loadModelDialog()) $('modelDialog').hidden = false;
}

function closeModelDialog() { $('modelDialog').hidden = true; }

async function toggleModel(id, box) {
  const on = box.checked;
  try {
    paint(await app().SetModelEnabled(id, on));
  } catch (e) {
    box.checked = !on;
    fail(e);
    return;
  }
  if (!$('modelDialog').hidden) await loadModelDialog();
}

async function deleteModel(id) {
  if (!(await askBox(t('deleteModelAsk'), '', false))) return;
  try {
    paint(await app().DeleteModel(id));
  } catch (e) {
    fail(e);
    return;
  }
  await loadModelDialog();
}

async function setAgentModel(name, id) {
  try {
    settings.agents = asList(await app().SetAgentModel(name, id));
  } catch (e) {
    fail(e);
    try {
      settings.agents = asList(await app().AgentModels());
    } catch (e2) {
      warn('agentModelFail', e2);
    }
  }
  drawAgentRows();
}

// ---- model form ----

function vendorsOf(presets) {
  const seen = [];
  for (const p of presets) if (!seen.includes(p.vendor)) seen.push(p.vendor);
  return seen;
}

function presetById(id) {
  return settings.presets.find((p) => p.id === id) || null;
}

function fillPresetList() {
  const list = $('presetList');
  list.replaceChildren();
  for (const p of settings.presets.filter((x) => x.vendor === settings.vendor)) {
    const item = el('div', 'dropdown-item' + (p.id === settings.presetId ? ' selected' : ''), p.name);
    item.dataset.id = p.id;
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      closeFormPicks();
      choosePreset(p);
    });
    list.appendChild(item);
  }
}

function fillVendorList() {
  const list = $('vendorList');
  list.replaceChildren();
  for (const v of vendorsOf(settings.presets)) {
    const item = el('div', 'dropdown-item' + (v === settings.vendor ? ' selected' : ''), v);
    item.dataset.vendor = v;
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      closeFormPicks();
      chooseVendor(v);
    });
    list.appendChild(item);
  }
}

function setCaps(source) {
  for (const c of CAPS) $(c.box).checked = !!(source && source[c.key]);
}

// Choosing a preset fills every field from it.
function choosePreset(p) {
  settings.vendor = p.vendor;
  settings.presetId = p.id;
  $('vendorLabel').textContent = p.vendor;
  $('presetLabel').textContent = p.name;
  $('modelEndpoint').value = p.baseURL || '';
  $('modelName').value = p.model || '';
  setCaps(p);
  fillVendorList();
  fillPresetList();
}

function chooseVendor(vendor) {
  const first = settings.presets.find((p) => p.vendor === vendor);
  if (first) choosePreset(first);
}

async function openModelForm(record) {
  closeModelDialog();
  if (settings.presets.length === 0) {
    try {
      settings.presets = asList(await app().ModelPresets());
    } catch (e) {
      fail(e);
      $('modelDialog').hidden = false;
      return;
    }
  }
  const editing = record && typeof record === 'object' ? record : null;
  settings.editingId = editing ? String(editing.id || '') : '';
  $('modelFormTitle').setAttribute('data-i18n', editing ? 'editModelTitle' : 'addModel');
  $('modelFormTitle').textContent = t(editing ? 'editModelTitle' : 'addModel');
  if (!editing) {
    const first = settings.presets[0];
    if (first) chooseVendor(first.vendor);
    $('modelToken').value = '';
  } else {
    const preset = presetById(settings.editingId);
    if (preset) {
      choosePreset(preset);
    } else {
      // A record made from no preset: its own fields stand for the preset.
      settings.presetId = settings.editingId;
      settings.vendor = '';
      $('vendorLabel').textContent = String(editing.name || editing.id || '');
      $('presetLabel').textContent = String(editing.model || editing.name || editing.id || '');
      $('modelEndpoint').value = String(editing.baseURL || '');
      $('modelName').value = String(editing.model || '');
      fillVendorList();
      fillPresetList();
    }
    setCaps(editing);
    $('modelToken').value = String(editing.token || '');
  }
  $('modelFormDialog').hidden = false;
}

function resetModelForm() {
  $('modelFormDialog').hidden = true;
  closeFormPicks();
  $('modelToken').value = '';
  settings.editingId = '';
}

async function submitModelForm() {
  const caps = Object.fromEntries(CAPS.map((c) => [c.key, $(c.box).checked]));
  const token = $('modelToken').value;
  const ok = $('modelFormOk');
  if (ok.disabled) return;
  ok.disabled = true;
  let view;
  try {
    view = settings.editingId
      ? await app().UpdateModel(settings.editingId, settings.presetId, token, caps.text, caps.image, caps.video, caps.vector, caps.paint)
      : await app().AddModel(settings.presetId, token, caps.text, caps.image, caps.video, caps.vector, caps.paint);
  } catch (e) {
    fail(e);
    return;
  } finally {
    ok.disabled = false;
  }
  paint(view);
  resetModelForm();
  if (await loadModelDialog()) $('modelDialog').hidden = false;
}

function cancelModelForm() {
  resetModelForm();
  drawModelDialog();
  $('modelDialog').hidden = false;
}

// ---- external tools dialog ----

function programFileName(path) {
  const parts = String(path || '').split(/[\\/]/);
  return parts[parts.length - 1];
}

function hasAuthorization(server) {
  const headers = server && server.headers && typeof server.headers === 'object' ? server.headers : {};
  return Object.keys(headers).some((k) => k === 'Authorization' || k === 'authorization');
}

function showExtTab(tab) {
  settings.extTab = tab === 'cli' ? 'cli' : 'mcp';
  for (const [id, name] of [['extTabMcp', 'mcp'], ['extTabCli', 'cli']]) {
    const on = settings.extTab === name;
    $(id).classList.toggle('active', on);
    $(id).setAttribute('aria-selected', on ? 'true' : 'false');
  }
  $('extPaneMcp').hidden = settings.extTab !== 'mcp';
  $('extPaneCli').hidden = settings.extTab !== 'cli';
}

function drawExtLists() {
  $('mcpCount').textContent = String(settings.servers.length);
  $('cliCount').textContent = String(settings.tools.length);
  const mcp = $('mcpList');
  mcp.replaceChildren();
  if (settings.servers.length === 0) mcp.appendChild(el('p', 'ext-empty', t('mcpEmpty')));
  for (const s of settings.servers) {
    const name = String(s.name || '');
    const row = el('div', 'ext-row');
    row.dataset.name = name;
    const info = el('div', 'ext-info');
    const head = el('div', 'ext-name', name);
    if (hasAuthorization(s)) head.appendChild(el('span', 'pill ext-token', t('mcpHasToken')));
    info.append(head, el('div', 'ext-sub', String(s.url || '')));
    const del = button('ext-del', t('del'));
    del.addEventListener('click', () => removeServer(name));
    row.append(info, del);
    mcp.appendChild(row);
  }
  const cli = $('cliList');
  cli.replaceChildren();
  if (settings.tools.length === 0) cli.appendChild(el('p', 'ext-empty', t('extToolEmpty')));
  for (const path of settings.tools) {
    const row = el('div', 'ext-row');
    row.dataset.path = path;
    const info = el('div', 'ext-info');
    info.append(el('div', 'ext-name', programFileName(path)), el('div', 'ext-sub', path));
    const del = button('ext-del', t('del'));
    del.addEventListener('click', () => removeTool(path));
    row.append(info, del);
    cli.appendChild(row);
  }
}

async function loadExtLists() {
  try {
    const tools = await app().ListExtTools();
    const servers = await app().ListMCPServers();
    settings.tools = asList(tools).map(String);
    settings.servers = asList(servers);
  } catch (e) {
    fail(e);
    return false;
  }
  drawExtLists();
  return true;
}

async function openExtDialog() {
  closeSettingsMenu();
  if (!(await loadExtLists())) return;
  showExtTab(settings.tools.length > 0 && settings.servers.length === 0 ? 'cli' : settings.extTab);
  $('extDialog').hidden = false;
}

// The headers text of a token: "" without one; a token that already says
// "Bearer " goes as typed.
function mcpHeadersText(token) {
  if (token === '') return '';
  const value = /^bearer\s/i.test(token) ? token : 'Bearer ' + token;
  return JSON.stringify({ Authorization: value });
}

async function addServer() {
  const name = $('mcpName').value.trim();
  const url = $('mcpUrl').value.trim();
  const token = $('mcpToken').value.trim();
  if (name === '' || url === '') return;
  try {
    await app().AddMCPServer(name, url, mcpHeadersText(token));
  } catch (e) {
    fail(e);
    return;
  }
  $('mcpName').value = '';
  $('mcpUrl').value = '';
  $('mcpToken').value = '';
  await loadExtLists();
}

async function removeServer(name) {
  if (!(await askBox(t('mcpRemoveAsk'), '', false))) return;
  try { await app().RemoveMCPServer(name); } catch (e) { fail(e); return; }
  await loadExtLists();
}

async function pickTools() {
  try { await app().AddExtTool(); } catch (e) { fail(e); return; }
  await loadExtLists();
}

async function removeTool(path) {
  if (!(await askBox(t('extToolRemoveAsk'), '', false))) return;
  try { await app().RemoveExtTool(path); } catch (e) { fail(e); return; }
  await loadExtLists();
}

// ---- update check ----

async function checkForUpdate() {
  closeSettingsMenu();
  if (settings.checking) return;
  settings.checking = true;
  holdToast(t('updateChecking'));
  let result;
  try {
    result = await app().CheckForUpdate();
  } catch (e) {
    fail(e);
    return;
  } finally {
    settings.checking = false;
  }
  if (!result || !result.hasUpdate) {
    const current = result && result.currentVersion ? ' · ' + result.currentVersion : '';
    toast(t('updateLatest') + current);
    return;
  }
  $('toast').hidden = true;
  const latest = String(result.latestVersion || '');
  const ok = await askBox(t('updateAvailable', { latest, current: String(result.currentVersion || '') }), '', false);
  if (!ok) return;
  holdToast(t('updateDownloading'));
  try { await app().ApplyUpdate(latest); } catch (e) { fail(e); }
}

// ---- wiring ----

function bindSettings() {
  const stop = (id, fn) => $(id).addEventListener('click', (e) => { e.stopPropagation(); fn(e); });
  stop('btnSettings', toggleSettingsMenu);
  stop('btnLang', toggleLangMenu);
  stop('themeTrigger', toggleThemeList);
  stop('modelBtn', closeModelMenu);
  // Clicks inside the settings menu keep it open (the card's copy line).
  $('settingsMenu').addEventListener('click', (e) => e.stopPropagation());
  $('menuModels').addEventListener('click', openModelDialog);
  $('menuExtTools').addEventListener('click', openExtDialog);
  $('menuUpdate').addEventListener('click', checkForUpdate);
  $('idLogout').addEventListener('click', logoutFromCard);
  $('idSub').addEventListener('click', copySubject);
  $('idAvatarImg').addEventListener('error', () => {
    $('idAvatarImg').hidden = true;
    $('idAvatarBox').hidden = false;
  });
  for (const item of $('langMenu').querySelectorAll('[data-lang]')) {
    item.addEventListener('click', (e) => { e.stopPropagation(); chooseLang(item.dataset.lang); });
  }
  for (const item of $('themeList').querySelectorAll('[data-theme-name]')) {
    item.addEventListener('click', (e) => { e.stopPropagation(); chooseTheme(item.dataset.themeName); });
  }
  // Menus close on any click that no control stopped; dialogs stay.
  document.addEventListener('click', () => {
    closeSettingsMenu();
    closeLangMenu();
    closeThemeList();
    closeModelMenu();
    closeFormPicks();
    const edit = $('editMenu');
    if (edit) edit.hidden = true;
  });

  $('modelDialogClose').addEventListener('click', closeModelDialog);
  $('modelDialogCancel').addEventListener('click', closeModelDialog);
  $('modelAdd').addEventListener('click', () => openModelForm(null));
  stop('vendorBtn', () => {
    const open = !$('vendorPick').classList.contains('open');
    closeFormPicks();
    $('vendorPick').classList.toggle('open', open);
  });
  stop('presetBtn', () => {
    const open = !$('presetPick').classList.contains('open');
    closeFormPicks();
    $('presetPick').classList.toggle('open', open);
  });
  $('modelForm').addEventListener('submit', (e) => { e.preventDefault(); submitModelForm(); });
  $('modelFormCancel').addEventListener('click', cancelModelForm);
  $('modelFormClose').addEventListener('click', cancelModelForm);

  $('extDialogClose').addEventListener('click', () => { $('extDialog').hidden = true; });
  $('extTabMcp').addEventListener('click', () => showExtTab('mcp'));
  $('extTabCli').addEventListener('click', () => showExtTab('cli'));
  $('mcpAdd').addEventListener('click', addServer);
  $('extPick').addEventListener('click', pickTools);
}

bindSettings();
