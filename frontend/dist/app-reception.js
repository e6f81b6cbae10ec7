// The reception console: the visitor list of the right island (search,
// filters, week groups, paging, the entry menu), the open conversation in the
// middle stage (header, hosting controls, intent, thread, reply composer),
// the visit trail and the unread badge of the tab. Visitors write names,
// notes and messages, the model writes intents: all of it reaches the page
// as text nodes, and message markup (sections, Markdown) only after
// DOMPurify.
'use strict';

const RX_PAGE = 20;
const RX_SEARCH_DELAY = 180;
const RX_FILTERS = ['online', 'unread', 'chat', 'star', 'invalid'];
const RX_HOSTS = ['ai', 'staff', 'quib'];
const RX_INTENT_WORDS = ['购买意向', '业务咨询', '咨询', '投诉', '售后', '闲逛', '技术支持'];
const RX_SECTION_PREFIX = '__quarn_section__:';
const RX_IMAGE_TAIL = /\.(png|jpe?g|gif|webp|bmp|svg)(\?\S*)?$/i;
const RX_WEEKS = [['this', 'rxWeekThis'], ['last', 'rxWeekLast'], ['older', 'rxWeekOlder']];
const RX_TRAIL_ACTIONS = {
  PAGE_VIEW: ['rxBrowse', '📄', 'page'],
  SECTION_CLICK: ['rxInteract', '🖱️', 'click'],
  SECTION_HOVER: ['rxDwell', '👁️', 'hover'],
  QUOTATION_CLICK: ['rxQuote', '💰', 'quotation'],
  QUOTATION_HOVER: ['rxWatchQuote', '🏷️', 'quotation'],
};
// Other names a field of a visitor row may come under.
const RX_ALIASES = { uuid: ['UUID'], userUUID: ['UserUUID'], ip: ['IP'] };

// "" (all) or one of RX_FILTERS.
let rxFilter = '';
let rxSearchText = '';
// Uuids a search found, or null.
let rxHits = null;
let rxSearchSeq = 0;
let rxSearchTimer = null;
// Normalised visitor rows held by the list.
let rxRows = [];
let rxLimit = RX_PAGE;
// The open conversation: its group key, member rows (oldest activity
// first), the open visitor (the newest member), whether this console hosts
// it and who does, and what was read for each member.
let rxOpen = rxClosed();
// The action in flight: the caption key it shows, or "".
let rxBusy = '';
// Every open takes the next number; an older open that answers is dropped.
let rxOpenSeq = 0;
let rxUnreadTotal = 0;
let rxUnreadKnown = false;
// The sum of unread messages of the held list, when the total is unknown.
let rxFallback = 0;
let rxPageLoading = false;
let rxNoMore = false;
let rxTranslateFirst = false;
// The site the list belongs to: the session's origin, or "local".
let rxSiteKey = '';
const rxFolded = new Set();
const rxPlaces = new Map();
// The language and the group the conversation pane was drawn for.
let rxPaneLang = '';
let rxPaneKey = '';

function rxClosed() {
  return { key: '', members: [], visitor: '', taken: false, hosting: 'ai', parts: [] };
}

// ---- visitor rows ----

function rxFlag(value) {
  return value === true || value === 1 || value === '1' || value === 'true';
}

function rxHas(raw, name) {
  return rxNames(name).some((n) => raw[n] !== undefined);
}

function rxNames(name) {
  return [name, name.charAt(0).toUpperCase() + name.slice(1), ...(RX_ALIASES[name] || [])];
}

function rxGet(raw, name) {
  for (const n of rxNames(name)) if (raw[n] !== undefined) return raw[n];
  return undefined;
}

// A visitor row as the console holds it; fields missing from `raw` come
// from `base` (a held row an event updates).
function rxNorm(raw, base) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const b = base || {};
  const text = (name) => {
    if (!rxHas(r, name)) return b[name] !== undefined ? b[name] : '';
    const v = rxGet(r, name);
    return v == null ? '' : String(v);
  };
  const flag = (name) => (rxHas(r, name) ? rxFlag(rxGet(r, name)) : b[name] === true);
  const row = {
    uuid: text('uuid'), name: text('name'), note: text('note'), intent: text('intent'),
    lastActive: text('lastActive'), userUUID: text('userUUID'), handlerDisplay: text('handlerDisplay'), ip: text('ip'),
    online: flag('online'), starred: flag('starred'), invalid: flag('invalid'), taken: flag('taken'),
  };
  row.unread = rxHas(r, 'unread') ? Number(rxGet(r, 'unread')) || 0 : Number(b.unread) || 0;
  row.hasChat = flag('hasChat') || row.unread > 0;
  if (rxHas(r, 'hosting') || rxHas(r, 'handlerDisplay') || !b.hosting) {
    const hosting = String(rxGet(r, 'hosting') == null ? '' : rxGet(r, 'hosting')).trim().toLowerCase();
    if (RX_HOSTS.includes(hosting)) row.hosting = hosting;
    else row.hosting = row.handlerDisplay.trim().toUpperCase() === 'QUIB' ? 'quib' : 'ai';
  } else {
    row.hosting = b.hosting;
  }
  return row;
}

function rxNormList(list) {
  return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object').map((r) => rxNorm(r)) : [];
}

// The customer's name: the visitor's name unless it is only its uuid, cut
// before a "#" that is not its first character.
function rxCustomer(row) {
  let name = row.name;
  if (name === '' || name === row.uuid) return '';
  const cut = name.indexOf('#');
  if (cut > 0) name = name.slice(0, cut);
  return name.trim();
}

function rxEntryKey(row) {
  if (row.userUUID) return 'user:' + row.userUUID;
  const name = rxCustomer(row);
  return name ? 'name:' + name : 'id:' + row.uuid;
}

function rxTitle(row) {
  const name = rxCustomer(row);
  if (name) return name;
  return row.uuid ? t('rxVisitor') + '_' + row.uuid.slice(-6) : t('rxVisitor');
}

function rxNewestFirst(rows) {
  return rows.slice().sort((a, b) => (a.lastActive < b.lastActive ? 1 : a.lastActive > b.lastActive ? -1 : 0));
}

