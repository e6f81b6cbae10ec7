// The middle area: the open file shown as a preview or in the source
// editor, saving with versions, the guide stage, the site move dialog and
// the trace view; and the page's own dialogs (the question box every
// script asks with, the buttons of the delete authorisation). Previews run
// in a frame that is sandboxed to same-origin only, Markdown goes through
// marked and then DOMPurify, and page titles and trace bodies are text.
'use strict';

// "preview" (default) or "code".
let viewMode = 'preview';
// The CodeMirror editor, made on first use.
let sourceEditor = null;
// The path whose text the editor holds ("" for none) and the text last
// written or loaded for it.
let sourceFor = '';
let sourceSaved = '';
// The page itself is filling the editor: its change is no edit.
let fillingSource = false;
// Every preview write takes the next number; older answers are dropped.
let previewSeq = 0;
// The frame last loaded an address (a PDF) rather than inline content.
let frameShowsURL = false;
// Reloads after "resources" are ordered by their own counter.
let reloadSeq = 0;
// The pending save of a formatted file.
let formatTimer = null;
// The running leave question; a second request waits for it.
let leaving = null;
// The trace view is on.
let traceOn = false;

const MISSING_FILE = ['不在原路径', 'cannot find the path', 'no such file'];
const FORMAT_SAVE_DELAY = 500;

function isMissingFile(error) {
  const text = errorText(error).toLowerCase();
  return MISSING_FILE.some((m) => text.includes(m.toLowerCase()));
}

// ---- text rules ----

// Line ends made LF.
function normText(text) {
  return String(text == null ? '' : text).replace(/\r\n?/g, '\n');
}

// Equal after normalising line ends, or after also dropping trailing LFs.
function sameText(a, b) {
  const x = normText(a);
  const y = normText(b);
  return x === y || x.replace(/\n+$/, '') === y.replace(/\n+$/, '');
}

function editorMode(path) {
  const name = baseName(path).toLowerCase();
  if (/\.html?$/.test(name)) return 'htmlmixed';
  if (name.endsWith('.js')) return 'javascript';
  if (name.endsWith('.css')) return 'css';
  if (name.endsWith('.md')) return 'markdown';
  if (/\.(xml|svg)$/.test(name)) return 'xml';
  return 'text/plain';
}

// Plain text shown as such: no mode, and not JSON.
function isPlainText(path) {
  return editorMode(path) === 'text/plain' && !baseName(path).toLowerCase().endsWith('.json');
}

function isMaterialJSON(path) {
  return path.startsWith('物料/') && baseName(path).toLowerCase().endsWith('.json');
}

// The text formatted by js-beautify for its mode; unchanged for another
// mode or when the beautifier throws.
function formatSource(text, mode) {
  const options = { indent_size: 2 };
  try {
    if (mode === 'htmlmixed' || mode === 'xml') return html_beautify(text, options);
    if (mode === 'javascript') return js_beautify(text, options);
    if (mode === 'css') return css_beautify(text, options);
  } catch (e) {
    return text;
  }
  return text;
}

// ---- progress ----

let busyCount = 0;

// Runs `fn` with the progress bar of the middle area shown.
async function withProgress(fn) {
  busyCount += 1;
  $('centreBusy').hidden = false;
  try {
    return await fn();
  } finally {
    busyCount -= 1;
    if (busyCount === 0) $('centreBusy').hidden = true;
  }
}

// ---- the source editor ----

function editor() {
  if (sourceEditor) return sourceEditor;
  sourceEditor = CodeMirror($('editorHost'), {
    lineNumbers: true,
    lineWrapping: true,
    foldGutter: true,
    gutters: ['CodeMirror-linenumbers', 'CodeMirror-foldgutter'],
  });
  sourceEditor.on('change', () => {
    if (fillingSource || !currentFile || sourceFor !== normPath(currentFile.resource)) return;
    currentFile.content = sourceEditor.getValue();
  });
  sourceEditor.on('contextmenu', (cm, e) => {
    e.preventDefault();
    openEditMenu(e.clientX, e.clientY, { from: 'editor', text: cm.getSelection(), selected: true, image: null, block: null });
  });
  sourceEditor.on('blur', (cm, e) => {
    if ($('editorWrap').hidden) return;
    // Focus that moves into the page's own question or the edit menu has
    // not left the editor: the find and replace questions ask from there.
    const to = e && e.relatedTarget;
    if (to && ($('askDialog').contains(to) || $('editMenu').contains(to))) return;
    confirmLeaveSource().catch((err) => {
      // The file went away under the editor: it is closed quietly.
      if (isMissingFile(err)) closeOpenFile();
      else fail(err);
    });
  });
  return sourceEditor;
}

function fillSource(text) {
  const cm = editor();
  fillingSource = true;
  try {
    cm.setValue(text);
    cm.clearHistory();
  } finally {
    fillingSource = false;
  }
}

function applyReadOnly(readOnly) {
  if (sourceEditor) sourceEditor.setOption('readOnly', readOnly ? true : false);
}

// The editor holds the open file with edits not yet saved.
function sourceDirty() {
  if (!sourceEditor || !currentFile || sourceFor === '' || sourceFor !== normPath(currentFile.resource)) return false;
  return !sameText(sourceEditor.getValue(), sourceSaved);
}

// ---- opening and closing ----

// Leaves the open file before another opens: images and media have
// nothing to save, anything else may ask the leave question.
async function flushEditIfSwitch() {
  if (!currentFile || mediaKind(currentFile.resource)) return;
  await confirmLeaveSource();
}

async function openResource(path, opts = {}) {
  const target = normPath(path);
  setTrace(false);
  if (currentFile && normPath(currentFile.resource) !== target) {
    try {
      await flushEditIfSwitch();
    } catch (e) {
      if (!isMissingFile(e)) {
        if (!opts.quiet) fail(e);
        return;
      }
      forgetOpenFile();
    }
  }
  if (currentFile && normPath(currentFile.resource) === target && sourceDirty()) {
    showStage();
    clearAiTouched(target);
    return;
  }
  try {
    const file = await withProgress(() => app().OpenResource(target));
    expandTo(target);
    showFileBody(file);
    clearAiTouched(target);
    loadTree();
  } catch (e) {
    if (isMissingFile(e) && currentFile && normPath(currentFile.resource) === target) {
      closeOpenFile();
      loadTree();
    }
    if (!opts.quiet) fail(e);
  }
}

