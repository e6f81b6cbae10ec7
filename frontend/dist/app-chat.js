// The chat panel: the right island's tabs and send button, the message box
// with its attachment chips, the running turn shown live (tool rows, streamed
// text, the waiting clock), the finished turn with its questions as choices,
// delete authorisations, undo and copy per answer, and the history of the
// site. Model text and file names only ever reach the page as text nodes.
// This script loads last and starts the page.
'use strict';

// "chat", "pipeline" (time jobs) or "reception".
let rightTab = 'chat';
// The time-job tab is shown: a send creates a time job.
let creatingTask = false;
// A turn is in flight; other scripts refuse some actions meanwhile.
let btnSending = false;
// The answer bubble of the running turn, or null.
let liveReply = null;
// The operator pressed stop during this turn.
let userHalted = false;
// Streamed text of the running turn.
let streamText = '';
// The site key whose history is shown (the origin, or "local").
let chatLoadedFor = '';
// Attachment chips of the next message.
let attached = [];

const CHAT_MAX_BUBBLES = 10;
const INPUT_MIN_H = 44;
const INPUT_MAX_H = 280;
const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp)$/i;
// A reply that only says the tools ran; with tool rows it is not shown.
const PLACEHOLDER_REPLIES = ['已执行', '已执行。'];
// Choice lists touching any of these never answer themselves.
const NO_AUTO_CHOICE = ['删除', '不可恢复', '清空站点'];
const CHOICE_SECONDS = 60;
const CHOICE_TIMEOUT_LINE = '超时未选，按推荐方案执行';
// An option line: optional bullet, optional bold, a letter A–H, optional
// bold, then the option's punctuation and its text.
const OPTION_MARK = /^\s*(?:[-*•]\s*)?(?:\*{1,2})?([A-Ha-h])(?:\*{1,2})?[.、．)）]\s*(.*)$/;
const REF_MARK = /\[\[ref:([^|\]\n]*)\|([^\]\n]*)\]\]/g;
const SITE_PATH = /(?:网页|物料|文档)\/[^\n,，]*/g;

// Descriptions of tool functions, for rows whose note carries none.
const TOOL_DESC = {
  readfile: '读取本地网页文件或草稿的正文',
  sitemap: '读取站点地图',
  readportrait: '读取站点全局画像五段',
  writedraft: '新建一页网页草稿',
  writefile: '新建或覆盖本地文件',
  deletefile: '删除本地文件或目录',
  mkdir: '新建目录',
  renamefile: '给本地文件改名',
  replacetext: '替换一个文件中的文字',
  replaceall: '批量替换网页目录下每个 html 里的同一处文字',
  setlang: '切换本地程序界面语言',
  settheme: '切换本地程序界面风格',
  switchsite: '切换已保存的管理站点',
};

function pad2(n) {
  return String(n).padStart(2, '0');
}

function nowMinute() {
  const d = new Date();
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

// ---- tabs, send button, island ----

const RIGHT_VIEWS = { chat: ['tabChat', 'chatView'], pipeline: ['tabTasks', 'tasksView'], reception: ['tabReception', 'rxView'] };

function switchRightTab(name) {
  rightTab = Object.prototype.hasOwnProperty.call(RIGHT_VIEWS, name) ? name : 'chat';
  for (const [key, [tab, view]] of Object.entries(RIGHT_VIEWS)) {
    $(tab).classList.toggle('active', key === rightTab);
    $(view).hidden = key !== rightTab;
  }
  creatingTask = rightTab === 'pipeline';
  paintSendMode(btnSending);
  if (rightTab === 'pipeline') loadTimeJobs();
  if (rightTab === 'reception') showReceptionAgain();
}

function paintSendMode(busy) {
  const btn = $('sendBtn');
  const input = $('chatInput');
  if (busy) {
    btn.removeAttribute('data-i18n');
    btn.textContent = '■';
    btn.title = t('stop') + '  Enter';
    btn.classList.add('busy');
    return;
  }
  btn.classList.remove('busy');
  const reception = rightTab === 'reception';
  $('inputDock').hidden = reception;
  $('modelBtn').parentElement.hidden = reception;
  if (reception) {
    // The reply box of the open conversation takes over.
    paintReceptionReply();
    return;
  }
  btn.disabled = false;
  input.disabled = false;
  const key = creatingTask ? 'createTaskBtn' : 'send';
  btn.setAttribute('data-i18n', key);
  btn.textContent = t(key);
  btn.title = t(key) + '  Enter';
  const ph = creatingTask && input.value === '' ? 'taskPlaceholder' : 'ask';
  input.setAttribute('data-i18n-ph', ph);
  input.placeholder = t(ph);
}

function toggleRightIsland() {
  const island = $('island');
  const hide = !island.classList.contains('hidden');
  island.classList.toggle('hidden', hide);
  const width = Number(island.dataset.width) || 360;
  document.documentElement.style.setProperty('--island-right-w', hide ? '0px' : width + 'px');
  $('fab').classList.toggle('show', hide);
}

// ---- the message box ----

function growInput() {
  const input = $('chatInput');
  if (input.value === '') {
    input.style.height = INPUT_MIN_H + 'px';
    return;
  }
  input.style.height = 'auto';
  input.style.height = Math.min(INPUT_MAX_H, Math.max(INPUT_MIN_H, input.scrollHeight)) + 'px';
}

function onInputKey(e) {
  if (rightTab === 'reception') return;
  if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
  e.preventDefault();
  if (e.altKey) {
    // A text box breaks the line on Shift+Enter by itself, not on Alt+Enter.
    const input = $('chatInput');
    input.setRangeText('\n', input.selectionStart, input.selectionEnd, 'end');
    growInput();
    return;
  }
  $('sendBtn').click();
}

function isImagePath(path) {
  return IMAGE_EXT.test(String(path == null ? '' : path));
}

// Whether a resource names an image the preview server can show.
function imageRef(resource) {
  return isImagePath(resource);
}

function readDataURL(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error(t('requestFail')));
    reader.readAsDataURL(file);
  });
}