// Rows (newest first) merged into one entry per customer.
function rxMerge(rows) {
  const entries = [];
  const byKey = new Map();
  for (const row of rows) {
    const key = rxEntryKey(row);
    let entry = byKey.get(key);
    if (!entry) {
      entry = { ...row, key, title: rxTitle(row), members: [], unread: 0, note: '', intent: '' };
      byKey.set(key, entry);
      entries.push(entry);
    }
    entry.members.push(row);
    entry.unread += row.unread;
    entry.online = entry.online || row.online;
    entry.hasChat = entry.hasChat || row.hasChat;
    entry.starred = entry.starred || row.starred;
    entry.invalid = entry.invalid || row.invalid;
    if (row.lastActive > entry.lastActive) entry.lastActive = row.lastActive;
    if (!entry.note && row.note) entry.note = row.note;
    if (!entry.intent && row.intent) entry.intent = row.intent;
  }
  return entries;
}

// The intent's type, description and look, or null without an intent.
function rxIntent(text) {
  const s = String(text == null ? '' : text).trim();
  if (s === '') return null;
  let type;
  let desc;
  const word = RX_INTENT_WORDS.find((w) => s.startsWith(w));
  if (word) {
    type = word;
    desc = s.slice(word.length).replace(/^[\s:：]+/, '');
  } else {
    const lines = s.split('\n').map((l) => l.trim()).filter((l) => l !== '');
    if (lines.length >= 2) {
      type = lines[0];
      desc = lines.slice(1).join(' ');
    } else {
      type = '咨询';
      desc = s;
    }
  }
  let look = ['ask', '💬'];
  if (type.includes('购买')) look = ['buy', '🎯'];
  else if (type.includes('投诉') || type.includes('售后')) look = ['complaint', '⚠️'];
  else if (type.includes('闲逛')) look = ['browse', '👀'];
  return { type, desc, style: look[0], icon: look[1] };
}

// ---- times ----

// A time text as a date: RFC 3339 and the like, a bare day (its local
// midnight) or Unix seconds or milliseconds; null when unreadable.
function rxTime(text) {
  const s = String(text == null ? '' : text).trim();
  if (s === '') return null;
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s);
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (/^\d{13}$/.test(s)) return new Date(Number(s));
  if (/^\d{10}$/.test(s)) return new Date(Number(s) * 1000);
  m = /^(\d{4}-\d{2}-\d{2}) (\d)/.exec(s);
  const ms = Date.parse(m ? s.replace(' ', 'T') : s);
  return Number.isNaN(ms) ? null : new Date(ms);
}

function rxHourMinute(text) {
  const d = rxTime(text);
  if (d) return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  return String(text == null ? '' : text).slice(11, 16);
}

function rxBubbleTime(text) {
  const s = String(text == null ? '' : text);
  const d = rxTime(s);
  if (d) return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  const both = /(\d{4}-\d{1,2}-\d{1,2})[ T](\d{1,2}:\d{2})/.exec(s);
  if (both) return both[1] + ' ' + both[2];
  const hm = /\d{1,2}:\d{2}/.exec(s);
  return hm ? hm[0] : s;
}

// "this" from local Monday 00:00 of the current week, "last" the seven days
// before, "older" everything earlier or unreadable.
function rxWeekOf(text) {
  const d = rxTime(text);
  if (!d) return 'older';
  const monday = new Date();
  monday.setHours(0, 0, 0, 0);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  if (d >= monday) return 'this';
  const before = new Date(monday);
  before.setDate(before.getDate() - 7);
  return d >= before ? 'last' : 'older';
}

function rxFirstChar(text) {
  return Array.from(String(text))[0] || '';
}

function rxCount(n) {
  return n > 99 ? '99+' : String(n);
}

// ---- the badge ----

function paintRxBadge(fallback) {
  const dot = $('rxBadge');
  const tab = $('tabReception');
  if (!dot || !tab) return;
  const count = rxUnreadKnown ? rxUnreadTotal : fallback != null ? fallback : rxFallback;
  const on = count > 0;
  dot.hidden = !on;
  dot.textContent = on ? rxCount(count) : '';
  tab.classList.toggle('flash', on);
}

// ---- the list ----

function rxSiteNow() {
  return state.origin || 'local';
}

function applyRxRows(list) {
  const rows = rxNormList(list);
  if (rows.length > 0 || rxRows.length === 0) rxRows = rows;
  paintReceptionList();
}

function rxNarrowed() {
  return rxFilter !== '' || rxSearchText.trim() !== '';
}

async function loadReception() {
  rxNoMore = false;
  const key = rxSiteKey;
  try {
    const total = await app().ReceptionUnreadCount();
    if (rxSiteKey === key) {
      rxUnreadTotal = Number(total) || 0;
      rxUnreadKnown = true;
      paintRxBadge();
    }
  } catch (e) { /* the badge keeps what it knew */ }
  try {
    const rows = await app().ListReception(rxFilter);
    if (rxSiteKey === key) applyRxRows(rows);
  } catch (e) { /* the list keeps what it holds */ }
  try {
    const rows = await app().RefreshReception();
    if (rxSiteKey === key && !rxNarrowed()) applyRxRows(rows);
  } catch (e) { /* a slow or failed refresh leaves the local list standing */ }
}

// The entries the list shows, after filter and search.
function rxShownEntries() {
  let rows = rxFilter === 'invalid' ? rxRows.filter((r) => r.invalid) : rxRows.filter((r) => !r.invalid);
  if (rxFilter === 'online') rows = rows.filter((r) => r.online);
  else if (rxFilter === 'unread') rows = rows.filter((r) => r.unread > 0);
  else if (rxFilter === 'chat') rows = rows.filter((r) => r.hasChat);
  else if (rxFilter === 'star') rows = rows.filter((r) => r.starred);
  const q = rxSearchText.trim().toLowerCase();
  if (q !== '') {
    if (rxHits) {
      const keys = new Set(rxRows.filter((r) => rxHits.has(r.uuid)).map(rxEntryKey));
      rows = rows.filter((r) => keys.has(rxEntryKey(r)));
    } else {
      rows = rows.filter((r) => [r.name, r.uuid, r.note, r.intent].join(' ').toLowerCase().includes(q));
    }
  }
  return rxMerge(rxNewestFirst(rows));
}

function paintRxFilterCounts() {
  const entries = rxMerge(rxNewestFirst(rxRows.filter((r) => !r.invalid)));
  const online = entries.filter((e) => e.online).length;
  const unread = entries.filter((e) => e.unread > 0).length;
  rxFallback = entries.reduce((sum, e) => sum + e.unread, 0);
  $('rxOnlineCount').textContent = online ? String(online) : '';
  $('rxUnreadCount').textContent = unread ? String(unread) : '';
  for (const b of document.querySelectorAll('#rxFilters [data-filter]')) b.classList.toggle('active', b.dataset.filter === rxFilter);
}