function showFileBody(file) {
  if (!file || typeof file !== 'object') return;
  file.resource = normPath(file.resource);
  currentFile = file;
  // The editor takes the text afresh when the stage is drawn.
  sourceFor = '';
  findFrom = 0;
  sourceSaved = '';
  paintVersions();
  showStage();
  paintTree();
}

function forgetOpenFile() {
  currentFile = null;
  sourceFor = '';
  sourceSaved = '';
  clearTimeout(formatTimer);
}

// The open file is gone: the guide stage shows.
function closeOpenFile() {
  forgetOpenFile();
  if (sourceEditor) fillSource('');
  paintVersions();
  showStage();
  paintTree();
}

// ---- the stage ----

const STAGE_PARTS = ['editorWrap', 'guide', 'textView', 'previewFrame', 'debugView'];

function showOnly(id) {
  for (const part of STAGE_PARTS) $(part).hidden = part !== id;
}

function showStage() {
  $('visitorPane').hidden = true;
  if (traceOn) {
    showOnly('debugView');
    return;
  }
  if (!currentFile) {
    showOnly('guide');
    return;
  }
  const file = currentFile;
  const path = normPath(file.resource);
  const kind = mediaKind(path);
  if (kind) {
    if (sourceEditor) fillSource('');
    sourceFor = '';
    showMedia(file, path, kind);
    return;
  }
  const mode = editorMode(path);
  const fresh = sourceFor !== path;
  const cm = editor();
  let text = fresh ? normText(file.content) : cm.getValue();
  // An old version on display is formatted neither for the eye nor for the
  // store: it becomes the file's text only when the operator saves it.
  if (fresh && !file.readOnly && !isMaterialJSON(path) && !isPlainText(path) && !showsOldVersion(file)) {
    const formatted = formatSource(text, mode);
    // A beautifier that only changes the final line feeds changed nothing.
    if (!sameText(formatted, text)) {
      text = formatted;
      file.content = formatted;
      saveFormatted(file, formatted);
    }
  }
  if (fresh) {
    fillSource(text);
    sourceFor = path;
    sourceSaved = text;
  } else if (cm.getValue() !== text) {
    fillSource(text);
  }
  cm.setOption('mode', mode);
  cm.setOption('lineWrapping', true);
  cm.setOption('readOnly', file.readOnly ? true : false);
  if (viewMode === 'code') {
    showOnly('editorWrap');
    requestAnimationFrame(() => cm.refresh());
    return;
  }
  showFilePreview(file, path, text);
}

function showFilePreview(file, path, text) {
  const name = baseName(path).toLowerCase();
  if (isPlainText(path)) {
    showOnly('textView');
    $('textView').textContent = text;
    return;
  }
  showOnly('previewFrame');
  if (isMaterialJSON(path)) {
    showPreviewDoc(materialDoc(text));
  } else if (name.endsWith('.md') || file.preview) {
    showPreviewDoc(articleDoc(DOMPurify.sanitize(marked.parse(text))));
  } else {
    const seq = ++previewSeq;
    previewBase().then((base) => {
      if (seq !== previewSeq || !currentFile || normPath(currentFile.resource) !== path || viewMode !== 'preview' || traceOn) return;
      writeFrame(base ? prepareWebPreview(text, path, base) : text, seq);
    });
  }
}

function showMedia(file, path, kind) {
  showOnly('previewFrame');
  const url = String(file.preview || '') || filePreviewURL(path);
  if (!url && kind !== 'docx' && kind !== 'doc') {
    // The preview server's address is not known yet: drawn again once it is.
    previewBase().then((base) => { if (base && currentFile === file) showStage(); });
  }
  if (kind === 'image') {
    const doc = themedDoc();
    doc.body.classList.add('image');
    const img = doc.createElement('img');
    if (url) img.setAttribute('src', url);
    img.setAttribute('alt', baseName(path));
    doc.body.appendChild(img);
    showPreviewDoc(docHTML(doc));
  } else if (kind === 'pdf') {
    previewSeq += 1;
    const frame = $('previewFrame');
    frame.removeAttribute('sandbox');
    frame.removeAttribute('srcdoc');
    frame.src = url || 'about:blank';
    frameShowsURL = true;
  } else if (kind === 'video') {
    const doc = themedDoc();
    doc.body.classList.add('video');
    const video = doc.createElement('video');
    video.setAttribute('controls', '');
    if (url) video.setAttribute('src', url);
    doc.body.appendChild(video);
    showPreviewDoc(docHTML(doc));
  } else if (kind === 'docx') {
    showPreviewDoc(articleDoc(DOMPurify.sanitize(String(file.content || ''))));
  } else {
    const doc = themedDoc();
    const article = doc.createElement('article');
    article.appendChild(doc.createElement('p')).textContent = t('oldWord');
    doc.body.appendChild(article);
    showPreviewDoc(docHTML(doc));
  }
}

// ---- preview documents ----

// A document in the page's theme colours.
function themedDoc() {
  const doc = document.implementation.createHTMLDocument('');
  const css = getComputedStyle(document.documentElement);
  const v = (name) => css.getPropertyValue(name).trim();
  const style = doc.createElement('style');
  style.textContent = ':root{color-scheme:dark}'
    + 'html,body{margin:0;background:' + v('--card-bg') + ';color:' + v('--text-body') + ';font:14px/1.7 system-ui,sans-serif}'
    + 'body.image,body.video{height:100vh;display:flex;align-items:center;justify-content:center}'
    + 'body.image img,body.video video{max-width:100%;max-height:100vh;object-fit:contain}'
    + 'article{max-width:760px;margin:0 auto;padding:24px}'
    + 'h1,h2,h3,h4{color:' + v('--text-title') + '}a{color:' + v('--accent') + '}'
    + 'pre,code{background:' + v('--md-code-bg') + ';border-radius:6px}pre{padding:12px;overflow:auto;white-space:pre-wrap}'
    + 'table{border-collapse:collapse}td,th{border:1px solid ' + v('--md-border') + ';padding:4px 8px}img{max-width:100%}'
    + '.card{border:1px solid ' + v('--md-border') + ';border-radius:10px;padding:10px 14px;margin:10px 0}'
    + '.meta{color:' + v('--text-dim') + '}'
    + '::-webkit-scrollbar{width:6px;height:6px}::-webkit-scrollbar-thumb{background:' + v('--md-border') + ';border-radius:3px}';
  doc.head.appendChild(style);
  return doc;
}