// Pasted images are saved into the site and attached; anything else pastes
// as usual.
async function onInputPaste(e) {
  const data = e.clipboardData;
  if (!data) return;
  const images = [];
  for (const item of Array.from(data.items || [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file && (String(item.type).startsWith('image/') || isImagePath(file.name))) images.push(file);
  }
  if (images.length === 0) {
    for (const file of Array.from(data.files || [])) if (String(file.type).startsWith('image/')) images.push(file);
  }
  if (images.length === 0) return;
  e.preventDefault();
  for (const file of images) {
    try {
      const ext = (String(file.type).split('/')[1] || '').toLowerCase() || 'png';
      const saved = String(await app().SavePastedImage(file.name || '', ext, await readDataURL(file)));
      addChip({ name: saved.split('/').pop(), resource: saved });
    } catch (err) {
      fail(err);
    }
  }
}

const NODE_DROP = /^\[\[node:([^|\]]*)\|([^\]]*)\]\]$/;
const IMAGE_DROP = /^\[\[img:([^|\]]*)\|([^\]]*)\]\]$/;

function dropKinds(e) {
  const types = Array.from((e.dataTransfer && e.dataTransfer.types) || []);
  return { resource: types.includes(RESOURCE_DRAG), text: types.includes('text/plain') };
}

function onDockDrag(e) {
  const kinds = dropKinds(e);
  if (!kinds.resource && !kinds.text) return;
  e.preventDefault();
  $('inputDock').classList.add('drop-on');
}

// A tree row or a page block dropped on the dock becomes a chip; other text
// drops into the box as text.
function onDockDrop(e) {
  $('inputDock').classList.remove('drop-on');
  const data = e.dataTransfer;
  if (!data) return;
  const raw = data.getData(RESOURCE_DRAG);
  if (raw) {
    e.preventDefault();
    try {
      const item = JSON.parse(raw);
      if (item && typeof item === 'object') addChip({ name: String(item.name || ''), resource: String(item.resource || '') });
    } catch (err) { /* not a tree row */ }
    return;
  }
  const held = takeDraggedBlock();
  if (held) {
    e.preventDefault();
    addChip(held);
    return;
  }
  const dropped = String(data.getData('text/plain') || '');
  const node = NODE_DROP.exec(dropped.trim());
  if (node) {
    e.preventDefault();
    addChip({ name: node[2] || 'DOM', resource: 'node:' + node[1], kind: 'node', page: node[1], html: '' });
    return;
  }
  const image = IMAGE_DROP.exec(dropped.trim());
  if (image) {
    e.preventDefault();
    attachImage(image[1], image[2] || image[1] || 'image');
    return;
  }
  if (dropped.trim() !== '') {
    e.preventDefault();
    attachSnippet(dropped);
  }
}

// ---- attachments ----

function chipKey(item) {
  return item.key || item.resource;
}

function addChip(item) {
  if (!item || !item.name) return;
  if (attached.some((a) => chipKey(a) === chipKey(item))) return;
  attached.push(item);
  paintChips();
}