// Entries under unfolded weeks that the list could show, and how many it
// shows now.
let rxListRoom = { total: 0, shown: 0 };

function paintReceptionList() {
  const list = $('rxList');
  if (!list) return;
  const scroll = list.scrollTop;
  paintRxFilterCounts();
  const entries = rxShownEntries();
  paintRxBadge();
  list.replaceChildren();
  rxListRoom = { total: 0, shown: 0 };
  if (entries.length === 0) {
    const key = rxSearchText.trim() !== '' ? 'rxEmptyMatch' : rxFilter === 'unread' ? 'rxEmptyUnread' : 'rxEmpty';
    list.appendChild(el('div', 'rx-empty', t(key)));
    return;
  }
  const weeks = new Map(RX_WEEKS.map(([name]) => [name, []]));
  for (const entry of entries) weeks.get(rxWeekOf(entry.lastActive)).push(entry);
  const all = rxFilter === 'online';
  for (const [name, caption] of RX_WEEKS) {
    const group = weeks.get(name);
    if (group.length === 0) continue;
    const folded = rxFolded.has(name);
    const head = button('rx-week' + (folded ? ' folded' : ''), t(caption) + ' · ' + group.length);
    head.dataset.week = name;
    head.addEventListener('click', () => {
      if (rxFolded.has(name)) rxFolded.delete(name);
      else rxFolded.add(name);
      paintReceptionList();
    });
    list.appendChild(head);
    if (folded) continue;
    rxListRoom.total += group.length;
    for (const entry of group) {
      if (!all && rxListRoom.shown >= rxLimit) break;
      list.appendChild(rxEntryNode(entry));
      rxListRoom.shown += 1;
    }
  }
  list.scrollTop = scroll;
}

function rxEntryNode(entry) {
  const item = el('div', 'rx-item' + (entry.key === rxOpen.key ? ' active' : '') + (entry.invalid ? ' invalid' : ''));
  item.dataset.key = entry.key;
  const avatar = el('div', 'rx-avatar', rxFirstChar(entry.title));
  if (entry.online) avatar.appendChild(el('span', 'rx-dot'));
  item.appendChild(avatar);
  const body = el('div', 'rx-item-body');
  const top = el('div', 'rx-item-top');
  top.appendChild(el('span', 'rx-item-title', entry.title));
  if (entry.unread) top.appendChild(el('span', 'rx-unread', rxCount(entry.unread)));
  top.appendChild(el('span', 'rx-item-time', rxHourMinute(entry.lastActive)));
  body.appendChild(top);
  const intent = rxIntent(entry.intent);
  let line;
  if (entry.note) line = el('div', 'rx-item-line rx-note', '📝 ' + entry.note);
  else if (intent) line = el('div', 'rx-item-line rx-intent-' + intent.style, intent.icon + ' ' + intent.type + (intent.desc ? ' ' + intent.desc : ''));
  else if (entry.intent) line = el('div', 'rx-item-line', entry.intent);
  if (line) body.appendChild(line);
  if (entry.hasChat) body.appendChild(el('span', 'tag rx-history', t('rxHistory')));
  item.appendChild(body);
  item.addEventListener('click', () => { openReception(entry.key, entry.members); });
  item.addEventListener('contextmenu', (e) => rxShowMenu(e, entry));
  return item;
}

// Scrolled near the end: show more held entries, else read the next page.
async function rxListScrolled() {
  const list = $('rxList');
  if (list.scrollTop + list.clientHeight < list.scrollHeight - 24) return;
  if (rxSearchText.trim() !== '' || rxNoMore) return;
  if (rxListRoom.total > rxListRoom.shown) {
    rxLimit += RX_PAGE;
    paintReceptionList();
    return;
  }
  if (rxPageLoading) return;
  rxPageLoading = true;
  const key = rxSiteKey;
  try {
    const rows = rxNormList(await app().ListReceptionSlice(rxFilter, rxRows.length, RX_PAGE));
    if (rxSiteKey !== key) return;
    if (rows.length === 0) {
      rxNoMore = true;
      return;
    }
    const held = new Set(rxRows.map((r) => r.uuid));
    for (const row of rows) {
      if (held.has(row.uuid)) continue;
      held.add(row.uuid);
      rxRows.push(row);
    }
    rxLimit += RX_PAGE;
    paintReceptionList();
  } catch (e) {
    /* paging is silent; the next scroll tries again */
  } finally {
    rxPageLoading = false;
  }
}

function rxChooseFilter(name) {
  rxFilter = rxFilter === name ? '' : name;
  rxLimit = RX_PAGE;
  rxNoMore = false;
  paintRxFilterCounts();
  loadReception();
}

function rxSearchInput() {
  rxSearchText = $('rxSearch').value;
  rxLimit = RX_PAGE;
  clearTimeout(rxSearchTimer);
  rxSearchTimer = setTimeout(rxRunSearch, RX_SEARCH_DELAY);
}

async function rxRunSearch() {
  rxSearchTimer = null;
  const seq = ++rxSearchSeq;
  const key = rxSiteKey;
  const query = rxSearchText.trim();
  if (query === '') {
    rxHits = null;
    loadReception();
    return;
  }
  try {
    const found = await app().SearchReception(query);
    if (seq !== rxSearchSeq || key !== rxSiteKey) return;
    const uuids = Array.isArray(found) ? found.map((u) => String(u)) : [];
    const rows = uuids.length ? await app().ListReceptionByUUIDs(uuids) : [];
    if (seq !== rxSearchSeq || key !== rxSiteKey) return;
    rxRows = rxNormList(rows);
    // The found visitors stand as hits: a match in their messages must not
    // be filtered away again by their names.
    rxHits = new Set(uuids);
    paintReceptionList();
  } catch (e) {
    if (seq !== rxSearchSeq || key !== rxSiteKey) return;
    rxHits = null;
    paintReceptionList();
  }
}

// ---- the entry menu ----