function docHTML(doc) {
  return '<!doctype html>' + doc.documentElement.outerHTML;
}

// Sanitised markup inside an article of at most 760 px.
function articleDoc(cleanHTML) {
  const doc = themedDoc();
  const article = doc.createElement('article');
  article.innerHTML = cleanHTML;
  doc.body.appendChild(article);
  return docHTML(doc);
}

function addText(doc, parent, tag, text, className) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  node.textContent = String(text == null ? '' : text);
  parent.appendChild(node);
  return node;
}

// A material's JSON as a card; text that is not a JSON object in a pre.
function materialDoc(text) {
  const doc = themedDoc();
  const article = doc.createElement('article');
  doc.body.appendChild(article);
  let data = null;
  try { data = JSON.parse(text); } catch (e) { data = null; }
  if (!data || typeof data !== 'object' || Array.isArray(data)) {
    addText(doc, article, 'pre', text);
    return docHTML(doc);
  }
  if (data.title != null || data.body != null) {
    addText(doc, article, 'h2', data.title || '');
    addText(doc, article, 'div', [data.block_type, data.density, data.visual_focus].filter((x) => x != null && x !== '').join(' · '), 'meta');
    const body = addText(doc, article, 'p', data.body || '');
    body.style.whiteSpace = 'pre-wrap';
    for (const m of Array.isArray(data.media) ? data.media : []) {
      if (!m || typeof m !== 'object') continue;
      const card = doc.createElement('div');
      card.className = 'card';
      addText(doc, card, 'div', m.alt || m.type || m.uuid || '');
      addText(doc, card, 'div', m.url || '', 'meta');
      article.appendChild(card);
    }
    return docHTML(doc);
  }
  addText(doc, article, 'h2', data.name || data.path || '');
  for (const [key, field] of [['matPath', 'path'], ['matMime', 'mime_type'], ['matSize', 'size']]) {
    const card = doc.createElement('div');
    card.className = 'card';
    addText(doc, card, 'div', t(key), 'meta');
    addText(doc, card, 'div', data[field] == null ? '' : data[field]);
    article.appendChild(card);
  }
  return docHTML(doc);
}