function paintChips() {
  const box = $('chips');
  box.replaceChildren();
  for (const item of attached) {
    const chip = el('span', 'chip');
    chip.title = String(item.resource || '');
    if (isImagePath(item.resource)) {
      chip.appendChild(thumbnail(String(item.resource), String(item.name)));
      chip.classList.add('chip-image');
      chip.addEventListener('click', (e) => {
        if (!e.target.closest('.chip-remove')) openImageBox(String(item.resource));
      });
    }
    chip.appendChild(el('span', 'chip-name', item.name));
    const remove = button('chip-remove', '✕');
    remove.addEventListener('click', () => {
      attached = attached.filter((a) => a !== item);
      paintChips();
    });
    chip.appendChild(remove);
    box.appendChild(chip);
  }
}

// The mark that tells the agents about attachment number n (from 1).
function attachmentMark(item, n) {
  const name = String(item.name || '').replace(/]/g, '');
  const resource = String(item.resource || '');
  const head = '----附件' + n + '：' + name + '----';
  if (item.kind === 'node' || resource.startsWith('node:')) {
    const page = (item.page ? String(item.page) : resource.slice('node:'.length).replace(/~\d+$/, '')).replace(/[|\]]/g, '');
    const lines = [head, '[[ref:node:' + page + '~' + n + '|' + name + ']]',
      '用户指定的整块 DOM 节点（不是文件，不要上传，不要改别的区块）：', '路径 ' + page];
    if (item.tag) {
      lines.push('标签 <' + item.tag + (item.id ? ' id=' + item.id : '') + (item.class ? ' class=' + item.class : '') + '>');
    }
    if (item.html) lines.push(String(item.html));
    return lines.join('\n');
  }
  return head + '\n[[ref:' + resource + '|' + name + ']]';
}

// The attachments' marks, then the typed text; empty parts left out.
function messageText() {
  const marks = attached.map((item, i) => attachmentMark(item, i + 1)).join('\n\n');
  const typed = $('chatInput').value.trim();
  return [marks, typed].filter((part) => part !== '').join('\n\n');
}

// ---- preview addresses ----

let previewBaseURL = '';
let previewBaseAsk = null;

// The preview server's base, asked once and kept when not empty; an empty
// or failed answer is asked again next time (the server may start later).
function previewBase() {
  if (!previewBaseAsk) {
    const ask = Promise.resolve().then(() => app().PreviewBase()).then((base) => {
      previewBaseURL = base == null ? '' : String(base);
      return previewBaseURL;
    }, () => '');
    previewBaseAsk = ask;
    ask.then((base) => { if (!base && previewBaseAsk === ask) previewBaseAsk = null; });
  }
  return previewBaseAsk;
}

// The address of a site file on the preview server ("" without a server).
function filePreviewURL(path) {
  return previewBaseURL ? previewBaseURL + 'file?rel=' + encodeURIComponent(String(path)) : '';
}

// A thumbnail of a site image; without a preview server its label instead.
function thumbnail(path, label) {
  const img = el('img', 'thumb');
  img.alt = label || path;
  img.title = path;
  previewBase().then(() => {
    const url = filePreviewURL(path);
    if (url) img.src = url;
    else img.replaceWith(el('span', 'thumb-missing', label || path));
  });
  return img;
}

// ---- bubbles ----

// Writes text into `box`, turning every [[ref:path|label]] into a thumbnail
// or a link; returns the text as copied (each reference by its label).
function renderText(box, text) {
  const source = String(text == null ? '' : text);
  let copy = '';
  let at = 0;
  for (const m of source.matchAll(REF_MARK)) {
    if (m.index > at) box.appendChild(document.createTextNode(source.slice(at, m.index)));
    box.appendChild(refNode(m[1], m[2]));
    copy += source.slice(at, m.index) + m[2];
    at = m.index + m[0].length;
  }
  box.appendChild(document.createTextNode(source.slice(at)));
  return copy + source.slice(at);
}

function refNode(path, label) {
  if (isImagePath(path) && !path.startsWith('snippet:')) {
    const img = thumbnail(path, label);
    img.classList.add('ref', 'ref-image');
    img.addEventListener('click', () => openImageBox(path));
    return img;
  }
  if (path.startsWith('snippet:')) return el('span', 'ref ref-snippet', label || path);
  const link = button('ref ref-link', label || path);
  link.title = path;
  link.dataset.open = path.startsWith('node:') ? path.slice('node:'.length).replace(/~\d+$/, '') : path;
  return link;
}

