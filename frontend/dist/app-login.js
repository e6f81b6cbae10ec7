// The sign-in dialog that stands before the workspace until a site login
// exists: the identity sign-in, the operator's site list with one card per
// site (and its members pane), the sign-in to one site with the site's own
// account (password and slide captcha, or the site's SSO), the field tips,
// and the top bar's site menu. Names, domains, labels and member ids come
// from servers: they reach the page as text nodes only.
'use strict';

// "identity", "sites" or "siteLogin".
let gateMode = 'identity';
// The automatic entry into the last site runs once per page load at most:
// every operator action on the gate or the site menu and every entry
// attempt turn it off for good.
let skipQuibAutoConnect = false;

// The last site list and when it was fetched; a repaint does not fetch a
// non-empty list again within the cool-down.
let quibSitesCache = [];
let quibSitesAt = 0;
const QUIB_SITES_PAINT_COOLDOWN_MS = 15000;

// Site cards carry only their entry button while this is off.
let QUIB_SITE_CARD_MANAGE_ENABLED = false;

let membersSite = '';        // uuid of the site whose members pane is open
let siteSso = null;          // the site's SSO status, or none
let siteLoginView = 'sso';   // "sso" or "super_admin"
let ssoBusy = false;
let passwordBusy = false;
let entering = false;
let sitesFetch = null;       // the one ListQuibSites call in flight
let sitesRefresh = null;     // the one list refresh in flight
let gridDrawnFrom = null;    // the list the cards were last drawn from
let gridLang = '';           // and in which language

// ---- small helpers ----