const SITE_ROOTS = /^(物料|网页|文档|草稿)\//;
const LEAVE_ALONE = /^(data:|blob:|javascript:|mailto:|tel:|#|\/\/|https?:\/\/)/i;

// The preview server's address of a reference made in the page at
// `pagePath`; the value unchanged when it names no site file.
function previewAddress(value, pagePath, base) {
  const raw = String(value).trim();
  if (raw === '' || LEAVE_ALONE.test(raw)) return value;
  let ref = raw.split(/[?#]/)[0];
  try { ref = decodeURIComponent(ref); } catch (e) { /* kept as written */ }
  if (/^\/static\//i.test(ref)) return base + 'static/' + encodeURIComponent(ref.split('/').pop());
  ref = ref.replace(/^\.\//, '').replace(/^\//, '');
  const parts = SITE_ROOTS.test(ref) ? [] : parentPath(pagePath).split('/').filter((p) => p);
  for (const part of ref.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return base + 'file?rel=' + encodeURIComponent(parts.join('/'));
}

function rewriteCSSURLs(css, pagePath, base) {
  return css.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi, (m, q, url) => 'url(' + q + previewAddress(url, pagePath, base) + q + ')');
}

// The page's text with its references to site files pointed at the
// preview server and a base element for the rest.
function prepareWebPreview(text, pagePath, base) {
  const doc = new DOMParser().parseFromString(text, 'text/html');
  for (const node of doc.querySelectorAll('[src], [poster]')) {
    for (const attr of ['src', 'poster']) {
      if (node.hasAttribute(attr)) node.setAttribute(attr, previewAddress(node.getAttribute(attr), pagePath, base));
    }
  }
  for (const node of doc.querySelectorAll('[srcset]')) {
    const list = node.getAttribute('srcset').split(',').map((item) => {
      const [url, ...rest] = item.trim().split(/\s+/);
      return [previewAddress(url, pagePath, base), ...rest].join(' ');
    });
    node.setAttribute('srcset', list.join(', '));
  }
  for (const node of doc.querySelectorAll('[style]')) node.setAttribute('style', rewriteCSSURLs(node.getAttribute('style'), pagePath, base));
  for (const node of doc.querySelectorAll('style')) node.textContent = rewriteCSSURLs(node.textContent, pagePath, base);
  const baseEl = doc.createElement('base');
  baseEl.setAttribute('href', base);
  doc.head.insertBefore(baseEl, doc.head.firstChild);
  return '<!doctype html>' + doc.documentElement.outerHTML;
}

function showPreviewDoc(html) {
  writeFrame(html, ++previewSeq);
}

// Writes inline content into the sandboxed frame unless a newer write
// came first; after a loaded address the frame goes through a blank page.
function writeFrame(html, seq) {
  const frame = $('previewFrame');
  const write = () => {
    if (seq !== previewSeq) return;
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.srcdoc = html;
  };
  if (!frameShowsURL) {
    write();
    return;
  }
  frameShowsURL = false;
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    write();
  };
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.addEventListener('load', once, { once: true });
  frame.src = 'about:blank';
  requestAnimationFrame(once);
}

// The open file drawn again in the theme's colours.
function repaintPreviewTheme() {
  if (!currentFile || viewMode !== 'preview' || traceOn || mediaKind(currentFile.resource) === 'image') return;
  showStage();
}

// ---- saving ----

function metaLine(file) {
  return (Array.isArray(file.meta) ? file.meta : []).join(',');
}

// A file entering the editor formatted is stored formatted half a second
// later, without a version (on the CMS too for a linked page).
function saveFormatted(file, text) {
  clearTimeout(formatTimer);
  const path = normPath(file.resource);
  formatTimer = setTimeout(async () => {
    formatTimer = null;
    try {
      const saved = await withProgress(() => app().SaveResource(path, text, file.title || '', file.path || '', metaLine(file)));
      if (sourceFor === path) sourceSaved = text;
      if (saved && currentFile && normPath(currentFile.resource) === path) {
        saved.resource = normPath(saved.resource);
        currentFile = saved;
        paintVersions();
      }
    } catch (e) {
      if (!isMissingFile(e)) fail(e);
    }
  }, FORMAT_SAVE_DELAY);
}

// The operator's save: a version when the text is new.
async function commitSource(file, text) {
  if (file.readOnly) {
    toast(t('lockReadOnly'));
    return;
  }
  const path = normPath(file.resource);
  const answer = await withProgress(() => app().CommitEdit(path, text, file.title || '', file.path || '', metaLine(file)));
  if (sourceFor === path) sourceSaved = text;
  if (currentFile && normPath(currentFile.resource) === path) {
    currentFile.content = text;
    if (answer && answer.version) {
      currentFile.version = answer.version;
      currentFile.versions = answer.versions;
      paintVersions();
    }
  }
}

function revertSource() {
  fillSource(sourceSaved);
  if (currentFile) currentFile.content = sourceSaved;
  if (viewMode !== 'code') showStage();
}

// Asks whether to save edits before the editor is left; one question at
// a time. A failed save rejects.
function confirmLeaveSource() {
  const run = (leaving || Promise.resolve()).catch(() => undefined).then(leaveOnce);
  leaving = run.finally(() => { if (leaving === run) leaving = null; });
  return run;
}

async function leaveOnce() {
  if (!currentFile || !sourceEditor || sourceFor !== normPath(currentFile.resource)) return;
  const file = currentFile;
  if (file.readOnly) {
    if (sourceDirty()) revertSource();
    return;
  }
  if (!sourceDirty()) return;
  const text = sourceEditor.getValue();
  const yes = await askBox(t('saveSourceAsk', { name: file.resource }), '', false);
  if (currentFile !== file) return;
  if (yes) await commitSource(file, text);
  // A question that another one replaced was not answered: the edits stay
  // and are asked about when the editor is left again.
  else if ($('askDialog').hidden) revertSource();
}

// ---- reload after "resources" ----

function showsOldVersion(file) {
  const versions = Array.isArray(file.versions) ? file.versions : [];
  return versions.length > 0 && Boolean(file.version) && file.version !== versions[0];
}

async function reloadOpenFile() {
  if (!currentFile || sourceDirty() || showsOldVersion(currentFile)) return;
  const seq = ++reloadSeq;
  const path = normPath(currentFile.resource);
  try {
    const file = await app().OpenResource(path);
    if (seq !== reloadSeq || !currentFile || normPath(currentFile.resource) !== path || sourceDirty()) return;
    file.resource = normPath(file.resource);
    if (sourceFor === path && sameText(sourceEditor.getValue(), file.content)) {
      currentFile = file;
      paintVersions();
    } else {
      showFileBody(file);
    }
  } catch (e) {
    // The next change reloads again.
  }
}

// ---- versions ----

function paintVersions() {
  const box = $('verSwitch');
  const versions = currentFile && Array.isArray(currentFile.versions) ? currentFile.versions : [];
  box.hidden = versions.length === 0;
  $('verMenu').replaceChildren();
  box.classList.remove('open');
  if (versions.length === 0) return;
  $('verBtn').textContent = 'v' + (currentFile.version || versions[0]);
  for (const n of versions) {
    const row = el('div', 'dropdown-item ver-row');
    const label = el('span', 'ver-label', 'v' + n);
    row.appendChild(label);
    const del = button('ver-del', '×');
    del.hidden = Boolean(currentFile.readOnly);
    row.appendChild(del);
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      box.classList.remove('open');
      openVersion(n);
    });
    del.addEventListener('click', (e) => {
      e.stopPropagation();
      box.classList.remove('open');
      deleteVersion(n);
    });
    $('verMenu').appendChild(row);
  }
}

async function openVersion(n) {
  if (!currentFile) return;
  try {
    showFileBody(await withProgress(() => app().OpenVersion(normPath(currentFile.resource), n)));
  } catch (e) {
    fail(e);
  }
}

async function deleteVersion(n) {
  if (!currentFile) return;
  try {
    showFileBody(await app().DeleteVersion(normPath(currentFile.resource), n));
  } catch (e) {
    fail(e);
  }
  await loadTree();
}

$('verBtn').addEventListener('click', (e) => {
  e.stopPropagation();
  $('verSwitch').classList.toggle('open');
});

// ---- top bar ----

function setMode(mode) {
  viewMode = mode === 'code' ? 'code' : 'preview';
  $('btnCode').classList.toggle('active', viewMode === 'code');
  $('btnPreview').classList.toggle('active', viewMode === 'preview');
  setTrace(false);
  showStage();
}

function toggleWide() {
  const wide = $('centre').classList.toggle('expanded-mode');
  const btn = $('btnZoom');
  btn.textContent = wide ? '⤡' : '⤢';
  btn.setAttribute('data-i18n-title', wide ? 'zoomFit' : 'zoom');
  btn.title = t(wide ? 'zoomFit' : 'zoom');
}

$('btnCode').addEventListener('click', () => setMode('code'));
$('btnPreview').addEventListener('click', () => setMode('preview'));
$('btnZoom').addEventListener('click', toggleWide);
$('btnDebug').addEventListener('click', () => setTrace(!traceOn));

// ---- the guide stage ----

for (const chip of document.querySelectorAll('#guide [data-prompt]')) {
  chip.addEventListener('click', () => {
    const input = $('chatInput');
    input.value = chip.getAttribute('data-prompt') || '';
    input.dispatchEvent(new Event('input'));
    input.focus();
  });
}

document.addEventListener('click', () => {
  $('verSwitch').classList.remove('open');
});

// ---- attachments for the chat ----

// The block dragged out of the preview, kept for the chat input's drop.
let draggedBlock = null;

function takeDraggedBlock() {
  const block = draggedBlock;
  draggedBlock = null;
  return block;
}

function cutName(text, max) {
  const chars = Array.from(String(text));
  return chars.length > max ? chars.slice(0, max).join('') + '…' : chars.join('');
}

// The chat tab of the right panel, shown.
function showChatTab() {
  if ($('island').classList.contains('hidden')) toggleRightIsland();
  switchRightTab('chat');
}

// Selected text as a snippet attachment named by its first line.
function attachSnippet(text) {
  const value = String(text == null ? '' : text);
  const first = value.trim().split('\n')[0].trim();
  addChip({ name: cutName(first || '选中内容', 28), resource: 'snippet:' + value });
  showChatTab();
}

// An image as an attachment: by its site path when it has one, else
// looked up by name among the materials, else as a static file.
async function attachImage(file, name) {
  const ref = String(file == null ? '' : file);
  let resource = ref;
  if (!(ref.includes('/') && !ref.startsWith('/'))) {
    const bare = ref.split('/').pop();
    let found = '';
    try { found = String((await app().FindAsset(bare)) || ''); } catch (e) { found = ''; }
    resource = found || 'static:' + bare;
  }
  addChip({ name: String(name || ref.split('/').pop() || 'image'), resource });
  showChatTab();
}

// ---- the edit menu ----

// What the edit menu acts on: where it was opened ("editor" or "preview"),
// the picked text, whether that text is a selection, the picked image
// ({file, label}) and the block under the pointer as an attachment.
let editPick = { from: 'editor', text: '', selected: false, image: null, block: null };
// The find hits marked in the editor, and where the last one ended.
let findMarks = [];
let findFrom = 0;

const EDIT_ACTIONS = [
  ['cut', editCut], ['copy', editCopy], ['paste', editPaste],
  ['find', editFind], ['replace', editReplace], ['sendChat', editSendChat],
];

function closeEditMenu() {
  $('editMenu').hidden = true;
}

// Opens the edit menu at a point of the window, kept 8 px inside it.
function openEditMenu(x, y, pick) {
  editPick = pick;
  const menu = $('editMenu');
  menu.replaceChildren();
  for (const [key, action] of EDIT_ACTIONS) {
    const item = button('menu-item', t(key));
    item.dataset.key = key;
    if (key === 'find') item.appendChild(el('span', 'menu-hint', 'Ctrl+F'));
    // The editor keeps its focus (and its selection) while the menu is used.
    item.addEventListener('mousedown', (e) => e.preventDefault());
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      closeEditMenu();
      action().catch(fail);
    });
    menu.appendChild(item);
  }
  menu.hidden = false;
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - w - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - h - 8)) + 'px';
}