// Adds a bubble ("user" or "agent") with its text and time (now when
// empty) and returns it. Only the last bubbles stay in the view.
function appendChat(role, text, at) {
  const view = $('chatView');
  const bubble = el('div', 'bubble ' + (role === 'user' ? 'user' : 'agent'));
  const head = el('div', 'bubble-head');
  head.appendChild(el('span', 'bubble-time', at || nowMinute()));
  const headButton = (className, key, action) => {
    const b = button(className, t(key));
    b.setAttribute('data-i18n', key);
    b.hidden = true;
    b.addEventListener('click', () => action(bubble, b));
    head.appendChild(b);
  };
  headButton('bubble-copy', 'copy', copyBubble);
  if (role !== 'user') headButton('bubble-undo', 'undo', undoAnswer);
  bubble.appendChild(head);
  const card = el('div', 'bubble-card');
  bubble.appendChild(card);
  if (text) {
    const body = el('div', 'bubble-text');
    setCopyText(bubble, renderText(body, text));
    card.appendChild(body);
  }
  view.appendChild(bubble);
  const bubbles = view.querySelectorAll(':scope > .bubble');
  for (let i = 0; i < bubbles.length - CHAT_MAX_BUBBLES; i++) bubbles[i].remove();
  scrollChat();
  return bubble;
}

function scrollChat() {
  const view = $('chatView');
  view.scrollTop = view.scrollHeight;
}

function cardOf(bubble) {
  return bubble.querySelector('.bubble-card');
}

function setCopyText(bubble, text) {
  bubble.copyText = text == null ? '' : String(text);
  bubble.querySelector('.bubble-copy').hidden = bubble.copyText === '';
}

function copyBubble(bubble, button) {
  copyText(bubble.copyText).then(() => flashCopied(button, t('copy')), () => toast(t('copyFail')));
}

// ---- the waiting clock ----

let waitClock = null;  // { bubble, timer, started, text }

function elapsedText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? s + 's' : Math.floor(s / 60) + 'm' + pad2(s % 60) + 's';
}

function startClock(bubble) {
  stopClock();
  streamText = '';
  const clock = el('div', 'wait-clock');
  const dots = el('span', 'dots', '···');
  dots.title = t('thinking');
  clock.appendChild(dots);
  const label = el('span', 'wait-text');
  clock.appendChild(label);
  cardOf(bubble).appendChild(clock);
  const started = Date.now();
  const tick = () => { label.textContent = t('waitingElapsed', { time: elapsedText(Date.now() - started) }); };
  tick();
  waitClock = { bubble, timer: setInterval(tick, 1000) };
}

// Stops the clock (of `bubble` only, when given) and takes it off the page.
function stopClock(bubble) {
  if (!waitClock || (bubble && waitClock.bubble !== bubble)) return;
  clearInterval(waitClock.timer);
  const clock = waitClock.bubble.querySelector('.wait-clock');
  if (clock) clock.remove();
  waitClock = null;
}

// ---- live turn: streamed text and tool rows ----

function onChatDelta(piece) {
  if (!liveReply || userHalted || piece == null || piece === '') return;
  streamText += String(piece);
  const card = cardOf(liveReply);
  let block = card.querySelector('.stream-text');
  if (!block) {
    block = el('div', 'stream-text');
    const clock = card.querySelector('.wait-clock');
    if (clock) clock.after(block);
    else card.appendChild(block);
  }
  block.textContent = streamText;
  scrollChat();
}

// The foldable track of tool rows of a bubble, made on first need above
// the waiting clock.
function toolTrack(bubble) {
  const card = cardOf(bubble);
  let track = card.querySelector('.tool-track');
  if (track) return track;
  track = el('div', 'tool-track');
  const head = button('tool-fold');
  head.addEventListener('click', () => foldTrack(track, !track.classList.contains('folded')));
  track.appendChild(head);
  track.appendChild(el('div', 'tool-rows'));
  card.prepend(track);
  foldTrack(track, false);
  return track;
}

function foldTrack(track, folded) {
  track.classList.toggle('folded', folded);
  const count = track.querySelectorAll('.tool-row').length;
  track.querySelector('.tool-fold').textContent = folded ? t('expand') + '（' + count + '）' : t('collapse');
  track.querySelector('.tool-rows').hidden = folded;
}

