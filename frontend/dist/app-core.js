// The page's core: the bridge to the bound App object, the page's copy of
// the application state, the repaint from a returned view, failure display,
// the clipboard helpers, the progress cover of the pull sync and the
// handlers of the program's events.
'use strict';

// The bound App object; each method is a promise of its first result.
const app = () => desk.bound.App;
const $ = (id) => document.getElementById(id);

// The last view the program returned; replaced whole by every paint.
let state = { loggedIn: false, theme: 'titanium' };

// A delete question whose text begins with this asks to run an outside
// program instead.
const EXT_TOOL_ASK_PREFIX = '执行外部工具 ';

// The chat text whose turn asked for a login, and the origin it was sent for.
let loginResend = null;
// The running restore of the chat history (a finished one at first).
let chatRestoring = Promise.resolve();
// The current slide captcha.
let captcha = null;
// The operator closed the sign-in dialog with its close button.
let gateDismissed = false;

const THEMES = ['titanium', 'linear', 'crimson', 'terracotta', 'emerald', 'sage', 'amber', 'copper'];

// An element with a class and a text; text is always a text node, so what
// a server or a model wrote never becomes markup.
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = String(text);
  return node;
}

function button(className, label) {
  const node = el('button', className, label);
  node.type = 'button';
  return node;
}

function hasBridge() {
  return typeof window.desk === 'object' && window.desk !== null;
}

// Applies a view: theme, chat model, then the work area or the sign-in
// dialog. An empty argument repaints the current state.
function paint(view) {
  if (view) state = view;
  applyTheme(state.theme);
  applyModel(state.model);
  if (state.loggedIn || state.origin) loadTree();
  if (state.loggedIn) {
    gateDismissed = false;
    captcha = null;
    closeCaptcha();
    show('work');
    watchSync();
    chatRestoring = restoreChat();
    resetReceptionForSite();
    return;
  }
  // The next sign-in draws its site's history and visitor list again.
  chatLoadedFor = '';
  forgetReceptionSite();
  // The sign-in dialog's rules choose the pane (or the bare work area).
  gateRepaint();
}

// Shows the work area ("work") or the sign-in dialog ("gate"); a page that
// is not signed in shows the dialog unless the operator dismissed it.
function show(name) {
  useLang(state.lang);
  if (!state.loggedIn && name !== 'gate' && !gateDismissed) name = 'gate';
  const gate = $('gate');
  if (gate) gate.hidden = name !== 'gate' && (state.loggedIn || gateDismissed);
  const pane = $('gatePane');
  if (pane) pane.hidden = name !== 'gate';
  const site = $('siteBtn');
  if (site) {
    if (!state.origin) site.textContent = t('disconnected');
    else site.textContent = state.loggedIn ? state.origin : state.origin + ' · ' + t('notLogged');
    // A long address is cut short on the button; the tooltip keeps it whole.
    site.title = site.textContent;
  }
  paintAccounts();
  if (typeof paintTimeJobs === 'function' && timeJobs.length > 0) paintTimeJobs();
  applyModel(state.model);
  // New captions: an open model dialog is drawn again (its form's title
  // follows by itself).
  const models = $('modelDialog');
  if (models && !models.hidden) drawModelDialog();
}

function applyTheme(theme) {
  const name = theme ? String(theme) : 'titanium';
  document.documentElement.setAttribute('data-theme', name);
  const label = $('themeLabel');
  if (label) {
    // Named as a caption, so a later change of language rewrites it too.
    label.setAttribute('data-i18n', 'theme.' + name);
    label.textContent = t('theme.' + name);
  }
  for (const opt of document.querySelectorAll('[data-theme-name]')) {
    opt.classList.toggle('selected', opt.getAttribute('data-theme-name') === name);
  }
  // An open preview takes the new colours.
  repaintPreviewTheme();
}

// The chat runs on the organisation's model: the button only names it.
function applyModel(id) {
  const btn = $('modelBtn');
  if (!btn) return;
  const models = Array.isArray(state.models) ? state.models : [];
  if (models.length === 0) {
    btn.textContent = t('noModel');
  } else {
    const picked = models.find((m) => m && m.id === id) || models[0];
    btn.textContent = modelShownName(picked);
  }
  const menu = $('modelMenu');
  if (menu) {
    menu.replaceChildren();
    menu.hidden = true;
  }
  btn.classList.add('model-locked');
  btn.setAttribute('aria-disabled', 'true');
  btn.title = '对话模型已固定为组织 Qwen，不可修改';
}