// The editor when it holds the open file, else null.
function heldEditor() {
  if (!sourceEditor || !currentFile || sourceFor === '' || sourceFor !== normPath(currentFile.resource)) return null;
  return sourceEditor;
}

// Edits of a read-only file are refused with the lock's note.
function writableEditor() {
  const cm = heldEditor();
  if (!cm) return null;
  if (currentFile.readOnly) {
    toast(t('lockReadOnly'));
    return null;
  }
  return cm;
}

async function readClipboard() {
  if (hasBridge() && desk.clipboard && typeof desk.clipboard.readText === 'function') {
    return String((await desk.clipboard.readText()) || '');
  }
  if (navigator.clipboard && typeof navigator.clipboard.readText === 'function') {
    return String((await navigator.clipboard.readText()) || '');
  }
  throw new Error(t('requestFail'));
}

// Replaces the first occurrence of `find` in the editor's text (from the
// preview); false when there is none. The text is not marked saved, so the
// leave question follows, and the preview is drawn again.
function replaceFirstInEditor(cm, find, replacement) {
  const at = find === '' ? -1 : cm.getValue().indexOf(find);
  if (at < 0) return false;
  cm.replaceRange(replacement, cm.posFromIndex(at), cm.posFromIndex(at + find.length));
  showStage();
  return true;
}

async function copyPicked(text) {
  if (text === '') return false;
  try {
    await copyText(text);
    return true;
  } catch (e) {
    warn('copyFail');
    return false;
  }
}

async function editCopy() {
  const cm = heldEditor();
  await copyPicked(editPick.from === 'editor' ? (cm ? cm.getSelection() : '') : editPick.text);
}

async function editCut() {
  if (editPick.from === 'editor') {
    const cm = heldEditor();
    const text = cm ? cm.getSelection() : '';
    if (!await copyPicked(text)) return;
    const target = writableEditor();
    if (target) target.replaceSelection('');
    return;
  }
  if (!await copyPicked(editPick.text)) return;
  const cm = writableEditor();
  if (cm) replaceFirstInEditor(cm, editPick.text, '');
}

async function editPaste() {
  const cm = writableEditor();
  if (!cm) return;
  const text = await readClipboard();
  if (editPick.from === 'editor') {
    cm.replaceSelection(text);
    cm.focus();
    return;
  }
  if (replaceFirstInEditor(cm, editPick.text, text)) return;
  cm.replaceRange(text, cm.posFromIndex(cm.getValue().length));
  showStage();
}

function clearFindMarks() {
  for (const mark of findMarks) mark.clear();
  findMarks = [];
}

// The text the find and replace questions start from.
function findPreset() {
  if (editPick.from === 'preview') return editPick.text;
  const cm = heldEditor();
  return cm ? cm.getSelection() : '';
}

// The editor in code mode, holding the open text file; null for none.
function codeEditor() {
  if (!currentFile || mediaKind(currentFile.resource)) return null;
  setMode('code');
  return heldEditor();
}

async function editFind() {
  const query = await askBox(t('findNext'), findPreset(), true);
  if (!query) return;
  const cm = codeEditor();
  if (!cm) return;
  const text = cm.getValue();
  let at = text.indexOf(query, findFrom);
  if (at < 0) at = text.indexOf(query);
  clearFindMarks();
  if (at < 0) return;
  findFrom = at + query.length;
  const from = cm.posFromIndex(at);
  const to = cm.posFromIndex(at + query.length);
  findMarks.push(cm.markText(from, to, { className: 'find-hit' }));
  cm.setSelection(from, to);
  cm.scrollIntoView({ from, to }, 80);
  cm.focus();
}