// A tool row: new for a running note, else the last open row of that name
// when there is one.
function showToolNote(note, bubble) {
  const target = bubble || liveReply;
  if (!target || !note) return;
  const name = String(note.name || '');
  const status = String(note.status || '');
  const rows = toolTrack(target).querySelector('.tool-rows');
  let row = null;
  if (status !== 'running') {
    const open = Array.from(rows.children).filter((r) => r.toolName === name && r.toolStatus === 'running');
    row = open.length ? open[open.length - 1] : null;
  }
  if (!row) {
    row = el('div', 'tool-row');
    rows.appendChild(row);
  }
  paintToolRow(row, Array.from(rows.children).indexOf(row) + 1, note);
  const track = rows.parentElement;
  foldTrack(track, track.classList.contains('folded'));
  if (!bubble) scrollChat();
}

function paintToolRow(row, position, note) {
  const name = String(note.name || '');
  const status = String(note.status || '');
  row.toolName = name;
  row.toolStatus = status;
  row.className = 'tool-row ' + (status === 'done' ? 'done' : status === 'failed' ? 'failed' : 'running');
  row.replaceChildren();
  let detail = String(note.line || '');
  if (name && detail.startsWith(name + '：')) detail = detail.slice(name.length + 1);
  detail = detail.trim();
  // A result line of the name alone carries no detail.
  if (detail === name) detail = '';
  const desc = String(note.desc || '').trim() || TOOL_DESC[name] || detail;
  row.appendChild(el('span', 'tool-num', status === 'done' ? '✓' : status === 'failed' ? '✕' : String(position)));
  const body = el('div', 'tool-body');
  body.appendChild(el('div', 'tool-title', position + '. ' + desc));
  if (detail && detail !== desc) {
    const line = el('div', 'tool-detail');
    linkSitePaths(line, detail);
    body.appendChild(line);
  }
  if (status === 'failed') body.appendChild(el('span', 'tool-failed', t('toolFail')));
  row.appendChild(body);
}

// Site paths in a tool's detail become links: a file opens, a folder is
// revealed in the tree.
function linkSitePaths(box, text) {
  let at = 0;
  for (const m of text.matchAll(SITE_PATH)) {
    const path = m[0].trimEnd();
    if (m.index > at) box.appendChild(document.createTextNode(text.slice(at, m.index)));
    const link = button('ref ref-link', path);
    const last = path.split('/').pop();
    if (/\.[A-Za-z0-9]{1,8}$/.test(last)) link.dataset.open = path;
    else link.dataset.reveal = path;
    box.appendChild(link);
    at = m.index + path.length;
  }
  box.appendChild(document.createTextNode(text.slice(at)));
}

// ---- questions and choices ----

function collectStrings(value, depth, out) {
  if (typeof value === 'string') {
    for (const line of flattenText(value, depth + 1).split('\n')) {
      const s = line.trim();
      if (s !== '') out.push(s);
    }
  } else if (Array.isArray(value)) {
    for (const item of value) collectStrings(item, depth, out);
  }
  return out;
}

// A question text as plain lines: JSON strings and arrays of strings are
// unpacked (up to 4 levels), and literal "\n" sequences become breaks.
function flattenText(text, depth = 0) {
  let s = String(text == null ? '' : text).trim();
  if (depth < 4 && (s.startsWith('[') || s.startsWith('"'))) {
    try {
      const joined = collectStrings(JSON.parse(s), depth, []).join('\n');
      if (joined !== s) s = joined;
    } catch (e) { /* not JSON: kept as written */ }
  }
  if (!/[\r\n]/.test(s) && s.includes('\\n')) s = s.split('\\r\\n').join('\n').split('\\n').join('\n');
  return s;
}

// Questions read from a reply that lists lettered options.
function questionsFromReply(reply) {
  const title = [];
  const options = [];
  const seen = new Set();
  for (const raw of flattenText(reply).split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const m = OPTION_MARK.exec(line);
    if (m && m[2].trim() !== '') {
      const letter = m[1].toUpperCase();
      if (seen.has(letter)) continue;
      seen.add(letter);
      options.push(letter + '. ' + m[2].trim());
    } else if (options.length === 0) {
      title.push(line);
    }
  }
  if (options.length < 2) return [];
  const head = title.join('\n');
  return head !== '' && head.length <= 240 ? [head, ...options] : options;
}