function modelShownName(model) {
  if (!model) return '';
  const name = String(model.name || model.model || model.id || '');
  if (name === '') return '';
  const id = String(model.id || '');
  if (id === 'official' || id.startsWith('member:')) return name;
  const mark = t('localModelMark');
  return name.startsWith(mark) ? name : mark + name;
}

function errorText(error) {
  if (error == null) return '';
  if (typeof error === 'object' && 'message' in error) return String(error.message == null ? '' : error.message);
  return String(error);
}

// Shows a failed call: in the hint line of the sign-in dialog's pane in
// view while it is open, else as a toast. A lost login first re-reads the
// state so that the page falls back to the sign-in dialog.
async function fail(error) {
  const raw = errorText(error);
  const message = raw.trim() === '' ? t('requestFail') : trServer(raw);
  if (raw.includes('登录已失效') || raw.includes('Identity 已失效')) {
    try { paint(await app().GetState()); } catch (e) { /* the message below still shows */ }
  }
  if (gateError(message)) return;
  toast(message);
}

let toastTimer = null;

// One status line at the bottom; a newer toast replaces the shown one.
function toast(text) {
  const el = $('toast');
  if (!el) return;
  el.textContent = text == null ? '' : String(text);
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, 5000);
}

// A toast that stays until the next one replaces it: the note of a long
// operation, shown while it runs.
function holdToast(text) {
  toast(text);
  clearTimeout(toastTimer);
}

// A minor failure: the caption of `key`, then the error's text.
function warn(key, error) {
  const text = errorText(error);
  toast(text ? t(key) + '：' + trServer(text) : t(key));
}

// Copies with a hidden text box and the document's copy command: the way
// that works when neither clipboard interface does.
function copyByTextBox(text) {
  const box = document.createElement('textarea');
  box.value = text;
  box.readOnly = true;
  box.setAttribute('aria-hidden', 'true');
  box.style.position = 'fixed';
  box.style.left = '-9999px';
  box.style.top = '0';
  document.body.appendChild(box);
  let copied = false;
  try {
    box.select();
    copied = document.execCommand('copy');
  } catch (e) {
    copied = false;
  } finally {
    box.remove();
  }
  if (!copied) throw new Error(t('copyFail'));
}

// Writes text to the clipboard: the shell's writer, else the web view's,
// each falling back to the hidden text box.
async function copyText(text) {
  const value = text == null ? '' : String(text);
  if (hasBridge() && desk.clipboard && typeof desk.clipboard.writeText === 'function') {
    try { await desk.clipboard.writeText(value); } catch (e) { copyByTextBox(value); }
    return;
  }
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    try { await navigator.clipboard.writeText(value); } catch (e) { copyByTextBox(value); }
    return;
  }
  copyByTextBox(value);
}

// The button reads "copied" for a moment, then `restore` (else its text).
function flashCopied(button, restore) {
  if (!button) return;
  const before = button.textContent;
  button.textContent = t('copied');
  setTimeout(() => {
    if (button.isConnected) button.textContent = restore != null ? restore : before;
  }, 1200);
}

// Sends the chat text that waited for a login, once, for the same site.
function resendAfterLogin() {
  const pending = loginResend;
  loginResend = null;
  if (!pending || !pending.text || btnSending) return;
  if ((pending.origin || '') !== (state.origin || '')) return;
  $('chatInput').value = pending.text;
  $('sendBtn').click();
}

function looksLikeRawId(text) {
  return /^[0-9a-f]{24,}$/i.test(String(text == null ? '' : text).replace(/-/g, ''));
}

function identityAccountLabel(view) {
  const v = view || {};
  const phone = String(v.identityPhone || '').trim();
  if (phone) return phone;
  for (const value of [v.identityName, v.username]) {
    const s = String(value || '');
    if (s !== '' && !looksLikeRawId(s)) return s;
  }
  return '';
}

function isExtToolAsk(asked) {
  return String(asked == null ? '' : asked).startsWith(EXT_TOOL_ASK_PREFIX);
}

function authAskText(asked) {
  const text = String(asked == null ? '' : asked);
  if (isExtToolAsk(text)) return t('extToolAsk', { what: text.slice(EXT_TOOL_ASK_PREFIX.length) });
  return t('deleteToolAsk', { what: text });
}