function rxShowMenu(e, entry) {
  e.preventDefault();
  const menu = $('rxMenu');
  menu.replaceChildren();
  const item = (key, action) => {
    const b = button('menu-item', t(key));
    b.addEventListener('click', async () => {
      menu.hidden = true;
      try {
        if (await action() === false) return;
      } catch (err) {
        fail(err);
      }
      loadReception();
    });
    menu.appendChild(b);
  };
  // Note and star land on the newest member, the invalid mark on all.
  item('rxNote', async () => {
    const note = await askBox(t('rxNoteTitle'), entry.note, true);
    if (note === undefined) return false;
    await app().SetReceptionNote(entry.uuid, note);
    return true;
  });
  item(entry.starred ? 'rxStarOff' : 'rxStarOn', () => app().SetReceptionStar(entry.uuid, !entry.starred));
  item(entry.invalid ? 'rxInvalidOff' : 'rxInvalidOn', async () => {
    for (const member of entry.members) await app().SetReceptionInvalid(member.uuid, !entry.invalid);
  });
  menu.style.left = Math.max(0, Math.min(e.clientX, window.innerWidth - 140)) + 'px';
  menu.style.top = Math.max(0, Math.min(e.clientY, window.innerHeight - 120)) + 'px';
  menu.hidden = false;
}

// ---- the conversation ----

function rxPaneShown() {
  return rxOpen.key !== '' && !$('visitorPane').hidden;
}

// The rows a group key stands for among the held rows.
function rxMembersOfKey(key) {
  if (key.startsWith('user:')) return rxRows.filter((r) => r.userUUID === key.slice(5));
  if (key.startsWith('name:')) return rxRows.filter((r) => !r.userUUID && rxCustomer(r) === key.slice(5));
  if (key.startsWith('id:')) return rxRows.filter((r) => r.uuid === key.slice(3));
  return [];
}

// Opens a list entry: every member's thread, oldest member first, in the
// middle stage. `quiet` reads only the local store.
async function openReception(key, members, opts = {}) {
  const seen = new Set();
  const rows = [];
  const collect = (items) => {
    for (const item of items || []) {
      if (!item || typeof item !== 'object') continue;
      if (Array.isArray(item.members) && item.members.length) {
        collect(item.members);
        continue;
      }
      if (!item.uuid || seen.has(item.uuid)) continue;
      seen.add(item.uuid);
      rows.push(item);
    }
  };
  collect(members);
  const groupKey = String(key || '');
  if (rows.length === 0) collect(rxMembersOfKey(groupKey));
  if (rows.length === 0 && groupKey.startsWith('id:') && groupKey.length > 3) rows.push(rxNorm({ uuid: groupKey.slice(3) }));
  if (rows.length === 0) return;
  rows.sort((a, b) => (a.lastActive < b.lastActive ? -1 : a.lastActive > b.lastActive ? 1 : 0));
  const seq = ++rxOpenSeq;
  const site = rxSiteKey;
  const openKey = groupKey || 'id:' + rows[0].uuid;
  const before = rxOpen.key === openKey ? rxOpen : rxClosed();
  rxOpen = { ...before, key: openKey, members: rows, visitor: rows[rows.length - 1].uuid };
  paintReceptionList();
  paintReceptionReply();
  const parts = [];
  for (const row of rows) {
    let detail = null;
    try {
      detail = await (opts.quiet ? app().OpenReceptionQuiet(row.uuid) : app().OpenReception(row.uuid));
    } catch (e) {
      detail = null;
    }
    if (rxSiteKey !== site || seq !== rxOpenSeq) return;
    const visitor = detail && detail.visitor && typeof detail.visitor === 'object' ? rxNorm(detail.visitor, row) : row;
    const messages = detail && Array.isArray(detail.messages) ? detail.messages.filter((m) => m && typeof m === 'object') : [];
    parts.push({ row, visitor, messages });
  }
  const newest = parts[parts.length - 1].visitor;
  rxOpen = { ...rxOpen, taken: newest.taken, hosting: newest.hosting, parts };
  for (const part of STAGE_PARTS) $(part).hidden = true;
  $('visitorPane').hidden = false;
  paintSendMode(btnSending);
  paintVisitorPane();
  rxLookupPlace(newest.ip);
}

// Re-opens the open group from the local store, keeping the unsent reply
// and its focus.
async function rxReopenKeeping() {
  if (!rxOpen.key) return;
  const box = $('rxReply');
  const text = box ? box.value : '';
  const focused = !!box && document.activeElement === box;
  const members = rxOpen.members.map((m) => rxRows.find((r) => r.uuid === m.uuid) || m);
  await openReception(rxOpen.key, members, { quiet: true });
  const again = $('rxReply');
  if (!again) return;
  again.value = text;
  if (focused) again.focus();
}

function rxVisitorPart(open) {
  return open.parts.length ? open.parts[open.parts.length - 1].visitor : null;
}

function paintVisitorPane() {
  const pane = $('visitorPane');
  const visitor = rxVisitorPart(rxOpen);
  if (!visitor) {
    pane.replaceChildren();
    return;
  }
  rxPaneLang = lang;
  // A repaint of the same conversation keeps the unsent reply and its focus.
  const keepBox = rxPaneKey === rxOpen.key ? $('rxReply') : null;
  const keptText = keepBox ? keepBox.value : '';
  const keptFocus = !!keepBox && document.activeElement === keepBox;
  rxPaneKey = rxOpen.key;
  pane.replaceChildren(rxHeader(visitor));
  const intentText = [...rxOpen.parts].reverse().map((p) => p.visitor.intent).find((s) => String(s).trim() !== '');
  const intent = rxIntent(intentText);
  if (intent) {
    const banner = el('div', 'rx-intent rx-intent-' + intent.style);
    banner.appendChild(el('span', 'rx-intent-type', intent.icon + ' ' + intent.type));
    if (intent.desc) banner.appendChild(el('span', 'rx-intent-desc', intent.desc));
    pane.appendChild(banner);
  }
  const thread = el('div', 'rx-thread');
  thread.id = 'rxThread';
  rxPaintThread(thread);
  pane.appendChild(thread);
  pane.appendChild(rxComposer(keptText));
  const notice = rxNotice();
  if (notice) pane.appendChild(notice);
  paintReceptionReply();
  if (keptFocus) rxFocusReply();
  thread.scrollTop = thread.scrollHeight;
}