// The title and options of a choice box.
function choicesOf(questions) {
  const lines = [];
  for (const q of questions) {
    for (const line of flattenText(q).split('\n')) if (line.trim() !== '') lines.push(line.trim());
  }
  const title = [];
  const options = [];
  if (lines.some((line) => OPTION_MARK.test(line))) {
    for (const line of lines) {
      const m = OPTION_MARK.exec(line);
      if (!m) { title.push(line); continue; }
      const letter = m[1].toUpperCase();
      options.push({ letter, text: m[2].trim() || letter });
    }
  } else {
    lines.slice(0, 8).forEach((line, i) => {
      options.push({ letter: 'ABCDEFGH'[i], text: line.replace(/^\d+[.、．]\s*/, '') });
    });
  }
  return { title: title.join('\n'), options };
}

let choiceCountdown = null;  // { box, timer }

function stopCountdown() {
  if (!choiceCountdown) return;
  clearInterval(choiceCountdown.timer);
  const line = choiceCountdown.box.querySelector('.choice-countdown');
  if (line) line.remove();
  choiceCountdown = null;
}

function optionLine(option) {
  return option.letter + '. ' + option.text;
}

function supplementLines(box, picked) {
  const lines = picked ? [optionLine(picked)] : [];
  const extra = box.querySelector('.choice-extra').value.trim();
  if (extra) lines.push(t('choiceExtra') + '：' + extra);
  return lines;
}

// Sends the chosen lines as the next message, once no turn is in flight.
function submitChoice(box, lines) {
  if (!box.isConnected || lines.length === 0) return;
  if (btnSending) {
    setTimeout(() => submitChoice(box, lines), 50);
    return;
  }
  if (choiceCountdown && choiceCountdown.box === box) stopCountdown();
  box.remove();
  $('chatInput').value = lines.join('\n');
  $('sendBtn').click();
}

// Draws the choice box of `questions` into `card`. With `countdown` the
// recommended option answers by itself after a minute.
function drawChoices(card, questions, countdown) {
  const { title, options } = choicesOf(questions);
  if (options.length === 0) return;
  stopCountdown();
  const box = el('div', 'choices');
  if (title) box.appendChild(el('div', 'choice-title', title));
  const recommended = options.find((o) => o.text.includes('推荐')) || options[0];
  let picked = null;
  for (const option of options) {
    const btn = button('choice' + (option === recommended ? ' recommended' : ''), optionLine(option));
    btn.addEventListener('click', () => {
      picked = option;
      stopCountdown();
      submitChoice(box, supplementLines(box, option));
    });
    box.appendChild(btn);
  }
  const row = el('div', 'choice-row');
  const extra = el('input', 'choice-extra');
  extra.type = 'text';
  extra.placeholder = t('choiceExtra');
  extra.addEventListener('input', () => { if (choiceCountdown && choiceCountdown.box === box) stopCountdown(); });
  row.appendChild(extra);
  const send = button('choice-send', t('send'));
  send.addEventListener('click', () => submitChoice(box, supplementLines(box, picked)));
  row.appendChild(send);
  box.appendChild(row);
  card.appendChild(box);
  const texts = [title, ...options.map((o) => o.text)].join('\n');
  if (!countdown || NO_AUTO_CHOICE.some((word) => texts.includes(word))) return;
  const line = el('div', 'choice-countdown');
  box.appendChild(line);
  let left = CHOICE_SECONDS;
  line.textContent = t('choiceAutoHint', { n: left });
  const timer = setInterval(() => {
    if (!box.isConnected || btnSending) {
      stopCountdown();
      return;
    }
    left -= 1;
    if (left > 0) {
      line.textContent = t('choiceAutoHint', { n: left });
      return;
    }
    stopCountdown();
    submitChoice(box, [optionLine(recommended), CHOICE_TIMEOUT_LINE]);
  }, 1000);
  choiceCountdown = { box, timer };
}

// ---- a finished turn ----

function paintStopped(bubble) {
  stopClock(bubble);
  const card = cardOf(bubble);
  card.replaceChildren(el('div', 'bubble-text', t('stopped')));
  setCopyText(bubble, t('stopped'));
  bubble.querySelector('.bubble-undo').hidden = bubble.undone === true;
}

function nonEmpty(list) {
  return Array.isArray(list) ? list.filter((q) => q != null && String(q).trim() !== '').map(String) : [];
}