// The bare domain of a site or an origin: lower case, without scheme,
// path, query, fragment or port.
function quibSiteDomain(text) {
  let d = String(text == null ? '' : text).trim().toLowerCase();
  d = d.replace(/^https?:\/\//, '');
  d = d.split(/[/?#]/)[0];
  if (d.startsWith('[')) {
    const end = d.indexOf(']');
    return end >= 0 ? d.slice(0, end + 1) : d;
  }
  return d.replace(/:\d*$/, '');
}

function siteRoleLabel(site) {
  if (site.my_role === 'owner') return 'Owner';
  if (site.my_role === 'member') return 'Member';
  return site.ops_only ? t('roleOps') : t('roleLocal');
}

function siteManageable(site) { return site.my_role === 'owner'; }
function siteRemovable(site) { return siteManageable(site) || !!site.ops_only; }

// Remembered logins that hold a token, as the view lists them.
function viewAccounts() {
  return Array.isArray(state.accounts) ? state.accounts : [];
}

// Index (among the logins with a token) of one for the same bare domain.
function accountIndexFor(domain) {
  const bare = quibSiteDomain(domain);
  if (bare === '') return -1;
  return viewAccounts().findIndex((a) => a && quibSiteDomain(a.origin) === bare);
}

// Only images the page was given as data URLs are shown.
function setDataImage(img, src) {
  const value = String(src == null ? '' : src);
  if (/^data:image\//i.test(value)) img.src = value;
  else img.removeAttribute('src');
}

// A button that shows an operation in progress, reading `caption` while it
// runs when one is given.
function setBusy(button, busy, caption) {
  if (!button) return;
  if (busy && caption) {
    button.dataset.idle = button.getAttribute('data-i18n') || '';
    button.setAttribute('data-i18n', caption);
    button.textContent = t(caption);
  } else if (!busy && button.dataset.idle !== undefined) {
    const idle = button.dataset.idle;
    delete button.dataset.idle;
    button.setAttribute('data-i18n', idle);
    button.textContent = t(idle);
  }
  button.disabled = busy;
  button.classList.toggle('busy', busy);
  button.setAttribute('aria-busy', busy ? 'true' : 'false');
}

// A hint line: a caption or text, in the plain, waiting or error style;
// an empty text hides it.
function setLine(line, text, style) {
  if (!line) return;
  line.textContent = text == null ? '' : String(text);
  line.classList.toggle('err', style === 'err');
  line.classList.toggle('waiting', style === 'waiting');
  if (line.id !== 'identityStatus') line.hidden = line.textContent === '';
}

function gateShown() {
  const gate = $('gate');
  return !!gate && !gate.hidden;
}

// ---- repaint from a view ----

// The entry rules for a view without a site login (`paint` calls this).
function gateRepaint() {
  paintGateAccount();
  if (gateMode === 'siteLogin') {
    gateDismissed = false;
    if (state.origin) $('domainInput').value = state.origin;
    showGatePanes();
    show('gate');
    return;
  }
  if (gateDismissed) {
    show('work');
    return;
  }
  if (!state.identityLoggedIn) {
    gateMode = 'identity';
    showGatePanes();
    show('gate');
    return;
  }
  gateMode = 'sites';
  showGatePanes();
  show('gate');
  const fresh = quibSitesCache.length > 0 && Date.now() - quibSitesAt < QUIB_SITES_PAINT_COOLDOWN_MS;
  if (!fresh) refreshQuibSites();
  // The site menu may have fetched the list without drawing the cards, or
  // the language may have changed since they were drawn.
  else if (gridDrawnFrom !== quibSitesCache || gridLang !== lang) paintSiteCards();
}

// The account line of the site list and the identity buttons.
function paintGateAccount() {
  const label = identityAccountLabel(state);
  const account = $('accountLabel');
  if (label) account.removeAttribute('data-i18n');
  else account.setAttribute('data-i18n', 'cloudAccountOff');
  account.textContent = label || t('cloudAccountOff');
  $('sitesLogoutBtn').hidden = !state.identityLoggedIn;
  $('sitesLoginBtn').hidden = !!state.identityLoggedIn;
  $('identityBackBtn').hidden = !state.identityLoggedIn;
}

// One pane at a time; the art column beside identity and site sign-in.
function showGatePanes() {
  $('paneIdentity').hidden = gateMode !== 'identity';
  $('paneSiteLogin').hidden = gateMode !== 'siteLogin';
  $('paneSites').hidden = gateMode !== 'sites' || membersSite !== '';
  $('paneMembers').hidden = gateMode !== 'sites' || membersSite === '';
  $('gateArt').hidden = gateMode === 'sites';
}

function setGateMode(mode) {
  gateMode = mode;
  showGatePanes();
}

// Opens the sign-in dialog again after it was dismissed.
function openGate() {
  gateDismissed = false;
  showGatePanes();
  show('gate');
}

// The gate's close button: the workspace stays, without a site.
function closeLogin() {
  if (!gateShown()) return;
  hideTip();
  gateDismissed = true;
  show('work');
}

// ---- error lines ----

// The line of the pane in view that takes an error, or none.
function gateErrorLine() {
  if (gateShown()) {
    if (gateMode === 'sites') return membersSite !== '' ? $('membersHint') : $('sitesHint');
    if (gateMode === 'identity') return $('identityStatus');
    return $('siteLoginHint');
  }
  const pane = $('paneSiteLogin');
  if (!state.loggedIn && pane && !pane.hidden && pane.offsetParent !== null) return $('siteLoginHint');
  return null;
}

// Writes a failure to the gate (`fail` calls this); false when no line of
// the gate takes it.
function gateError(message) {
  const line = gateErrorLine();
  if (!line) return false;
  setLine(line, message, 'err');
  return true;
}

// ---- field tips ----

function hideTip() {
  $('fieldTip').hidden = true;
}

// The first empty field (after trimming) gets a bubble with its caption and
// the focus; typing in it removes the bubble.
function requireFields(fields) {
  for (const [field, key] of fields) {
    if (String(field.value).trim() !== '') continue;
    const tip = $('fieldTip');
    tip.textContent = t(key);
    tip.hidden = false;
    const r = field.getBoundingClientRect();
    const h = tip.getBoundingClientRect().height;
    let top = r.top - h - 10;
    if (top < 8) top = r.bottom + 10;
    tip.style.top = Math.round(top) + 'px';
    tip.style.left = Math.round(Math.max(8, r.left)) + 'px';
    field.focus();
    field.addEventListener('input', hideTip, { once: true });
    return false;
  }
  return true;
}

// ---- art column ----

let artIndex = 0;
let artHover = false;

function showArt(index) {
  const slides = document.querySelectorAll('#gateArt .art-slide');
  artIndex = ((index % slides.length) + slides.length) % slides.length;
  slides.forEach((s, i) => { s.hidden = i !== artIndex; });
  document.querySelectorAll('#gateArt .art-dot').forEach((d, i) => d.classList.toggle('active', i === artIndex));
}

// ---- identity ----

async function identityLogin() {
  // Already signed in: the repaint shows the list (fetched again only
  // when the last one is old).
  if (state.identityLoggedIn) {
    setGateMode('sites');
    paint();
    return;
  }
  const status = $('identityStatus');
  setLine(status, t('identityOpening'), 'waiting');
  try {
    const view = await app().BeginIdentityLogin();
    status.classList.remove('waiting');
    setLine(status, '', '');
    gateDismissed = false;
    paint(view);
    if (view && view.identityFresh && view.identityLoggedIn) {
      const label = identityAccountLabel(view);
      $('sitesNote').textContent = t('identityLoginOk') + (label ? ' · ' + label : '');
    }
  } catch (e) {
    const text = errorText(e);
    // A newer press took over: its browser is the one that counts.
    if (text.includes('登录已取消')) return;
    status.classList.remove('waiting');
    setLine(status, text.trim() === '' ? t('requestFail') : trServer(text), 'err');
  }
}

// Its error goes to the identity line, and to the line in view as well
// while that is another pane's, so that it is seen.
async function identityLogout() {
  try {
    paint(await app().LogoutIdentity());
  } catch (e) {
    const text = errorText(e);
    const message = text.trim() === '' ? t('requestFail') : trServer(text);
    setLine($('identityStatus'), message, 'err');
    if (gateMode !== 'identity') gateError(message);
  }
}

// ---- site list ----

// The one ListQuibSites call in flight, shared by every caller.
function fetchQuibSites() {
  if (!sitesFetch) {
    sitesFetch = Promise.resolve(app().ListQuibSites()).then((list) => {
      quibSitesCache = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object') : [];
      quibSitesAt = Date.now();
      return quibSitesCache;
    }).finally(() => { sitesFetch = null; });
  }
  return sitesFetch;
}

// Fetches the list and redraws the grid; a call while one runs waits for it.
function refreshQuibSites() {
  if (!sitesRefresh) sitesRefresh = runRefresh().finally(() => { sitesRefresh = null; });
  return sitesRefresh;
}

async function runRefresh() {
  const grid = $('siteGrid');
  const button = $('refreshSitesBtn');
  if (quibSitesCache.length === 0) grid.replaceChildren(el('p', 'site-empty', t('loadingSites')));
  button.classList.add('spin');
  button.disabled = true;
  let list;
  try {
    list = await fetchQuibSites();
  } catch (e) {
    quibSitesCache = [];
    $('sitesCount').textContent = '0';
    if (!state.identityLoggedIn) {
      setGateMode('identity');
    } else {
      grid.replaceChildren(el('p', 'site-empty', t('loadingSitesFail')));
      setGateMode('sites');
    }
    fail(e);
    return;
  } finally {
    button.classList.remove('spin');
    button.disabled = false;
  }
  $('sitesCount').textContent = String(list.length);
  if (list.length === 0) {
    if (gateMode === 'siteLogin') return;
    setGateMode('sites');
    setLine($('sitesHint'), '', '');
    paintEmptyList();
    return;
  }
  setLine($('sitesHint'), '', '');
  paintSiteCards();
  await tryConnectLastSite();
}

// The operations centre's address is a setting of the deployment.
function opsCenterURL() {
  const meta = document.querySelector('meta[name="ops-center-url"]');
  const url = meta ? String(meta.getAttribute('content') || '').trim() : '';
  return /^https?:\/\//i.test(url) ? url : '';
}

function openInBrowser(url) {
  if (hasBridge() && typeof desk.openURL === 'function') {
    Promise.resolve(desk.openURL(url)).catch(fail);
  }
}

function paintEmptyList() {
  const p = el('p', 'site-empty', t('noCenterSitesHintPrefix'));
  const url = opsCenterURL();
  if (url) {
    const link = el('a', 'ops-link', url);
    link.href = url;
    link.addEventListener('click', (e) => { e.preventDefault(); openInBrowser(url); });
    p.appendChild(link);
  }
  $('siteGrid').replaceChildren(p);
}

function paintSiteCards() {
  const grid = $('siteGrid');
  gridDrawnFrom = quibSitesCache;
  gridLang = lang;
  $('sitesCount').textContent = String(quibSitesCache.length);
  const counts = new Map();
  for (const s of quibSitesCache) {
    const d = quibSiteDomain(s.domain);
    counts.set(d, (counts.get(d) || 0) + 1);
  }
  grid.replaceChildren(...quibSitesCache.map((s) => siteCard(s, counts.get(quibSiteDomain(s.domain)) > 1)));
}

function siteCard(site, sharedDomain) {
  const card = el('div', 'site-card');
  const uuid = String(site.uuid || '');
  card.dataset.uuid = uuid;
  const head = el('div', 'site-card-head');
  const name = String(site.display_name || '').trim();
  const domain = String(site.domain || '');
  head.appendChild(el('span', 'site-name', name || domain));
  if (name && name !== domain) head.appendChild(el('span', 'site-domain', domain));
  const label = String(site.label || '').trim();
  if (label) head.appendChild(el('span', 'tag', label));
  head.appendChild(el('span', 'tag role', siteRoleLabel(site)));
  if (sharedDomain) {
    const tag = el('span', 'tag uuid', '#' + (uuid.length > 8 ? uuid.slice(-6) : uuid));
    tag.title = uuid;
    head.appendChild(tag);
  }
  if (site.local_only) head.appendChild(el('span', 'tag', t('localOnly')));
  card.appendChild(head);

  const status = el('div', 'site-status');
  if (site.initialized) {
    status.appendChild(el('span', 'pill ok', t('statusReady')));
    status.appendChild(el('span', 'site-notice', t('guideNoticeReady')));
  } else {
    status.appendChild(el('span', 'pill warn', t('statusUninit')));
    status.appendChild(el('span', 'site-notice', t('guideNoticeInstallPaused')));
  }
  card.appendChild(status);

  if (site.initialized) {
    const enter = onButton('primary site-enter', t('enterSite'), () => enterSiteOps(uuid, enter));
    enter.setAttribute('data-i18n', 'enterSite');
    const actions = el('div', 'site-actions');
    actions.appendChild(enter);
    card.appendChild(actions);
  }
  if (QUIB_SITE_CARD_MANAGE_ENABLED) card.appendChild(siteManageRow(site, card));
  return card;
}

// A button that runs `onClick` when pressed.
function onButton(className, label, onClick) {
  const b = button(className, label);
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

// An inline row under a card: its own fields or question, then cancel and
// ok; ok runs `action` and refreshes the list, a failure re-enables it.
function inlineConfirm(card, children, action) {
  const row = el('div', 'inline-row');
  const ok = onButton('primary', t('ok'), async () => {
    ok.disabled = true;
    skipQuibAutoConnect = true;
    try {
      await action();
      await refreshQuibSites();
    } catch (e) {
      ok.disabled = false;
      fail(e);
    }
  });
  row.append(...children, onButton('', t('cancel'), () => row.remove()), ok);
  card.appendChild(row);
}

// Edit, members and delete of a card (only with the page switch on).
function siteManageRow(site, card) {
  const row = el('div', 'site-manage');
  const uuid = String(site.uuid || '');
  if (siteManageable(site)) {
    row.appendChild(onButton('', t('editSite'), () => {
      const nameInput = el('input');
      nameInput.value = String(site.display_name || '');
      nameInput.placeholder = t('editDisplayName');
      const labelInput = el('input');
      labelInput.value = String(site.label || '');
      labelInput.placeholder = t('editLabel');
      inlineConfirm(card, [nameInput, labelInput],
        () => app().UpdateQuibSite(uuid, nameInput.value.trim(), labelInput.value.trim()));
    }));
    if (state.identityLoggedIn && site.my_role === 'owner') {
      row.appendChild(onButton('', t('members'), () => openMembers(site)));
    }
  }
  if (siteRemovable(site)) {
    row.appendChild(onButton('', t('delSite'), () => {
      const question = el('span', '', t('delSiteAsk', { domain: String(site.domain || '') }));
      inlineConfirm(card, [question], () => app().DeleteQuibSite(uuid));
    }));
  }
  return row;
}

// The card button of a site, the entry's busy indicator.
function cardButton(uuid) {
  for (const b of document.querySelectorAll('#siteGrid .site-card .site-enter')) {
    if (b.closest('.site-card').dataset.uuid === uuid) return b;
  }
  return null;
}

// ---- automatic entry ----

async function tryConnectLastSite() {
  if (skipQuibAutoConnect || state.loggedIn) return;
  const list = quibSitesCache;
  const lastUUID = String(state.lastSiteUUID || '');
  const lastDomain = quibSiteDomain(state.lastSiteDomain || state.origin || '');
  let target = lastUUID ? list.find((s) => s.uuid === lastUUID) : undefined;
  if (!target && lastDomain) target = list.find((s) => quibSiteDomain(s.domain) === lastDomain);
  if (!target && list.length === 1) target = list[0];
  if (!target) return;
  if (!target.initialized) {
    skipQuibAutoConnect = true;
    setLine($('sitesHint'), t('guideNoticeInstallPaused'), '');
    return;
  }
  if (!target.ops_only && state.identityLoggedIn) {
    await enterSiteOps(target.uuid, cardButton(target.uuid));
    return;
  }
  const index = accountIndexFor(target.domain);
  if (index >= 0) {
    skipQuibAutoConnect = true;
    try {
      paint(await app().SwitchAccount(index));
      return;
    } catch (e) {
      // fall through to an entry
    }
  }
  await enterSiteOps(target.uuid, cardButton(target.uuid));
}

// ---- entering a site ----

async function enterSiteOps(key, trigger) {
  if (entering) return;
  if (quibSitesCache.length === 0) {
    setGateMode('sites');
    fail(t('noSitesHint'));
    return;
  }
  const bare = quibSiteDomain(key);
  const site = quibSitesCache.find((s) => s.uuid === key) || quibSitesCache.find((s) => quibSiteDomain(s.domain) === bare);
  if (!site) {
    fail(t('siteNotInList'));
    return;
  }
  if (!site.initialized) {
    setGateMode('sites');
    fail(t('guideNoticeInstallPaused'));
    return;
  }
  entering = true;
  skipQuibAutoConnect = true;
  // The top bar's site button keeps its text: it names the site.
  setBusy(trigger, true, trigger && trigger.id === 'siteBtn' ? '' : 'enteringSite');
  try {
    let view = null;
    try {
      view = await app().SelectQuibSite(site.uuid);
      paint(view);
    } catch (e) {
      await fail(e);
    }
    if (view && view.loggedIn) return;
    openSiteLogin(site);
  } finally {
    entering = false;
    setBusy(trigger, false);
  }
}

// The site sign-in pane for a site whose entry needs a direct login.
function openSiteLogin(site) {
  gateDismissed = false;
  setGateMode('siteLogin');
  show('gate');
  $('domainInput').value = state.origin || 'https://' + String(site.domain || '');
  fillDomainPicker();
  setLine($('siteLoginHint'), t(site.ops_only ? 'needSiteOpsLogin' : 'needSiteSessionFallback'), '');
  refreshSiteSsoStatus();
  loadSiteLogo();
}

async function loadSiteLogo() {
  const img = $('siteLoginLogo');
  try {
    const url = await app().SiteLogo();
    setDataImage(img, url);
    img.hidden = !img.getAttribute('src');
  } catch (e) {
    img.hidden = true;
  }
}

// ---- site sign-in pane ----

function siteLoginBack() {
  hideTip();
  if (!state.identityLoggedIn) {
    setGateMode('identity');
    return;
  }
  skipQuibAutoConnect = true;
  setGateMode('sites');
  refreshQuibSites();
}

// The distinct origins of the remembered logins, then "new domain".
function fillDomainPicker() {
  const picker = $('domainPicker');
  const origins = [];
  for (const a of viewAccounts()) {
    const o = String((a && a.origin) || '');
    if (o && !origins.includes(o)) origins.push(o);
  }
  const options = origins.map((o) => {
    const opt = el('option', '', o);
    opt.value = o;
    return opt;
  });
  const fresh = el('option', '', t('newDomain'));
  fresh.value = '';
  fresh.setAttribute('data-i18n', 'newDomain');
  picker.replaceChildren(...options, fresh);
  picker.value = origins.includes(state.origin) ? state.origin : (origins[0] || '');
  const field = $('domainInput');
  if (picker.value && field.value.trim() === '') field.value = picker.value;
}

async function refreshSiteSsoStatus() {
  siteLoginView = 'sso';
  try {
    siteSso = await app().SiteSSOStatus();
  } catch (e) {
    siteSso = { enabled: false, local_login_enabled: true };
  }
  applySiteLoginUI();
}

function ssoOn() {
  return !!(siteSso && siteSso.enabled);
}

function applySiteLoginUI() {
  const sso = ssoOn();
  const ssoView = sso && siteLoginView === 'sso';
  $('ssoBox').hidden = !ssoView;
  $('passwordForm').hidden = ssoView;
  const issuer = $('ssoIssuer');
  issuer.textContent = sso && siteSso.issuer ? String(siteSso.issuer) : '';
  issuer.hidden = issuer.textContent === '';
  $('superAdminHint').hidden = !sso;
  $('backSiteSso').hidden = !sso;
  if (sso && !ssoView && $('accountInput').value === '') $('accountInput').value = 'admin';
}

// Connects the typed domain unless it is the site already waiting for a
// login; false when the sign-in cannot go on.
async function ensureSiteOriginConnected() {
  const field = $('domainInput');
  if (!requireFields([[field, 'tipDomain']])) return false;
  const typed = field.value.trim();
  if (state.origin && quibSiteDomain(state.origin) === quibSiteDomain(typed) && state.needLogin) return true;
  const hint = $('siteLoginHint');
  setLine(hint, t('checking'), 'waiting');
  try {
    paint(await app().ConnectSiteOrigin(typed));
  } catch (e) {
    await fail(e);
    return false;
  }
  setLine(hint, '', '');
  await refreshSiteSsoStatus();
  return true;
}

async function submitSiteLogin() {
  if (!requireFields([[$('domainInput'), 'tipDomain']])) return;
  if (ssoOn() && siteLoginView === 'sso') {
    beginSiteSsoLogin();
    return;
  }
  const fields = [[$('accountInput'), 'tipAccount'], [$('passwordInput'), 'tipPassword']];
  if (!requireFields(fields)) return;
  if (!(await ensureSiteOriginConnected())) return;
  setLine($('siteLoginHint'), '', '');
  if (!requireFields(fields)) return;
  setLine($('captchaHint'), '', '');
  $('captchaDialog').hidden = false;
  loadCaptcha();
}

function captchaOpen() {
  return !$('captchaDialog').hidden;
}

function closeCaptcha() {
  const dialog = $('captchaDialog');
  if (dialog) dialog.hidden = true;
  captcha = null;
}

// Fetches a captcha and places its two images; the slider's range follows
// the width of the loaded picture.
async function loadCaptcha() {
  const slider = $('captchaSlider');
  const master = $('captchaMaster');
  const tile = $('captchaTile');
  slider.max = '240';
  slider.value = '0';
  tile.style.left = '0px';
  let slide;
  try {
    slide = await app().LoadCaptcha();
  } catch (e) {
    if (captchaOpen()) {
      const text = errorText(e);
      setLine($('captchaHint'), text.trim() === '' ? t('requestFail') : trServer(text), 'err');
    } else {
      fail(e);
    }
    return;
  }
  captcha = slide && typeof slide === 'object' ? slide : null;
  if (!captcha) return;
  tile.style.top = (Number(captcha.thumb_y) || 0) + 'px';
  tile.style.left = '0px';
  slider.value = '0';
  const thumbWidth = Number(captcha.thumb_width) || 0;
  const fit = () => {
    const width = master.naturalWidth || 300;
    slider.max = String(Math.max(0, width - thumbWidth));
  };
  master.onload = fit;
  master.onerror = fit;
  setDataImage(master, captcha.master_image_base64);
  setDataImage(tile, captcha.tile_image_base64);
  if (!master.getAttribute('src')) fit();
}

function onCaptchaMove() {
  $('captchaTile').style.left = Number($('captchaSlider').value) + 'px';
}

function onCaptchaRelease() {
  const x = Math.round(Number($('captchaSlider').value));
  if (!(x > 0)) return;
  submitPasswordLogin(x);
}

async function submitPasswordLogin(x) {
  if (passwordBusy || !captcha) return;
  passwordBusy = true;
  const slide = captcha;
  const hint = $('captchaHint');
  setLine(hint, t('loggingIn'), 'waiting');
  $('captchaSlider').disabled = true;
  try {
    const view = await app().PasswordLogin($('accountInput').value.trim(), $('passwordInput').value,
      String(slide.captcha_id || ''), x, Number(slide.thumb_y) || 0);
    paint(view);
    closeCaptcha();
    if (view && view.loggedIn) afterSiteLogin();
  } catch (e) {
    captcha = null;
    const text = errorText(e);
    if (text.includes('验证码')) {
      setLine(hint, trServer(text), 'err');
      loadCaptcha();
    } else {
      closeCaptcha();
      fail(e);
    }
  } finally {
    passwordBusy = false;
    $('captchaSlider').disabled = false;
  }
}

// After a site sign-in: once the chat history is back, the message that a
// lost login interrupted goes out again.
async function afterSiteLogin() {
  try { await chatRestoring; } catch (e) { /* the history reports its own failure */ }
  resendAfterLogin();
}

async function beginSiteSsoLogin() {
  if (ssoBusy) return;
  if (!requireFields([[$('domainInput'), 'tipDomain']])) return;
  ssoBusy = true;
  const button = $('siteSsoBtn');
  setBusy(button, true);
  const hint = $('siteLoginHint');
  try {
    setLine(hint, t('siteSsoOpening'), 'waiting');
    if (!(await ensureSiteOriginConnected())) return;
    setLine(hint, t('siteSsoOpening'), 'waiting');
    let view;
    try {
      view = await app().BeginSiteSSOLogin();
    } catch (e) {
      if (errorText(e).includes('登录已取消')) setLine(hint, t('siteSsoOpening'), 'waiting');
      else fail(e);
      return;
    }
    gateDismissed = false;
    paint(view);
    if (view && view.loggedIn) {
      const who = String(view.username || '');
      toast(t('siteLoginOk') + (who ? ' · ' + who : ''));
      afterSiteLogin();
    }
  } finally {
    ssoBusy = false;
    setBusy(button, false);
  }
}

// ---- members pane ----

function openMembers(site) {
  if (!state.identityLoggedIn) {
    fail(t('needIdentityCloud'));
    setGateMode('identity');
    return;
  }
  membersSite = String(site.uuid || '');
  $('membersTitle').textContent = t('membersOf', { domain: String(site.domain || '') || membersSite });
  setLine($('membersHint'), '', '');
  showGatePanes();
  loadMembers();
}

function closeMembers() {
  membersSite = '';
  showGatePanes();
}

async function loadMembers() {
  const list = $('memberList');
  const uuid = membersSite;
  list.replaceChildren(el('p', 'site-empty', '...'));
  let members;
  try {
    const got = await app().ListQuibMembers(uuid);
    members = Array.isArray(got) ? got.filter((m) => m && typeof m === 'object') : [];
  } catch (e) {
    list.replaceChildren();
    fail(e);
    return;
  }
  let profiles = [];
  try {
    const got = await app().QuibIdentityProfiles(members.map((m) => String(m.sub || '')));
    if (Array.isArray(got)) profiles = got.filter((p) => p && typeof p === 'object');
  } catch (e) {
    profiles = [];
  }
  list.replaceChildren(...members.map((m) => memberRow(uuid, m, profiles.find((p) => p.sub === m.sub) || {})));
}

function memberRow(uuid, member, profile) {
  const subject = String(member.sub || '');
  const name = String(profile.name || profile.email || profile.phone || subject);
  const row = el('div', 'member-row');
  row.appendChild(el('span', 'avatar', name ? Array.from(name)[0].toUpperCase() : '?'));
  const who = el('div', 'member-who');
  who.appendChild(el('div', 'member-name', name));
  who.appendChild(el('div', 'member-sub', subject));
  row.appendChild(who);
  row.appendChild(el('span', 'tag role', member.role === 'owner' ? 'Owner' : 'Member'));
  if (member.role === 'member') {
    const transfer = onButton('', t('transferOwner'), () => {
      $('transferInput').value = subject;
      $('transferInput').focus();
    });
    const remove = onButton('', t('removeMember'), async () => {
      remove.disabled = true;
      try {
        await app().RemoveQuibMember(uuid, subject);
        await loadMembers();
      } catch (e) {
        remove.disabled = false;
        fail(e);
      }
    });
    row.append(transfer, remove);
  }
  return row;
}

async function inviteMember() {
  const subject = $('inviteInput').value.trim();
  if (!subject || !membersSite) return;
  try {
    await app().InviteQuibMember(membersSite, subject);
    $('inviteInput').value = '';
    await loadMembers();
  } catch (e) {
    fail(e);
  }
}

async function transferOwner() {
  const subject = $('transferInput').value.trim();
  if (!subject || !membersSite) return;
  if (!(await askBox(t('transferAsk'), '', false))) return;
  try {
    await app().TransferQuibSite(membersSite, subject);
    $('transferInput').value = '';
    closeMembers();
    await refreshQuibSites();
  } catch (e) {
    fail(e);
  }
}

// ---- site menu of the top bar ----

function siteMenuOpen() {
  return !$('siteMenu').hidden;
}

function closeSiteMenu() {
  $('siteMenu').hidden = true;
}

// Fetches the list for the menu; a failure keeps the old list.
async function ensureQuibSitesForMenu() {
  try { await fetchQuibSites(); } catch (e) { /* the old list stays */ }
}

async function toggleSiteMenu() {
  if (siteMenuOpen()) {
    closeSiteMenu();
    return;
  }
  await ensureQuibSitesForMenu();
  paintAccounts();
  const menu = $('siteMenu');
  const r = $('siteBtn').getBoundingClientRect();
  menu.style.top = Math.round(r.bottom + 6) + 'px';
  menu.style.right = Math.round(Math.max(8, innerWidth - r.right)) + 'px';
  menu.hidden = false;
}

function menuRow(title, line, current, onClick, action) {
  const row = el('div', 'site-row' + (current ? ' current' : ''));
  const text = el('div', 'site-row-text');
  text.appendChild(el('div', 'site-row-title', title));
  text.appendChild(el('div', 'site-row-line', line));
  row.appendChild(el('span', 'site-row-check', current ? '✓' : ''));
  row.appendChild(text);
  row.addEventListener('click', onClick);
  action.addEventListener('click', (e) => e.stopPropagation());
  row.appendChild(action);
  return row;
}

function menuButton(key, onClick, disabled) {
  const b = onButton('site-row-btn', t(key), onClick);
  b.setAttribute('data-i18n', key);
  b.disabled = !!disabled;
  return b;
}

async function switchTo(index) {
  closeSiteMenu();
  skipQuibAutoConnect = true;
  try { paint(await app().SwitchAccount(index)); } catch (e) { fail(e); }
}

async function logoutSite(domain) {
  skipQuibAutoConnect = true;
  try { paint(await app().LogoutSite(domain)); } catch (e) { fail(e); }
}

// The rows of the site menu: the listed sites, else the remembered logins.
function paintAccounts() {
  const menu = $('siteMenu');
  if (!menu) return;
  const rows = [];
  const current = state.loggedIn ? quibSiteDomain(state.origin) : '';
  if (quibSitesCache.length > 0) {
    for (const site of quibSitesCache) {
      const bare = quibSiteDomain(site.domain);
      const index = accountIndexFor(bare);
      const signed = index >= 0;
      const status = !site.initialized ? t('statusUninit') : signed ? t('siteMenuLogged') : t('notLogged');
      const title = String(site.display_name || '').trim() || bare;
      const isCurrent = current !== '' && bare === current;
      const enter = () => {
        closeSiteMenu();
        skipQuibAutoConnect = true;
        enterSiteOps(site.uuid, $('siteBtn'));
      };
      const onClick = () => {
        if (isCurrent) { closeSiteMenu(); return; }
        if (!site.initialized) { closeSiteMenu(); fail(t('guideNoticeInstallPaused')); return; }
        if (signed) { switchTo(index); return; }
        enter();
      };
      let button;
      if (!site.initialized) button = menuButton('statusUninit', null, true);
      else if (signed) button = menuButton('siteMenuLogout', () => logoutSite(bare));
      else button = menuButton('siteMenuLogin', enter);
      rows.push(menuRow(title, [bare, siteRoleLabel(site), status].join(' · '), isCurrent, onClick, button));
    }
  } else if (viewAccounts().length > 0) {
    viewAccounts().forEach((account, index) => {
      const origin = String((account && account.origin) || '');
      const bare = quibSiteDomain(origin);
      const isCurrent = !!(account && account.current);
      const onClick = () => { if (isCurrent) closeSiteMenu(); else switchTo(index); };
      rows.push(menuRow(bare || t('unnamed'), origin.replace(/^[a-z][a-z0-9+.-]*:\/\//i, ''), isCurrent, onClick,
        menuButton('siteMenuLogout', () => logoutSite(bare))));
    });
  } else {
    rows.push(el('div', 'site-row-empty', t('noSitesInMenu')));
  }
  const foot = menuButton('manageSites', manageSites);
  foot.classList.add('site-menu-foot');
  menu.replaceChildren(...rows, foot);
}

// The menu's foot: opens the sign-in dialog at the site list.
function manageSites() {
  closeSiteMenu();
  skipQuibAutoConnect = true;
  gateDismissed = false;
  if (!state.identityLoggedIn) {
    setGateMode('identity');
    openGate();
    return;
  }
  setGateMode('sites');
  openGate();
  refreshQuibSites();
}

// ---- wiring ----

function bindGate() {
  $('gateClose').addEventListener('click', closeLogin);
  $('identityLoginBtn').addEventListener('click', identityLogin);
  $('sitesLoginBtn').addEventListener('click', () => { setGateMode('identity'); identityLogin(); });
  $('identityBackBtn').addEventListener('click', () => {
    skipQuibAutoConnect = true;
    setGateMode('sites');
    paint();
  });
  $('sitesLogoutBtn').addEventListener('click', identityLogout);
  $('refreshSitesBtn').addEventListener('click', () => {
    skipQuibAutoConnect = true;
    refreshQuibSites();
  });
  $('membersBack').addEventListener('click', closeMembers);
  $('inviteBtn').addEventListener('click', inviteMember);
  $('transferBtn').addEventListener('click', transferOwner);
  $('siteLoginBack').addEventListener('click', siteLoginBack);
  $('domainPicker').addEventListener('change', () => {
    const value = $('domainPicker').value;
    if (value) $('domainInput').value = value;
  });
  $('domainInput').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); submitSiteLogin(); }
  });
  $('passwordForm').addEventListener('submit', (e) => { e.preventDefault(); submitSiteLogin(); });
  $('siteSsoBtn').addEventListener('click', beginSiteSsoLogin);
  $('showSuperAdmin').addEventListener('click', (e) => {
    e.preventDefault();
    siteLoginView = 'super_admin';
    applySiteLoginUI();
  });
  $('backSiteSso').addEventListener('click', (e) => {
    e.preventDefault();
    siteLoginView = 'sso';
    applySiteLoginUI();
  });
  $('captchaSlider').addEventListener('input', onCaptchaMove);
  $('captchaSlider').addEventListener('change', onCaptchaRelease);
  $('captchaClose').addEventListener('click', closeCaptcha);
  $('siteBtn').addEventListener('click', (e) => { e.stopPropagation(); toggleSiteMenu(); });
  // Where the window is too narrow for the address, the logo still opens the menu.
  $('siteLogo').addEventListener('click', (e) => { e.stopPropagation(); toggleSiteMenu(); });
  document.addEventListener('click', (e) => {
    if (siteMenuOpen() && !$('siteSwitch').contains(e.target)) closeSiteMenu();
  });
  const art = $('gateArt');
  art.addEventListener('mouseenter', () => { artHover = true; });
  art.addEventListener('mouseleave', () => { artHover = false; });
  for (const dot of art.querySelectorAll('.art-dot')) {
    dot.addEventListener('click', () => showArt(Number(dot.dataset.slide)));
  }
  setInterval(() => { if (!artHover && !art.hidden) showArt(artIndex + 1); }, 4000);
}

bindGate();