function rxHeader(visitor) {
  const head = el('div', 'rx-head');
  const name = rxCustomer(visitor) || rxTitle(visitor);
  const avatar = el('div', 'rx-avatar', rxFirstChar(name));
  avatar.appendChild(el('span', visitor.online ? 'rx-dot' : 'rx-dot off'));
  head.appendChild(avatar);
  const main = el('div', 'rx-head-main');
  main.appendChild(el('div', 'rx-head-name', name));
  const pills = el('div', 'rx-pills');
  pills.appendChild(el('span', 'pill' + (visitor.online ? ' ok' : ''), t(visitor.online ? 'rxOnline' : 'rxOffline')));
  if (visitor.ip) {
    const place = el('span', 'pill rx-place', '🌐 ' + (rxPlaces.get(visitor.ip) || visitor.ip));
    place.title = visitor.ip;
    place.dataset.ip = visitor.ip;
    pills.appendChild(place);
  }
  const uuid = visitor.uuid;
  const idPill = button('pill rx-id', 'ID: ' + uuid.slice(-8));
  idPill.title = t('rxCopyId', { id: uuid });
  idPill.addEventListener('click', () => {
    copyText(uuid).then(() => {
      idPill.textContent = t('rxCopiedMark');
      setTimeout(() => { if (idPill.isConnected) idPill.textContent = 'ID: ' + uuid.slice(-8); }, 1500);
    }, () => toast(t('copyFail')));
  });
  pills.appendChild(idPill);
  const trail = button('rx-trail-btn', t('rxTrail'));
  trail.addEventListener('click', rxOpenTrail);
  pills.appendChild(trail);
  main.appendChild(pills);
  head.appendChild(main);
  head.appendChild(rxControls());
  return head;
}

function rxControls() {
  const box = el('div', 'rx-controls');
  const { taken, hosting } = rxOpen;
  const status = (key, cls) => box.appendChild(el('span', 'rx-status ' + cls, t(key)));
  if (taken) {
    status(hosting === 'quib' ? 'rxServingQuib' : 'rxServing', 'staff');
    const give = button('rx-control rx-giveback', t('rxGiveBack'));
    give.dataset.caption = 'rxGiveBack';
    give.addEventListener('click', rxRelease);
    box.appendChild(give);
  } else if (hosting === 'quib') {
    status('rxServingQuib', 'staff');
  } else if (hosting === 'staff') {
    status('rxServing', 'staff');
  } else {
    status('rxHosting', 'ai');
    const take = button('rx-control rx-takeover', t('rxTakeover'));
    take.dataset.caption = 'rxTakeover';
    take.addEventListener('click', rxTakeover);
    box.appendChild(take);
  }
  return box;
}

// The console side's label and avatar.
function rxStaffLabel() {
  if (rxOpen.taken || rxOpen.hosting !== 'ai') {
    const label = rxOpen.hosting === 'quib' ? t('rxQuib') : t('rxStaff');
    return [label, rxFirstChar(label)];
  }
  return [t('rxAi'), 'AI'];
}

function rxPaintThread(thread) {
  const parts = rxOpen.parts;
  const many = parts.length > 1;
  let any = false;
  for (const part of parts) {
    if (many) thread.appendChild(el('div', 'rx-part-head', '#' + part.row.uuid.slice(-6)));
    if (part.messages.length === 0 && many) thread.appendChild(el('div', 'rx-part-empty', t('rxNoChat')));
    for (const message of part.messages) {
      thread.appendChild(rxBubble(message));
      any = true;
    }
  }
  if (!any && !many) thread.appendChild(el('div', 'rx-empty', t('rxNoLog')));
}

function rxBubble(message, label) {
  const visitorSide = String(message.role || '') === 'visitor';
  const [name, avatarText] = visitorSide ? [t('rxVisitor'), '访'] : label || rxStaffLabel();
  const raw = message.content == null ? '' : String(message.content);
  const bubble = el('div', 'rx-msg ' + (visitorSide ? 'visitor' : 'staff'));
  bubble.appendChild(el('div', 'rx-msg-avatar', avatarText));
  const main = el('div', 'rx-msg-main');
  const head = el('div', 'rx-msg-head');
  head.appendChild(el('span', 'rx-msg-name', name));
  head.appendChild(el('span', 'rx-msg-time', rxBubbleTime(message.at)));
  const copy = button('rx-msg-copy', t('copy'));
  copy.addEventListener('click', () => {
    copyText(raw).then(() => flashCopied(copy, t('copy')), () => toast(t('copyFail')));
  });
  head.appendChild(copy);
  const translate = button('rx-msg-translate', t('rxTranslate'));
  head.appendChild(translate);
  main.appendChild(head);
  const body = el('div', 'rx-msg-body');
  body.appendChild(rxContent(String(message.kind || ''), raw));
  main.appendChild(body);
  const line = el('div', 'rx-msg-trans');
  line.hidden = true;
  main.appendChild(line);
  translate.addEventListener('click', () => rxTranslateMessage(raw, translate, line));
  bubble.appendChild(main);
  return bubble;
}

async function rxTranslateMessage(raw, btn, line) {
  btn.disabled = true;
  line.hidden = false;
  line.textContent = t('rxTranslating');
  try {
    const out = String((await app().TranslateReception(raw)) ?? '');
    if (out.trim() === '') throw new Error('没有得到译文');
    line.textContent = out;
  } catch (e) {
    line.hidden = true;
    fail(e);
  } finally {
    btn.disabled = false;
  }
}

function rxComposer(keptText) {
  const box = el('div', 'rx-composer');
  box.id = 'rxComposer';
  const bar = el('div', 'rx-compose-bar');
  const toggle = el('label', 'rx-autotrans');
  const check = el('input');
  check.type = 'checkbox';
  check.id = 'rxAutoTrans';
  check.checked = rxTranslateFirst;
  check.addEventListener('change', () => {
    rxTranslateFirst = check.checked;
    if (rxTranslateFirst) rxTranslateReply();
  });
  toggle.appendChild(check);
  toggle.appendChild(el('span', '', t('rxAutoTrans')));
  bar.appendChild(toggle);
  bar.appendChild(el('span', 'rx-keys', 'Enter ' + t('rxSendKey') + ' · Shift + Enter ' + t('rxBreak')));
  box.appendChild(bar);
  const reply = el('textarea', 'rx-reply');
  reply.id = 'rxReply';
  reply.rows = 3;
  reply.placeholder = t('rxReplyPh');
  reply.value = keptText || '';
  reply.addEventListener('keydown', rxReplyKey);
  box.appendChild(reply);
  const send = button('primary rx-send', t('send'));
  send.id = 'rxSend';
  send.addEventListener('click', rxSend);
  box.appendChild(send);
  return box;
}