// Draws a finished turn into its bubble. `live` is false for turns of the
// history: they show their choices without answering by themselves and do
// not ask for the state again.
function paintTurn(bubble, turn, live = true) {
  const tn = turn || {};
  stopClock(bubble);
  if (liveReply === bubble) liveReply = null;
  const card = cardOf(bubble);
  card.replaceChildren();
  const tools = Array.isArray(tn.tools) ? tn.tools.filter(Boolean) : [];
  for (const tool of tools) showToolNote(tool, bubble);
  const note = String(tn.note || '');
  const lines = [note, String(tn.changes || ''), tn.preview ? t('draftReady') : ''].filter((s) => s.trim() !== '');
  if (lines.length) card.appendChild(el('div', 'program-note', lines.join('\n')));
  const reply = String(tn.reply || '');
  let questions = nonEmpty(tn.questions);
  if (questions.length === 0) questions = questionsFromReply(reply);
  let copy = '';
  if (tn.needModel) {
    const line = el('div', 'bubble-text ready-hint');
    line.appendChild(document.createTextNode(t('noModelBefore')));
    const link = button('ref ref-link model-link', t('noModelLink'));
    link.addEventListener('click', () => openModelDialog());
    line.appendChild(link);
    line.appendChild(document.createTextNode(t('noModelAfter')));
    card.appendChild(line);
  } else if (tn.needLogin) {
    card.appendChild(el('div', 'bubble-text ready-hint', t('waitLogin')));
    if (live) app().GetState().then(paint, fail);
  } else if (reply.trim() !== '' && !(tools.length && PLACEHOLDER_REPLIES.includes(reply.trim()))) {
    const body = el('div', 'bubble-text reply' + (tools.length ? ' solution' : ''));
    copy = renderText(body, reply);
    card.appendChild(body);
    if (questions.length === 0 && (reply.split('\n').length > 6 || reply.length > 240)) {
      body.classList.add('folded');
      const more = button('reply-expand', t('expand'));
      more.addEventListener('click', () => { body.classList.remove('folded'); more.remove(); });
      card.appendChild(more);
    }
  }
  if (tn.needModel || tn.needLogin) copy = reply.trim() !== '' ? reply : '';
  copy = [copy, ...questions].filter((s) => s !== '').join('\n');
  if (copy === '') copy = note;
  drawChoices(card, questions, live);
  const flags = tn.needModel || tn.needLogin || tn.preview || String(tn.changes || '') !== '';
  if (note === '' && reply === '' && tools.length === 0 && !flags && questions.length === 0) {
    card.appendChild(el('div', 'bubble-text empty-reply', t('emptyReply')));
  }
  const track = card.querySelector('.tool-track');
  if (track) foldTrack(track, true);
  setCopyText(bubble, copy);
  bubble.querySelector('.bubble-undo').hidden = bubble.undone === true;
  bubble.turnId = String(tn.turnId || '');
}

// ---- send and stop ----

async function sendMessage() {
  if (rightTab === 'reception') return;
  if (btnSending) {
    stopTurn();
    return;
  }
  stopCountdown();
  const text = messageText();
  if (text === '') return;
  const task = creatingTask;
  appendChat('user', text, '');
  const input = $('chatInput');
  input.value = '';
  growInput();
  attached = [];
  paintChips();
  switchRightTab('chat');
  const bubble = appendChat('agent', '', '');
  startClock(bubble);
  userHalted = false;
  liveReply = bubble;
  btnSending = true;
  creatingTask = false;
  paintSendMode(true);
  try {
    const turn = task ? await app().CreateChat(text, 'create') : await app().SendChat(text);
    if (userHalted) {
      paintStopped(bubble);
      return;
    }
    if (turn && turn.needLogin) loginResend = { text, origin: state.origin || '' };
    btnSending = false;
    paintSendMode(false);
    paintTurn(bubble, turn);
    const changed = turn && Array.isArray(turn.changedFiles) ? turn.changedFiles : [];
    markAiTouched(changed);
    if (turn && (turn.filesChanged || turn.preview || changed.length > 0)) {
      loadTree();
      followAiEdits(changed);
    }
  } catch (e) {
    if (userHalted) {
      paintStopped(bubble);
    } else {
      const raw = errorText(e);
      const message = raw.trim() === '' ? t('requestFail') : trServer(raw);
      cardOf(bubble).replaceChildren(el('div', 'bubble-text failed', message));
      setCopyText(bubble, message);
    }
  } finally {
    stopClock(bubble);
    if (liveReply === bubble) liveReply = null;
    btnSending = false;
    paintSendMode(false);
  }
}

function stopTurn() {
  userHalted = true;
  if (liveReply) paintStopped(liveReply);
  Promise.resolve().then(() => app().StopChat()).catch(fail);
}

// ---- delete authorisation in the live reply ----

const AUTH_CHOICES = [['A', 'authOnce', 'confirm'], ['B', 'deleteAlways', 'always'], ['C', 'cancel', 'cancel']];