async function editReplace() {
  const query = await askBox(t('findNext'), findPreset(), true);
  if (!query) return;
  const replacement = await askBox(t('replaceWith'), editPick.text, true);
  if (replacement == null || replacement === query) return;
  const cm = codeEditor();
  if (!cm) return;
  if (currentFile.readOnly) {
    toast(t('lockReadOnly'));
    return;
  }
  const text = cm.getValue();
  const hits = [];
  for (let at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + query.length)) hits.push(at);
  clearFindMarks();
  if (hits.length === 0) return;
  cm.operation(() => {
    for (const at of hits.slice().reverse()) {
      cm.replaceRange(replacement, cm.posFromIndex(at), cm.posFromIndex(at + query.length));
    }
    // Where each replaced piece now lies.
    const shift = replacement.length - query.length;
    for (const [k, at] of hits.entries()) {
      const start = at + k * shift;
      findMarks.push(cm.markText(cm.posFromIndex(start), cm.posFromIndex(start + replacement.length), { className: 'find-hit' }));
    }
    cm.setSelection(cm.posFromIndex(hits[0]), cm.posFromIndex(hits[0] + replacement.length));
  });
  cm.focus();
}

async function editSendChat() {
  if (editPick.image) {
    await attachImage(editPick.image.file, editPick.image.label);
    return;
  }
  if (editPick.from === 'preview' && !editPick.selected && editPick.block) {
    addChip(editPick.block);
    showChatTab();
    return;
  }
  const text = editPick.from === 'editor' ? (heldEditor() ? sourceEditor.getSelection() : '') : editPick.text;
  if (text.trim() === '') return;
  attachSnippet(text);
}

document.addEventListener('click', closeEditMenu);

// ---- picking in the preview ----