function rxNotice() {
  if (rxOpen.taken) return null;
  const box = el('div', 'rx-notice');
  if (rxOpen.hosting === 'ai') {
    box.appendChild(el('div', 'rx-notice-title', t('rxNotice')));
    box.appendChild(el('div', 'rx-notice-sub', t('rxNoticeSub')));
    const join = button('primary rx-control rx-join', t('rxJoin'));
    join.dataset.caption = 'rxJoin';
    join.addEventListener('click', rxTakeover);
    box.appendChild(join);
  } else {
    box.appendChild(el('div', 'rx-notice-title', t('rxOtherNotice')));
    box.appendChild(el('div', 'rx-notice-sub', t('rxOtherNoticeSub')));
  }
  return box;
}

// The composer follows the open conversation and the action in flight;
// each action shows its own label on its button.
function paintReceptionReply() {
  const composer = $('rxComposer');
  if (!composer) return;
  composer.hidden = !rxOpen.taken;
  const send = $('rxSend');
  const reply = $('rxReply');
  send.disabled = !(rxOpen.taken && rxOpen.visitor && !rxBusy);
  send.textContent = rxBusy === 'rxSending' || rxBusy === 'rxTranslatingShort' ? t(rxBusy) : t('send');
  reply.disabled = !rxOpen.taken || rxBusy !== '';
  for (const b of document.querySelectorAll('#visitorPane .rx-control')) {
    b.disabled = rxBusy !== '';
    const taking = rxBusy === 'rxTaking' && !b.classList.contains('rx-giveback');
    const releasing = rxBusy === 'rxReleasing' && b.classList.contains('rx-giveback');
    b.textContent = t(taking || releasing ? rxBusy : b.dataset.caption);
  }
}

function rxReplyKey(e) {
  if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
  e.preventDefault();
  if (e.altKey) {
    const box = e.target;
    box.setRangeText('\n', box.selectionStart, box.selectionEnd, 'end');
    return;
  }
  rxSend();
}

function rxSetBusy(key) {
  rxBusy = key;
  paintReceptionReply();
}

function rxFocusReply() {
  const box = $('rxReply');
  if (box && !box.disabled) box.focus();
}

async function rxTakeover() {
  if (rxBusy) return;
  if (rxOpen.hosting !== 'ai') {
    fail(new Error('须先由当前接待人交还 AI，才能再接管'));
    return;
  }
  const uuid = rxOpen.visitor;
  rxSetBusy('rxTaking');
  try {
    await app().TakeoverReception(uuid);
  } catch (e) {
    rxSetBusy('');
    fail(e);
    return;
  }
  rxOpen.taken = true;
  rxSetBusy('');
  await openReception(rxOpen.key, rxOpen.members);
  rxFocusReply();
}

async function rxRelease() {
  if (rxBusy) return;
  const uuid = rxOpen.visitor;
  rxSetBusy('rxReleasing');
  try {
    await app().ReleaseReception(uuid);
  } catch (e) {
    rxSetBusy('');
    fail(e);
    return;
  }
  rxOpen.taken = false;
  rxOpen.hosting = 'ai';
  rxSetBusy('');
  await openReception(rxOpen.key, rxOpen.members);
}

// The reply goes into the thread at once, before the server has it.
async function rxSend() {
  const box = $('rxReply');
  if (!box || !rxOpen.taken || !rxOpen.visitor || rxBusy) return;
  const text = box.value.trim();
  if (text === '') return;
  const uuid = rxOpen.visitor;
  box.value = '';
  const message = { role: 'staff', kind: 'text', content: text, at: new Date().toISOString() };
  const newest = rxOpen.parts[rxOpen.parts.length - 1];
  if (newest) newest.messages.push(message);
  const thread = $('rxThread');
  if (thread) {
    const empty = thread.querySelector(':scope > .rx-empty');
    if (empty) empty.remove();
    thread.appendChild(rxBubble(message, [t('rxStaff'), rxFirstChar(t('rxStaff'))]));
    thread.scrollTop = thread.scrollHeight;
  }
  rxSetBusy('rxSending');
  try {
    await app().SendReception(uuid, text);
  } catch (e) {
    fail(e);
  }
  rxSetBusy('');
  rxFocusReply();
}

async function rxTranslateReply() {
  const box = $('rxReply');
  if (!box || rxBusy) return;
  const text = box.value;
  if (text.trim() === '') return;
  const visitor = rxOpen.visitor;
  rxSetBusy('rxTranslatingShort');
  try {
    const out = String((await app().TranslateReception(text)) ?? '');
    if (out.trim() === '') throw new Error('没有得到译文');
    const again = $('rxReply');
    if (again && rxOpen.visitor === visitor) again.value = out;
  } catch (e) {
    fail(e);
  }
  rxSetBusy('');
  rxFocusReply();
}

async function rxLookupPlace(ip) {
  if (!ip || rxPlaces.has(ip)) return;
  try {
    const place = String((await app().LookupGeoIP(ip)) ?? '').trim();
    if (place === '') return;
    rxPlaces.set(ip, place);
    for (const pill of document.querySelectorAll('#visitorPane .rx-place')) {
      if (pill.dataset.ip === ip && pill.textContent === '🌐 ' + ip) pill.textContent = '🌐 ' + place;
    }
  } catch (e) { /* the pill keeps the address */ }
}

// ---- message content ----

function rxSiteOrigin() {
  return String(state.origin || '').replace(/\/+$/, '');
}

// An image address as the page loads it: absolute ones as they are, site
// paths under the site's origin.
function rxImageURL(address) {
  const a = String(address).trim().replace(/^["']+|["']+$/g, '');
  if (/^(data:|blob:|https?:|\/\/)/i.test(a)) return a;
  return rxSiteOrigin() + (a.startsWith('/') ? '' : '/') + a;
}

function rxImageAddress(text) {
  const s = String(text).trim();
  if (s === '') return '';
  if (s.startsWith('{')) {
    try {
      const obj = JSON.parse(s);
      if (obj && typeof obj === 'object') {
        for (const name of ['url', 'src', 'path']) if (typeof obj[name] === 'string' && obj[name].trim() !== '') return obj[name];
      }
    } catch (e) { /* not JSON */ }
  }
  const md = /!\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+["'][^"']*["'])?\s*\)/.exec(s);
  if (md) return md[1];
  const tag = /<img\b[^>]*?\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(s);
  if (tag) return tag[1] || tag[2] || tag[3] || '';
  if (!/\s/.test(s) && (RX_IMAGE_TAIL.test(s) || /^data:image/i.test(s))) return s;
  return '';
}