// Shows a delete question as choices in the live reply; false when there
// is no live reply to show it in.
function askDeleteInChat(asked) {
  if (!liveReply) return false;
  const card = cardOf(liveReply);
  const old = card.querySelector('.auth-box');
  if (old) old.remove();
  const box = el('div', 'choices auth-box');
  box.appendChild(el('div', 'choice-title', t('deleteToolAsk', { what: String(asked == null ? '' : asked) })));
  const buttons = AUTH_CHOICES.map(([letter, key, answer]) => {
    const btn = button('choice', letter + '. ' + t(key));
    btn.addEventListener('click', async () => {
      for (const b of buttons) b.disabled = true;
      try {
        await app().AnswerDelete(answer);
        box.remove();
      } catch (e) {
        if (!box.classList.contains('done')) for (const b of buttons) b.disabled = false;
        fail(e);
      }
    });
    box.appendChild(btn);
    return btn;
  });
  card.appendChild(box);
  scrollChat();
  return true;
}

// The question was settled elsewhere: every authorisation box is finished.
function finishAuthBoxes() {
  for (const box of document.querySelectorAll('#chatView .auth-box')) {
    box.classList.add('done');
    for (const b of box.querySelectorAll('button')) b.disabled = true;
  }
}

// ---- undo ----

async function undoAnswer(bubble, button) {
  if (bubble.undone === true || btnSending) return;
  button.disabled = true;
  try {
    const result = await app().UndoTurn(bubble.turnId || '');
    const files = result && Array.isArray(result.files) ? result.files : [];
    if (files.length > 0) {
      bubble.undone = true;
      button.textContent = t('undoDone');
      button.setAttribute('data-i18n', 'undoDone');
      button.classList.add('done');
      markAiTouched(files);
      loadTree();
    } else {
      toast(t('undoEmpty'));
    }
  } catch (e) {
    warn('undoFail', e);
  } finally {
    if (bubble.undone !== true) button.disabled = false;
  }
}

// ---- history ----

// Draws the last records of the signed-in site's chat, once per site.
// A failure never escapes: the repaint that asked goes on.
async function restoreChat() {
  const key = state.origin || 'local';
  if (chatLoadedFor === key) return chatRestoring;
  chatLoadedFor = key;
  $('chatView').replaceChildren();
  let records;
  try {
    records = await app().ChatHistory();
  } catch (e) {
    if (chatLoadedFor === key) chatLoadedFor = '';
    warn('historyFail', e);
    return undefined;
  }
  // Another site was shown meanwhile.
  if (chatLoadedFor !== key) return undefined;
  const list = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
  for (const record of list.slice(-CHAT_MAX_BUBBLES)) {
    if (record.role === 'user') {
      appendChat('user', String(record.text || ''), String(record.at || ''));
    } else if (record.role === 'agent') {
      paintTurn(appendChat('agent', '', String(record.at || '')), record, false);
    }
  }
  return undefined;
}

// ---- wiring ----

$('sendBtn').addEventListener('click', () => { sendMessage(); });
$('chatInput').addEventListener('keydown', onInputKey);
$('chatInput').addEventListener('input', () => {
  growInput();
  if (!btnSending) paintSendMode(false);
});
$('chatInput').addEventListener('focus', () => {
  const input = $('chatInput');
  if (creatingTask && input.value === '') {
    input.setAttribute('data-i18n-ph', 'ask');
    input.placeholder = t('ask');
  }
});
$('chatInput').addEventListener('paste', onInputPaste);
$('inputDock').addEventListener('dragenter', onDockDrag);
$('inputDock').addEventListener('dragover', onDockDrag);
$('inputDock').addEventListener('dragleave', () => $('inputDock').classList.remove('drop-on'));
$('inputDock').addEventListener('drop', onDockDrop);
$('tabChat').addEventListener('click', () => switchRightTab('chat'));
$('tabTasks').addEventListener('click', () => switchRightTab('pipeline'));
$('tabReception').addEventListener('click', () => switchRightTab('reception'));
$('islandClose').addEventListener('click', toggleRightIsland);
// Links in replies and tool rows open a file or show a folder in the tree.
$('chatView').addEventListener('click', (e) => {
  const link = e.target.closest('[data-open], [data-reveal]');
  if (!link) return;
  if (link.dataset.open) openResource(link.dataset.open);
  else revealResource(link.dataset.reveal);
});
$('fab').addEventListener('click', toggleRightIsland);
growInput();
paintSendMode(false);

// Page start.
if (typeof window.desk === 'object' && window.desk !== null) app().GetState().then(paint, fail);