// ---- pull-sync progress ----

let syncTimer = null;
let syncReading = false;
let syncWarned = false;
let lastSyncJson = '';

// Polls the sync's progress every 400 ms until a report ends it.
function watchSync() {
  if (syncTimer !== null) return;
  syncTimer = setInterval(async () => {
    if (!state.loggedIn || syncReading) return;
    syncReading = true;
    try {
      const report = await app().SyncProgress();
      syncWarned = false;
      onSync(report);
    } catch (e) {
      if (!syncWarned) warn('syncWatchFail', e);
      syncWarned = true;
    } finally {
      syncReading = false;
    }
  }, 400);
}

function stopWatchSync() {
  clearInterval(syncTimer);
  syncTimer = null;
}

function onSync(report) {
  if (!report || !Array.isArray(report.steps) || report.steps.length === 0) return;
  const text = JSON.stringify(report);
  if (text === lastSyncJson) return;
  lastSyncJson = text;
  paintLoad(report);
  if (report.done || report.failed || report.cancelled) {
    stopWatchSync();
    loadTree();
  }
}

function paintLoad(report) {
  const cover = $('syncCover');
  if (!cover) return;
  cover.hidden = !(report.title && !report.done && !report.failed && !report.cancelled);
  $('syncTitle').textContent = report.title ? tr(report.title) : t('loadingSite');
  const current = Number(report.current) || 0;
  const total = Number(report.total) || 0;
  const label = report.label ? String(report.label) : '';
  $('syncLabel').textContent = total !== 0 ? current + '/' + total + (label ? '  ' + label : '') : label;
  const percent = total !== 0 ? Math.min(100, Math.round((current * 100) / total)) : 8;
  $('syncBarFill').style.width = percent + '%';
}

// ---- the delete question ----

function openDeleteDialog(asked) {
  $('deleteText').textContent = authAskText(asked);
  $('deleteAlways').hidden = isExtToolAsk(asked);
  $('deleteDialog').hidden = false;
}

// ---- events of the program ----

function onAuthBack() {
  app().GetState().then((view) => {
    if (view && (view.identityLoggedIn || view.loggedIn)) gateDismissed = false;
    paint(view);
  }, fail);
}

function onToastEvent(payload) {
  if (!payload || !payload.key) return;
  toast(t(payload.key, payload));
}

function onDeleteAsk(asked) {
  if (isExtToolAsk(asked)) {
    app().AnswerDelete('confirm').catch(fail);
    return;
  }
  if (askDeleteInChat(asked)) return;
  openDeleteDialog(asked);
}

function onDeleteClose() {
  $('deleteDialog').hidden = true;
  finishAuthBoxes();
}

async function onUpdateAvailable(info) {
  if (!info || !info.latestVersion) return;
  const ok = await askBox(t('updateAvailable', { latest: info.latestVersion, current: info.currentVersion || '' }), '', false);
  if (!ok) return;
  holdToast(t('updateDownloading'));
  try { await app().ApplyUpdate(info.latestVersion); } catch (e) { fail(e); }
}

if (hasBridge() && typeof desk.on === 'function') {
  desk.on('auth-back', onAuthBack);
  desk.on('toast', onToastEvent);
  desk.on('sync', onSync);
  desk.on('resources', () => {
    loadTree();
    reloadOpenFile();
  });
  // The chat panel's script loads later: its functions are looked up when
  // an event comes.
  desk.on('chat-tool', (note) => { if (liveReply && !userHalted) showToolNote(note); });
  desk.on('chat-delta', (piece) => onChatDelta(piece));
  desk.on('delete-ask', onDeleteAsk);
  desk.on('delete-close', onDeleteClose);
  desk.on('update-available', onUpdateAvailable);
}

// The window-button row keeps clear of the top bar, whose width changes
// with the language and the version menu: the bar's width is handed to the
// style sheet, which starts the row right of it.
function trackTopBar() {
  const bar = $('topBar');
  const note = () => document.documentElement.style.setProperty('--top-bar-w', Math.ceil(bar.getBoundingClientRect().width) + 'px');
  note();
  if (typeof ResizeObserver === 'function') new ResizeObserver(note).observe(bar);
}
trackTopBar();

// The page starts from the last script, once every function is defined.
$('syncCancel').addEventListener('click', () => { app().CancelSync().catch(fail); });