function rxDecodeEntities(text) {
  return new DOMParser().parseFromString('<!doctype html><body>' + text, 'text/html').body.textContent || '';
}

// A section of the site's pages a visitor sent: its uuid and markup, or
// null.
function rxSection(text) {
  let s = String(text).trim();
  if (s.startsWith(RX_SECTION_PREFIX)) s = s.slice(RX_SECTION_PREFIX.length).trim();
  if (s.startsWith('{')) {
    try {
      const obj = JSON.parse(s);
      if (obj && typeof obj === 'object' && !Array.isArray(obj) && ('section_uuid' in obj || 'html' in obj)) {
        return { uuid: String(obj.section_uuid ?? ''), html: String(obj.html ?? '') };
      }
    } catch (e) { /* not JSON */ }
  }
  const forms = /&lt;(div|span|img)/.test(s) ? [rxDecodeEntities(s), s] : [s];
  for (const form of forms) {
    const f = form.trim();
    if (f.includes('quarn-section') || f.includes('data-quarn-section-uuid') || f.startsWith('<div')) {
      const m = /data-quarn-section-uuid\s*=\s*["']?([^"'\s>]*)/.exec(f);
      return { uuid: m ? m[1] : '', html: f };
    }
  }
  return null;
}

function rxImage(address, alt) {
  const img = el('img', 'rx-img');
  img.alt = alt || '';
  img.src = rxImageURL(address);
  img.loading = 'lazy';
  return img;
}

// Visitor markup made safe: no scripts, handlers or script addresses; the
// images point where the site has them.
function rxSafeMarkup(html, className) {
  const box = el('div', className);
  box.innerHTML = DOMPurify.sanitize(String(html));
  for (const img of box.querySelectorAll('img[src]')) img.setAttribute('src', rxImageURL(img.getAttribute('src')));
  return box;
}

const RX_BLOCKS = 'div, section, article, li, a';
const RX_ITEM_TITLE = 'strong, b, h3, h4, [style*="font-weight"]';

function rxCardBlock(node) {
  const style = String(node.getAttribute('style') || '').replace(/\s+/g, '').toLowerCase();
  if (!(style.includes('align-items:center') || style.includes('flex') || style.includes('background'))) return false;
  return !!(node.querySelector(RX_ITEM_TITLE) || node.querySelector('img'));
}

// The items of a section card: blocks that hold a title or an image (the
// innermost such block when they nest).
function rxCardItems(html) {
  const doc = new DOMParser().parseFromString('<!doctype html><body>' + DOMPurify.sanitize(String(html)), 'text/html');
  const blocks = [...doc.body.querySelectorAll(RX_BLOCKS)].filter(rxCardBlock);
  const inner = blocks.filter((b) => !blocks.some((other) => other !== b && b.contains(other)));
  return inner.map((block) => {
    const img = block.querySelector('img');
    const titleNode = block.querySelector(RX_ITEM_TITLE);
    const title = titleNode ? titleNode.textContent.trim() : '';
    const descNode = [...block.querySelectorAll('span, p, [style*="13px"]')].find((n) => n !== titleNode && !n.contains(titleNode) && n.textContent.trim() !== '' && n.textContent.trim() !== title);
    return {
      image: img ? img.getAttribute('src') || '' : '',
      alt: img ? img.getAttribute('alt') || '' : '',
      title,
      desc: descNode ? descNode.textContent.trim() : '',
    };
  });
}

function rxSectionCard(section) {
  const card = el('div', 'rx-card');
  const items = rxCardItems(section.html);
  if (items.length === 0) {
    card.appendChild(el('div', 'rx-card-head', '🧩 官网页面信息元'));
    card.appendChild(rxSafeMarkup(section.html, 'rx-card-html'));
    return card;
  }
  card.appendChild(el('div', 'rx-card-head', '🧩 官网页面信息元 · 产品规格咨询'));
  for (const item of items) {
    const row = el('div', 'rx-card-item');
    if (item.image) row.appendChild(rxImage(item.image, item.alt));
    else row.appendChild(el('span', 'rx-card-pin', '📌'));
    const text = el('div', 'rx-card-text');
    if (item.title) text.appendChild(el('div', 'rx-card-title', item.title));
    if (item.desc) text.appendChild(el('div', 'rx-card-desc', item.desc));
    row.appendChild(text);
    card.appendChild(row);
  }
  return card;
}

function rxContent(kind, text) {
  const section = kind !== 'image' ? rxSection(text) : null;
  if (kind === 'image' || (kind !== 'section' && !section)) {
    const address = rxImageAddress(text) || (kind === 'image' ? text.trim() : '');
    if (address) return rxImage(address, '');
  }
  if (section) return rxSectionCard(section);
  return rxSafeMarkup(marked.parse(text), 'rx-md');
}

// ---- the visit trail ----

function rxTrailAction(action) {
  const known = RX_TRAIL_ACTIONS[action];
  if (known) return { label: t(known[0]), icon: known[1], style: known[2] };
  return { label: action || t('rxTrailAct'), icon: '🔹', style: 'default' };
}

function rxStayText(duration) {
  let sec = Number(duration);
  if (!(sec > 0)) return '';
  if (sec > 5000) sec = Math.round(sec / 1000);
  if (sec < 60) return t('rxStaySec', { sec });
  const rest = sec % 60;
  return t('rxStayMin', { m: Math.floor(sec / 60), rest: rest ? rest + t('rxSec') : '' });
}

function rxTrailTime(text) {
  const d = rxTime(text);
  if (!d) return String(text == null ? '' : text);
  return pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

function rxSnapshot(value) {
  if (value && typeof value === 'object') return value;
  try {
    const obj = JSON.parse(String(value == null ? '' : value));
    return obj && typeof obj === 'object' ? obj : {};
  } catch (e) {
    return {};
  }
}

// Every trail read takes the next number; the dialog shows the last one.
let rxTrailSeq = 0;

async function rxOpenTrail() {
  const uuid = rxOpen.visitor;
  if (!uuid) return;
  const seq = ++rxTrailSeq;
  $('rxTrailDialog').hidden = false;
  const count = $('rxTrailCount');
  count.hidden = true;
  const body = $('rxTrailBody');
  body.replaceChildren(el('div', 'rx-trail-note', t('rxTrailLoading')));
  let records;
  try {
    records = await app().ReceptionTrail(uuid);
  } catch (e) {
    if (seq !== rxTrailSeq) return;
    const raw = errorText(e);
    body.replaceChildren(el('div', 'rx-trail-note failed', raw.trim() ? trServer(raw) : t('requestFail')));
    if (/尚未登录|登录已失效|没有登录/.test(raw)) app().GetState().then(paint, () => {});
    return;
  }
  if (seq !== rxTrailSeq) return;
  const list = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
  if (list.length === 0) {
    body.replaceChildren(el('div', 'rx-trail-note', t('rxTrailEmpty')));
    return;
  }
  count.textContent = t('rxTrailSteps', { n: list.length });
  count.hidden = false;
  body.replaceChildren();
  list.forEach((record, i) => {
    const action = rxTrailAction(String(record.action || ''));
    const snap = rxSnapshot(record.snapshot);
    const card = el('div', 'rx-trail-item rx-trail-' + action.style + (i === 0 ? ' latest' : ''));
    card.appendChild(el('span', 'rx-trail-node'));
    const top = el('div', 'rx-trail-top');
    top.appendChild(el('span', 'rx-trail-badge', action.icon + ' ' + action.label));
    if (i === 0) top.appendChild(el('span', 'rx-trail-latest', t('rxLatest')));
    const when = el('span', 'rx-trail-time', rxTrailTime(record.at));
    when.title = String(record.at == null ? '' : record.at);
    top.appendChild(when);
    card.appendChild(top);
    const title = snap.title || snap.target_title;
    card.appendChild(el('div', 'rx-trail-title', title ? String(title) : action.label));
    const where = snap.path || snap.url;
    if (where) card.appendChild(el('div', 'rx-trail-path', String(where)));
    const stay = rxStayText(record.duration);
    if (stay) card.appendChild(el('div', 'rx-trail-stay', stay));
    body.appendChild(card);
  });
}

function rxCloseTrail() {
  rxTrailSeq += 1;
  $('rxTrailDialog').hidden = true;
}

// ---- events ----

function rxOnList(rows) {
  if (rxNarrowed()) return;
  applyRxRows(rows);
  if (!rxPaneShown()) return;
  rxFollowHosting(rxRows.find((r) => r.uuid === rxOpen.visitor));
}

// The open visitor's row changed hands: the console acts on the new hosting
// at once, and the pane is drawn again.
function rxFollowHosting(row) {
  if (!row || row.uuid !== rxOpen.visitor || !rxPaneShown()) return;
  if (row.taken === rxOpen.taken && row.hosting === rxOpen.hosting) return;
  rxOpen.taken = row.taken;
  rxOpen.hosting = row.hosting;
  rxReopenKeeping();
}

function rxOnRow(raw) {
  if (!raw || typeof raw !== 'object') return;
  const fresh = rxNorm(raw);
  if (!fresh.uuid) return;
  const at = rxRows.findIndex((r) => r.uuid === fresh.uuid);
  const row = at >= 0 ? rxNorm(raw, rxRows[at]) : fresh;
  if (at >= 0) rxRows[at] = row;
  else rxRows.unshift(row);
  paintReceptionList();
  rxFollowHosting(row);
}

function rxOnMessages(payload) {
  const uuid = payload && typeof payload === 'object' ? String(payload.uuid || '') : '';
  if (!uuid || !rxPaneShown()) return;
  if (uuid === rxOpen.visitor || rxOpen.members.some((m) => m.uuid === uuid)) rxReopenKeeping();
}

function rxOnAlert(payload) {
  const unread = payload && typeof payload === 'object' ? String(payload.unread ?? '').trim() : '';
  const total = Number.parseInt(unread, 10);
  if (unread !== '' && !Number.isNaN(total)) {
    rxUnreadTotal = total;
    rxUnreadKnown = true;
    paintRxBadge();
    return;
  }
  paintRxBadge(1);
}

function rxOnBadge(total) {
  rxUnreadTotal = Number(total) || 0;
  rxUnreadKnown = true;
  paintRxBadge();
}

// ---- entry points of the other scripts ----

// After every paint of a signed-in site: a new site starts a new list.
function resetReceptionForSite() {
  const key = rxSiteNow();
  if (key === rxSiteKey) return;
  rxSiteKey = key;
  rxOpenSeq += 1;
  rxSearchSeq += 1;
  clearTimeout(rxSearchTimer);
  rxSearchTimer = null;
  rxOpen = rxClosed();
  rxBusy = '';
  rxRows = [];
  rxFolded.clear();
  rxHits = null;
  rxSearchText = '';
  rxLimit = RX_PAGE;
  rxUnreadKnown = false;
  rxUnreadTotal = 0;
  $('rxSearch').value = '';
  const pane = $('visitorPane');
  pane.hidden = true;
  pane.replaceChildren();
  rxPaneKey = '';
  showStage();
  paintSendMode(btnSending);
  paintReceptionList();
  loadReception();
}

// The login is gone: the next signed-in paint loads the list afresh.
function forgetReceptionSite() {
  rxSiteKey = '';
}

// The reception tab was chosen.
function showReceptionAgain() {
  paintReceptionList();
  loadReception();
}

// Captions changed: the list, and an open conversation drawn in another
// language.
function repaintReception() {
  paintReceptionList();
  if (rxOpen.key && rxOpen.parts.length && rxPaneLang !== lang) paintVisitorPane();
}

$('rxSearch').addEventListener('input', rxSearchInput);
for (const b of document.querySelectorAll('#rxFilters [data-filter]')) {
  b.addEventListener('click', () => rxChooseFilter(b.dataset.filter));
}
$('rxList').addEventListener('scroll', rxListScrolled);
document.addEventListener('mousedown', (e) => {
  const menu = $('rxMenu');
  if (!menu.hidden && !menu.contains(e.target)) menu.hidden = true;
}, true);
$('rxTrailClose').addEventListener('click', rxCloseTrail);
$('rxTrailDialog').addEventListener('click', (e) => { if (e.target === e.currentTarget) rxCloseTrail(); });
// Links in visitor messages open in the system browser, never in the page.
$('visitorPane').addEventListener('click', (e) => {
  const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!link) return;
  e.preventDefault();
  const href = link.getAttribute('href') || '';
  if (/^https?:\/\//i.test(href)) openInBrowser(href);
});

if (hasBridge() && typeof desk.on === 'function') {
  desk.on('reception', rxOnList);
  desk.on('reception-row', rxOnRow);
  desk.on('reception-msg', rxOnMessages);
  desk.on('reception-alert', rxOnAlert);
  desk.on('reception-badge', rxOnBadge);
}