const PICK_SKIP = new Set(['html', 'head', 'body', 'script', 'style']);
const PICK_BLOCKS = new Set(['section', 'article', 'header', 'nav', 'footer', 'main', 'aside', 'li', 'figure', 'picture',
  'img', 'video', 'svg', 'form', 'table', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol']);
// Marks the page puts on the shown document; never part of a block's HTML.
const PICK_HOVER = 'data-pick-hover';
const PICK_IMAGE = 'data-pick-image';
const BLOCK_HTML_MAX = 12000;

// Elements the page made draggable, as opposed to the document's own.
let pickDraggable = new WeakSet();

function tagOf(node) {
  return String(node.localName || node.tagName || '').toLowerCase();
}

// The nearest block at or above `node`.
function blockOf(node) {
  let n = node && node.nodeType === 1 ? node : node && node.parentElement;
  for (; n && n.nodeType === 1; n = n.parentElement) {
    const tag = tagOf(n);
    if (PICK_SKIP.has(tag)) continue;
    const parent = n.parentElement;
    if (PICK_BLOCKS.has(tag) || n.id || (n.getAttribute('class') || '').trim() !== '' || (parent && tagOf(parent) === 'body')) return n;
  }
  return null;
}

function collapsed(text) {
  return String(text == null ? '' : text).replace(/\s+/g, ' ').trim();
}

// The block's outer HTML without the page's own marks, long data URLs
// shortened, at most 12000 characters.
function blockHTML(block) {
  const clone = block.cloneNode(true);
  const originals = [block, ...block.querySelectorAll('*')];
  const copies = [clone, ...clone.querySelectorAll('*')];
  copies.forEach((copy, i) => {
    copy.removeAttribute(PICK_HOVER);
    copy.removeAttribute(PICK_IMAGE);
    if (pickDraggable.has(originals[i])) copy.removeAttribute('draggable');
  });
  const html = clone.outerHTML.replace(/data:[^"'\s)]*/g, (m) => (m.length >= 80 ? 'data:…' : m));
  return cutName(html, BLOCK_HTML_MAX);
}

// A block of the open page as a chat attachment.
function blockAttachment(block) {
  const page = currentFile ? normPath(currentFile.resource) : '';
  const tag = tagOf(block);
  const id = block.id || '';
  const cls = collapsed(block.getAttribute('class'));
  const first = cls.split(' ')[0];
  const text = collapsed(block.textContent);
  const label = tag + (id ? '#' + id : '') + (first ? '.' + first : '') + (text ? ' ' + text : '');
  const html = blockHTML(block);
  return {
    kind: 'node',
    name: cutName(label.replace(/[|\]]/g, ''), 28),
    resource: 'node:' + page,
    key: 'node:' + page + ':' + tag + ':' + id + ':' + Array.from(html).slice(0, 48).join(''),
    page,
    tag,
    id,
    class: cls,
    html,
  };
}

// The file an image shows: the site path the preview asked for, else the
// last part of its address.
function imageFile(img) {
  const src = String(img.getAttribute('src') || '');
  try {
    const url = new URL(src, previewBaseURL || 'http://preview.invalid/');
    const rel = url.searchParams.get('rel');
    if (rel) return rel;
    return decodeURIComponent(url.pathname.split('/').pop() || '');
  } catch (e) {
    return src.split(/[?#]/)[0].split('/').pop();
  }
}

function imagePick(img) {
  const file = imageFile(img);
  return { file, label: String(img.getAttribute('alt') || '') || file || 'image' };
}

// Puts the picking on a document just loaded into the preview frame.
function installPicking() {
  let doc = null;
  try { doc = $('previewFrame').contentDocument; } catch (e) { doc = null; }
  if (!doc || !doc.documentElement || doc.pickInstalled) return;
  doc.pickInstalled = true;
  pickDraggable = new WeakSet();
  const css = getComputedStyle(document.documentElement);
  const v = (name) => css.getPropertyValue(name).trim();
  const style = doc.createElement('style');
  style.textContent = '::-webkit-scrollbar{width:6px;height:6px}::-webkit-scrollbar-track{background:transparent}'
    + '::-webkit-scrollbar-thumb{background:' + v('--md-border') + ';border-radius:3px}'
    + '[' + PICK_HOVER + ']{outline:2px dashed ' + v('--accent') + ';outline-offset:2px;cursor:grab}'
    + 'img[' + PICK_IMAGE + ']{outline:3px solid ' + v('--accent') + ';outline-offset:2px}';
  (doc.head || doc.documentElement).appendChild(style);
  let hovered = null;
  let picked = null;
  const mark = (img) => {
    if (picked) picked.removeAttribute(PICK_IMAGE);
    picked = img;
    if (img) img.setAttribute(PICK_IMAGE, '');
  };
  doc.addEventListener('mouseover', (e) => {
    const block = blockOf(e.target);
    if (block === hovered) return;
    if (hovered) {
      hovered.removeAttribute(PICK_HOVER);
      if (pickDraggable.has(hovered)) {
        hovered.removeAttribute('draggable');
        pickDraggable.delete(hovered);
      }
    }
    hovered = block;
    if (!block) return;
    block.setAttribute(PICK_HOVER, '');
    if (tagOf(block) !== 'img' && !block.hasAttribute('draggable')) {
      block.setAttribute('draggable', 'true');
      pickDraggable.add(block);
    }
  });
  doc.addEventListener('click', (e) => {
    const img = e.target && e.target.closest ? e.target.closest('img') : null;
    mark(img);
    closeEditMenu();
    $('verSwitch').classList.remove('open');
  });
  doc.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const img = e.target && e.target.closest ? e.target.closest('img') : null;
    if (img) mark(img);
    const block = blockOf(e.target);
    const selection = doc.getSelection ? String(doc.getSelection()) : '';
    const selected = !picked && selection.trim() !== '';
    const pick = {
      from: 'preview',
      image: picked ? imagePick(picked) : null,
      selected,
      text: picked ? '' : selected ? selection : cutName(collapsed(block ? block.textContent : ''), 40),
      block: block ? blockAttachment(block) : null,
    };
    const frame = $('previewFrame').getBoundingClientRect();
    openEditMenu(frame.left + e.clientX, frame.top + e.clientY, pick);
  });
  doc.addEventListener('dragstart', (e) => {
    const target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    if (!target || !e.dataTransfer) return;
    if (tagOf(target) === 'img') {
      const image = imagePick(target);
      draggedBlock = null;
      e.dataTransfer.setData('text/plain', '[[img:' + image.file + '|' + image.label + ']]');
      return;
    }
    const block = blockOf(target);
    if (!block) return;
    const attachment = blockAttachment(block);
    draggedBlock = attachment;
    e.dataTransfer.setData('text/plain', '[[node:' + attachment.page + '|' + attachment.name + ']]');
  });
}

$('previewFrame').addEventListener('load', installPicking);

// ---- site move ----

let moveTimer = null;
let moveRun = 0;

function stopMovePoll() {
  clearInterval(moveTimer);
  moveTimer = null;
  moveRun += 1;
}

function openSiteMove() {
  closeTreeMenu();
  stopMovePoll();
  $('moveUrl').value = '';
  $('moveDepth').value = '1';
  for (const id of ['moveImages', 'moveVideos', 'moveFiles']) $(id).checked = true;
  $('moveCopy').checked = false;
  $('moveStatus').hidden = true;
  $('moveStatus').textContent = '';
  $('moveStart').disabled = false;
  $('moveDialog').hidden = false;
  $('moveUrl').focus();
}

function closeSiteMove() {
  stopMovePoll();
  $('moveDialog').hidden = true;
}

function moveStatus(text) {
  $('moveStatus').hidden = false;
  $('moveStatus').textContent = text;
}

function moveStatusText(view) {
  if (!view) return t('moveRunning');
  if (view.done) {
    if (view.status === 'failed') return t('moveFail') + (view.error ? '：' + trServer(view.error) : '');
    if (view.persistStatus === 'failed') return t('moveFail') + (view.persistError ? '：' + trServer(view.persistError) : '');
    return t('moveDone');
  }
  const progress = Number(view.progress) || 0;
  return t('moveRunning') + (progress !== 0 ? ' ' + progress + '%' : '');
}

async function startSiteMove(e) {
  e.preventDefault();
  const address = $('moveUrl').value.trim();
  if (!/^https?:\/\//i.test(address)) {
    moveStatus(t('moveNeedUrl'));
    return;
  }
  $('moveStart').disabled = true;
  moveStatus(t('moveRunning'));
  stopMovePoll();
  const run = moveRun;
  let id;
  try {
    id = await app().StartSiteMove(address, Number($('moveDepth').value), $('moveImages').checked,
      $('moveVideos').checked, $('moveFiles').checked, $('moveCopy').checked);
  } catch (err) {
    $('moveStart').disabled = false;
    fail(err);
    return;
  }
  if (run !== moveRun) return;
  let polling = false;
  moveTimer = setInterval(async () => {
    if (polling || run !== moveRun) return;
    polling = true;
    try {
      const view = await app().SiteMoveStatus(id);
      if (run !== moveRun) return;
      moveStatus(moveStatusText(view));
      if (!view || !view.done) return;
      stopMovePoll();
      $('moveStart').disabled = false;
      if (view.status !== 'failed' && view.persistStatus !== 'failed') {
        await withProgress(() => app().PullAfterMove());
      }
    } catch (err) {
      if (run === moveRun) {
        stopMovePoll();
        $('moveStart').disabled = false;
      }
      fail(err);
    } finally {
      polling = false;
    }
  }, 2000);
}

$('moveForm').addEventListener('submit', startSiteMove);
$('moveCancel').addEventListener('click', closeSiteMove);
$('moveClose').addEventListener('click', closeSiteMove);
$('moveCopy').addEventListener('change', () => {
  if (!$('moveCopy').checked) return;
  $('moveDepth').value = '3';
  for (const id of ['moveImages', 'moveVideos', 'moveFiles']) $(id).checked = true;
});
for (const id of ['moveDepth', 'moveImages', 'moveVideos', 'moveFiles']) {
  $(id).addEventListener('change', () => { $('moveCopy').checked = false; });
}

// ---- trace view ----

const TRACE_PAGE = 10;
const TRACE_EVERY = 1500;
const TRACE_FILTERS = [['', 'debugAll'], ['fail', 'debugFail'], ['send', 'debugSend'], ['reply', 'debugReply'], ['tool', 'debugTool'], ['run', 'debugRun']];
let traceSkip = 0;
let traceKind = '';
let tracePrint = '';
let traceTimer = null;
let traceRun = 0;
let traceFirst = false;

function setTrace(on) {
  if (on === traceOn) return;
  traceOn = on;
  $('btnDebug').classList.toggle('active', on);
  clearInterval(traceTimer);
  traceTimer = null;
  traceRun += 1;
  if (on) {
    tracePrint = '';
    traceFirst = true;
    showStage();
    paintTrace();
    traceTimer = setInterval(paintTrace, TRACE_EVERY);
  } else {
    showStage();
  }
}

function traceRowKind(row) {
  if (row.kind) return String(row.kind);
  const title = String(row.title || '');
  if (title.includes('失败')) return 'fail';
  if (title.includes('返回')) return 'reply';
  return 'send';
}

async function paintTrace() {
  const run = traceRun;
  const skip = traceSkip;
  const first = traceFirst;
  traceFirst = false;
  let page;
  try {
    page = first ? await withProgress(() => app().ModelTracePage(skip, TRACE_PAGE)) : await app().ModelTracePage(skip, TRACE_PAGE);
  } catch (e) {
    page = null;
  }
  if (run !== traceRun || !traceOn || skip !== traceSkip) return;
  const all = page && Array.isArray(page.rows) ? page.rows.filter((r) => r && typeof r === 'object') : [];
  const rows = traceKind ? all.filter((r) => r.kind === traceKind) : all;
  const next = page ? Number(page.next) || 0 : 0;
  const print = JSON.stringify([traceKind, skip, next, rows.map((r) => [r.time, r.title, String(r.body == null ? '' : r.body).length])]);
  const view = $('debugView');
  if (print === tracePrint && view.querySelector('.trace-row, .trace-empty')) return;
  tracePrint = print;
  const atEnd = view.scrollHeight - view.scrollTop - view.clientHeight <= 48;
  view.replaceChildren(traceBar(next));
  if (rows.length === 0) view.appendChild(captioned(el('div', 'trace-empty', t('debugEmpty')), 'debugEmpty'));
  for (const row of rows) view.appendChild(traceArticle(row));
  if (atEnd) view.scrollTop = view.scrollHeight;
}

// Names the caption of an element the view draws, so that a change of
// language rewrites it without a repaint (which the fingerprint holds off).
function captioned(node, key) {
  node.setAttribute('data-i18n', key);
  return node;
}

function traceBar(next) {
  const bar = el('div', 'trace-bar');
  for (const [kind, key] of TRACE_FILTERS) {
    const b = captioned(button('trace-filter' + (kind === traceKind ? ' active' : ''), t(key)), key);
    b.dataset.kind = kind;
    b.addEventListener('click', () => {
      traceKind = kind;
      tracePrint = '';
      paintTrace();
    });
    bar.appendChild(b);
  }
  const older = captioned(button('trace-older', t('debugOlder')), 'debugOlder');
  older.disabled = next === 0;
  older.addEventListener('click', () => {
    traceSkip = next;
    tracePrint = '';
    paintTrace();
  });
  const newer = captioned(button('trace-newer', t('debugNewer')), 'debugNewer');
  newer.disabled = traceSkip === 0;
  newer.addEventListener('click', () => {
    traceSkip = 0;
    tracePrint = '';
    paintTrace();
  });
  bar.append(older, newer);
  return bar;
}

function traceArticle(row) {
  const article = el('article', 'trace-row kind-' + traceRowKind(row));
  const head = el('div', 'trace-head');
  head.appendChild(el('span', 'trace-title', String(row.time || '') + '  ' + String(row.title || '')));
  const copy = captioned(button('trace-copy', t('copy')), 'copy');
  const body = String(row.body == null ? '' : row.body);
  copy.addEventListener('click', async () => {
    try {
      await copyText(body);
      flashCopied(copy, t('copy'));
    } catch (e) {
      warn('copyFail');
    }
  });
  head.appendChild(copy);
  article.appendChild(head);
  article.appendChild(el('pre', 'trace-body', body));
  return article;
}

showStage();

// ---- the question box and the delete authorisation ----

let askPending = null;  // resolve of the open question

function closeAsk(answer) {
  const resolve = askPending;
  askPending = null;
  $('askDialog').hidden = true;
  if (resolve) resolve(answer);
}

// Asks `message`; with `withInput` a text box holds `preset`. Resolves with
// the trimmed input (or "ok" without input) when submitted, with nothing
// when cancelled or closed. A new question cancels one still open.
function askBox(message, preset, withInput) {
  if (askPending) closeAsk(undefined);
  $('askText').textContent = message == null ? '' : String(message);
  const input = $('askInput');
  input.hidden = !withInput;
  input.value = withInput && preset != null ? String(preset) : '';
  $('askDialog').hidden = false;
  const answer = new Promise((resolve) => { askPending = resolve; });
  if (withInput) {
    input.focus();
    input.select();
  } else {
    $('askOk').focus();
  }
  return answer;
}

function submitAsk() {
  const input = $('askInput');
  closeAsk(input.hidden ? 'ok' : input.value.trim());
}

$('askOk').addEventListener('click', submitAsk);
$('askCancel').addEventListener('click', () => closeAsk(undefined));
$('askClose').addEventListener('click', () => closeAsk(undefined));
$('askInput').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); submitAsk(); }
});
$('askDialog').addEventListener('keydown', (e) => {
  if (e.key === 'Escape') { e.preventDefault(); closeAsk(undefined); }
});

function answerDelete(answer) {
  $('deleteDialog').hidden = true;
  app().AnswerDelete(answer).catch(fail);
}

$('deleteCancel').addEventListener('click', () => answerDelete('cancel'));
$('deleteClose').addEventListener('click', () => answerDelete('cancel'));
$('deleteOk').addEventListener('click', () => answerDelete('confirm'));
$('deleteAlways').addEventListener('click', () => answerDelete('always'));
