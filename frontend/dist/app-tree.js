// The resource tree of the left dock: the site's local store with its
// status marks, lock buttons, inline renaming, drag and drop, the context
// menu with the resource actions and the page properties, and the image
// box. File names and page titles only ever reach the page as text.
'use strict';

// The last list of nodes read from the store; the filter works on it.
let treeData = [];
// The filter text, trimmed and lower-cased; "" shows everything.
let treeKey = '';
// Expanded folder paths; everything starts collapsed.
const openFolders = new Set();
// Paths the agents touched in recent turns; each carries a red dot.
const aiTouched = new Set();
// The path copied with the menu's copy action.
let treeClip = '';
// The node whose context menu is open.
let menuTarget = null;
// The file open in the editor, shared with it.
let currentFile = null;
// Every node of `treeData` by its path.
let treeIndex = new Map();
// The pending open of a clicked file row.
let treeClickTimer = null;

const RESOURCE_DRAG = 'application/x-cms-resource';
const TREE_OPEN_DELAY = 220;
// Top folders that cannot be renamed or copied.
const FIXED_ROOTS = ['网页', '物料', '文档', '草稿'];
const FOLDER_CAPTION = {
  网页: 'rootPages', 物料: 'rootAssets', 文档: 'rootDocs', 草稿: 'rootDraft', 待办任务: 'rootWork',
  '物料/区块': 'matSection', '物料/图片': 'matImage', '物料/视频': 'matVideo', '物料/文件': 'matFile', '物料/其它': 'matOther',
};
const FOLDER_HINT = {
  网页: 'hintPages', 物料: 'hintAssets', 文档: 'hintDocs', 草稿: 'hintDraft', 待办任务: 'hintWork',
  '物料/区块': 'hintSection', '物料/图片': 'hintImage', '物料/视频': 'hintVideo', '物料/文件': 'hintFile', '物料/其它': 'hintOther',
};
const SUB_HINT = { 网页: 'hintPagesSub', 物料: 'hintAssetsSub', 文档: 'hintDocsSub', 草稿: 'hintDraftSub' };
const MATERIAL_ICON = { '物料/区块': '🧩', '物料/图片': '🖼️', '物料/视频': '🎬', '物料/文件': '📎', '物料/其它': '📦' };
const ROOT_ICON = { 网页: '🌐', 物料: '🎨', 文档: '📝' };
// What the knowledge base can show; other files there are greyed.
const DOC_SHOWN = /\.(pdf|png|jpe?g|gif|webp|svg|bmp|md|txt|html?|json|mp4|webm|mov|m4v|docx?)$/;

function normPath(path) {
  return String(path == null ? '' : path).replace(/\\/g, '/').replace(/^\/+|\/+$/g, '');
}

function baseName(path) {
  return String(path == null ? '' : path).split('/').pop();
}

function parentPath(path) {
  const p = String(path);
  const at = p.lastIndexOf('/');
  return at < 0 ? '' : p.slice(0, at);
}

function under(path, folder) {
  return path === folder || path.startsWith(folder + '/');
}

function nodeName(node) {
  const key = FOLDER_CAPTION[node.resource];
  return key ? t(key) : String(node.name == null ? '' : node.name);
}

function folderHint(node) {
  const key = FOLDER_HINT[node.resource];
  if (key) return t(key);
  const sub = SUB_HINT[node.resource.split('/')[0]];
  return sub ? t(sub, { name: nodeName(node) }) : t('hintFolder');
}

function nodeIcon(node) {
  for (const [folder, icon] of Object.entries(MATERIAL_ICON)) if (under(node.resource, folder)) return icon;
  if (node.dir) return ROOT_ICON[node.resource] || '📁';
  const name = baseName(node.resource).toLowerCase();
  if (name.endsWith('.md')) return '📝';
  if (name.endsWith('.json')) return '⚙️';
  if (name.endsWith('.log')) return '⚡';
  return '📄';
}

// Files in the knowledge base can be shown only in the kinds the page
// knows; files elsewhere always.
function canShow(node) {
  if (!node.resource.startsWith('文档/')) return true;
  return DOC_SHOWN.test(baseName(node.resource).toLowerCase());
}

// The kind of a file the editor never holds: "image", "pdf", "video",
// "docx", "doc", or "" for text.
function mediaKind(path) {
  const name = baseName(path).toLowerCase();
  if (/\.(png|jpe?g|gif|webp|bmp)$/.test(name)) return 'image';
  if (name.endsWith('.pdf')) return 'pdf';
  if (/\.(mp4|webm|mov|m4v)$/.test(name)) return 'video';
  if (name.endsWith('.docx')) return 'docx';
  if (name.endsWith('.doc')) return 'doc';
  return '';
}

function isDraftPath(path) {
  return under(path, '草稿');
}

function isPagesPath(path) {
  return under(path, '网页');
}

// The nearest locked folder above the path, or null.
function lockAbove(path) {
  for (let p = parentPath(path); p !== ''; p = parentPath(p)) {
    const node = treeIndex.get(p);
    if (node && node.locked) return node;
  }
  return null;
}

function indexTree() {
  treeIndex = new Map();
  const walk = (list) => {
    for (const node of list) {
      if (!node || typeof node !== 'object') continue;
      node.resource = normPath(node.resource);
      treeIndex.set(node.resource, node);
      if (Array.isArray(node.children)) walk(node.children);
    }
  };
  walk(treeData);
}

// Opens every folder above `path`.
function expandTo(path) {
  for (let p = parentPath(normPath(path)); p !== ''; p = parentPath(p)) openFolders.add(p);
}

// ---- loading and painting ----

// Re-reads the tree from the store, paints it, gives the open file its
// node's lock and follows it when it moved.
async function loadTree() {
  try {
    const list = await app().LocalResources();
    treeData = Array.isArray(list) ? list.filter((n) => n && typeof n === 'object') : [];
    indexTree();
    paintTree();
    followOpenLock();
    await followOpenFile();
  } catch (e) {
    fail(e);
  }
}

// A node matches by its file name and by the name the tree shows (a page's
// title, a top folder's caption).
function matchesKey(node) {
  return (baseName(node.resource) + ' ' + nodeName(node)).toLowerCase().includes(treeKey);
}

// The nodes that stay under the filter: a matching folder whole, another
// folder with its matching children.
function filterNodes(list) {
  const kept = [];
  for (const node of list) {
    if (matchesKey(node)) {
      kept.push(node);
    } else if (node.dir) {
      const children = filterNodes(Array.isArray(node.children) ? node.children : []);
      if (children.length > 0) kept.push({ ...node, children });
    }
  }
  return kept;
}

function paintTree() {
  const box = $('tree');
  if (!box) return;
  box.replaceChildren();
  const list = treeKey ? filterNodes(treeData) : treeData;
  paintLevel(box, list, 0);
  const open = currentFile ? box.querySelector('.tree-row.editing') : null;
  if (open) open.scrollIntoView({ block: 'nearest' });
}

function paintLevel(box, list, depth) {
  const folders = list.filter((n) => n.dir);
  const files = list.filter((n) => !n.dir);
  for (const node of folders.concat(files)) {
    box.appendChild(node.dir ? folderRow(node, depth) : fileRow(node, depth));
    if (node.dir && (treeKey || openFolders.has(node.resource))) {
      const children = el('div', 'tree-children');
      paintLevel(children, Array.isArray(node.children) ? node.children : [], depth + 1);
      box.appendChild(children);
    }
  }
}

function rowBase(node, depth) {
  const row = el('div', 'tree-row');
  row.dataset.path = node.resource;
  row.style.paddingLeft = (6 + depth * 14) + 'px';
  if (node.readOnly) row.classList.add('read-only');
  return row;
}

function folderRow(node, depth) {
  const row = rowBase(node, depth);
  row.classList.add('folder');
  const expanded = Boolean(treeKey) || openFolders.has(node.resource);
  row.appendChild(el('span', 'tree-arrow' + (expanded ? ' open' : ''), '▸'));
  row.appendChild(el('span', 'tree-icon', nodeIcon(node)));
  const name = el('span', 'tree-name', nodeName(node));
  row.title = folderHint(node);
  name.addEventListener('dblclick', (e) => {
    e.stopPropagation();
    startRename(row, name, node);
  });
  row.appendChild(name);
  if (node.resource === '网页') {
    const move = button('tree-move', t('siteMove'));
    move.addEventListener('click', (e) => {
      e.stopPropagation();
      openSiteMove();
    });
    row.appendChild(move);
  }
  row.appendChild(lockButton(node));
  row.addEventListener('click', () => {
    if (openFolders.has(node.resource)) openFolders.delete(node.resource);
    else openFolders.add(node.resource);
    closeTreeMenu();
    paintTree();
  });
  row.addEventListener('contextmenu', (e) => openTreeMenu(node, e));
  bindDrag(row, node);
  bindFolderDrop(row, node);
  return row;
}

function fileRow(node, depth) {
  const row = rowBase(node, depth);
  row.classList.add('file');
  const shown = canShow(node);
  row.appendChild(el('span', 'tree-icon', nodeIcon(node)));
  const name = el('span', 'tree-name', nodeName(node));
  name.title = node.resource;
  row.appendChild(name);
  const path = node.resource;
  const badges = [];
  if (isDraftPath(path)) badges.push(['tag-draft', t('tagDraft')]);
  else if (node.unpublished) badges.push(['tag-pending', t('tagPending')]);
  else if (path.startsWith('网页/') && !path.slice('网页/'.length).includes('/')) badges.push(['tag-live', t('tagLive')]);
  if (aiTouched.has(path)) badges.push(['tag-dot', '']);
  if (currentFile && currentFile.resource === path) {
    badges.push(['tag-editing', t('tagEditing')]);
    row.classList.add('editing');
  }
  if (!shown) {
    badges.push(['tag-hidden', t('tagHidden')]);
    row.classList.add('locked');
  }
  for (const [cls, label] of badges) row.appendChild(el('span', 'tree-tag ' + cls, label));
  row.appendChild(lockButton(node));
  row.addEventListener('click', () => {
    if (!shown) return;
    clearTimeout(treeClickTimer);
    treeClickTimer = setTimeout(() => { treeClickTimer = null; openResource(path); }, TREE_OPEN_DELAY);
  });
  name.addEventListener('dblclick', (e) => {
    e.stopPropagation();
    clearTimeout(treeClickTimer);
    treeClickTimer = null;
    startRename(row, name, node);
  });
  row.addEventListener('contextmenu', (e) => openTreeMenu(node, e));
  bindDrag(row, node);
  return row;
}

// ---- locks ----

function lockButton(node) {
  const btn = button('tree-lock' + (node.readOnly ? ' on' : ''), node.readOnly ? '🔒' : '🔓');
  const above = lockAbove(node.resource);
  if (above) btn.title = t('lockByParent', { name: nodeName(above) });
  else btn.title = t(node.locked ? 'unlockTip' : 'lockTip');
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleLock(node);
  });
  return btn;
}

async function toggleLock(node) {
  const above = lockAbove(node.resource);
  if (above) {
    toast(t('lockByParent', { name: nodeName(above) }));
    return;
  }
  if (!node.locked && currentFile && under(currentFile.resource, node.resource) && sourceDirty()) {
    toast(t('lockDirty'));
    return;
  }
  try {
    await app().SetResourceLock(node.resource, !node.locked);
  } catch (e) {
    fail(e);
  }
  await loadTree();
}

// The open file takes the read-only state of its node.
function followOpenLock() {
  if (!currentFile) return;
  const node = treeIndex.get(normPath(currentFile.resource));
  if (!node) return;
  const readOnly = Boolean(node.readOnly);
  if (Boolean(currentFile.readOnly) === readOnly) return;
  currentFile.readOnly = readOnly;
  applyReadOnly(readOnly);
  // The versions' delete buttons follow the lock.
  paintVersions();
}

// The open file left its path (an agent renamed or moved it): find it by
// uuid, else by base name; without a match it is closed.
async function followOpenFile() {
  if (!currentFile) return;
  const path = normPath(currentFile.resource);
  if (treeIndex.has(path)) return;
  const files = [...treeIndex.values()].filter((n) => !n.dir);
  const uuid = String(currentFile.uuid || '');
  const found = (uuid && files.find((n) => n.uuid === uuid)) || files.find((n) => baseName(n.resource) === baseName(path));
  if (!found) {
    closeOpenFile();
    return;
  }
  try {
    const file = await app().OpenResource(found.resource);
    expandTo(found.resource);
    showFileBody(file);
    paintTree();
  } catch (e) {
    closeOpenFile();
  }
}

// ---- marks of the agents' changes ----

function markAiTouched(paths) {
  let added = false;
  for (const raw of Array.isArray(paths) ? paths : []) {
    const path = String(raw == null ? '' : raw).replace(/\\/g, '/').trim();
    if (path && !aiTouched.has(path)) {
      aiTouched.add(path);
      added = true;
    }
  }
  if (added) paintTree();
}

function clearAiTouched(path) {
  if (aiTouched.delete(normPath(path))) paintTree();
}

// After a turn: the open file when it changed, else the last page, else the
// last path. A file that cannot be opened keeps its dot.
function followAiEdits(paths) {
  const list = (Array.isArray(paths) ? paths : []).map((p) => String(p == null ? '' : p).replace(/\\/g, '/').trim()).filter((p) => p);
  if (list.length === 0) return Promise.resolve();
  let pick = currentFile && list.includes(normPath(currentFile.resource)) ? normPath(currentFile.resource) : '';
  if (!pick) pick = [...list].reverse().find((p) => /\.html?$/i.test(p)) || list[list.length - 1];
  return openResource(pick, { quiet: true });
}

// Shows a path in the tree: its folders opened and its row in view.
function revealResource(path) {
  const target = normPath(path);
  expandTo(target);
  const node = treeIndex.get(target);
  if (node && node.dir) openFolders.add(target);
  paintTree();
  const row = [...document.querySelectorAll('#tree .tree-row')].find((r) => r.dataset.path === target);
  if (row) {
    row.scrollIntoView({ block: 'nearest' });
    row.classList.add('revealed');
  }
}

// ---- inline rename ----

function startRename(row, nameEl, node) {
  if (FIXED_ROOTS.includes(node.resource) || node.readOnly) return;
  const input = el('input', 'tree-rename');
  input.value = String(node.name == null ? '' : node.name);
  let done = false;
  const finish = (save) => {
    if (done) return;
    done = true;
    if (save) renameInline(node, input.value);
    else paintTree();
  };
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('dblclick', (e) => e.stopPropagation());
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); finish(true); }
    if (e.key === 'Escape') { e.preventDefault(); finish(false); }
  });
  input.addEventListener('blur', () => finish(true));
  nameEl.replaceWith(input);
  input.focus();
  input.select();
}

async function renameInline(node, value) {
  const name = String(value).trim();
  if (name !== '' && name !== String(node.name == null ? '' : node.name)) {
    try {
      await app().RenameResource(node.resource, name);
      if (currentFile && normPath(currentFile.resource) === node.resource) closeOpenFile();
    } catch (e) {
      fail(e);
    }
  }
  await loadTree();
}

// ---- filter ----

$('treeFilter').addEventListener('input', () => {
  treeKey = $('treeFilter').value.trim().toLowerCase();
  paintTree();
});

// ---- context menu ----

function menuEntry(menu, key, action) {
  const b = button('menu-item', t(key));
  b.dataset.key = key;
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    closeTreeMenu();
    action();
  });
  menu.appendChild(b);
  return b;
}

function closeTreeMenu() {
  const menu = $('treeMenu');
  if (menu) menu.hidden = true;
  menuTarget = null;
}

function openTreeMenu(node, e) {
  e.preventDefault();
  e.stopPropagation();
  menuTarget = node;
  const menu = $('treeMenu');
  menu.replaceChildren();
  const parent = node.dir ? node : treeIndex.get(parentPath(node.resource)) || { resource: parentPath(node.resource), readOnly: false };
  const parentRO = Boolean(parent.readOnly);
  if (!parentRO) {
    menuEntry(menu, 'mkdir', () => newFolder(parent.resource));
    menuEntry(menu, 'importFiles', () => importFiles(parent.resource));
  }
  if (!FIXED_ROOTS.includes(node.resource)) menuEntry(menu, 'copy', () => copyNode(node));
  if (treeClip && !parentRO) menuEntry(menu, 'paste', () => pasteInto(parent.resource));
  if (!parentRO) {
    const key = isPagesPath(parent.resource) ? 'newPage' : under(parent.resource, '物料') ? 'newAsset' : 'newDoc';
    menuEntry(menu, key, () => newFile(parent.resource));
  }
  if (!node.dir && isDraftPath(node.resource) && !node.readOnly) menuEntry(menu, 'confirmPublish', () => confirmDraft(node));
  if (!node.readOnly) {
    menuEntry(menu, 'rename', () => renameByMenu(node));
    menuEntry(menu, 'del', () => deleteNode(node));
  }
  if (!node.dir && node.resource.startsWith('网页/')) menu.appendChild(propsPanel(node));
  menu.hidden = false;
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(e.clientX, window.innerWidth - w - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(e.clientY, window.innerHeight - h - 8)) + 'px';
}

// The page's properties: title and site path edited in place, the
// navigation flag as a check box.
function propsPanel(node) {
  const box = el('div', 'props');
  box.addEventListener('click', (e) => e.stopPropagation());
  box.appendChild(el('div', 'props-head', t('siteProps')));
  const field = (key, value, save) => {
    const line = el('div', 'props-row');
    line.appendChild(el('span', 'props-label', t(key)));
    const shown = el('span', 'props-value', value);
    shown.dataset.key = key;
    if (save) {
      shown.addEventListener('dblclick', () => {
        if (node.readOnly) return;
        const input = el('input', 'props-input');
        input.value = value;
        let done = false;
        const finish = async (keep) => {
          if (done) return;
          done = true;
          const next = input.value.trim();
          if (!keep || next === value) {
            input.replaceWith(shown);
            return;
          }
          closeTreeMenu();
          try { await save(next); } catch (e) { fail(e); }
          await loadTree();
        };
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); finish(true); }
          if (e.key === 'Escape') { e.preventDefault(); finish(false); }
        });
        input.addEventListener('blur', () => finish(true));
        shown.replaceWith(input);
        input.focus();
        input.select();
      });
    }
    line.appendChild(shown);
    box.appendChild(line);
  };
  field('propTitle', String(node.name == null ? '' : node.name), (v) => app().RenameResource(node.resource, v));
  field('propPath', String(node.path == null ? '' : node.path), (v) => app().SetPagePath(node.resource, v));
  const nav = el('label', 'props-row');
  nav.appendChild(el('span', 'props-label', t('propNav')));
  const check = el('input', 'props-nav');
  check.type = 'checkbox';
  check.checked = Boolean(node.inNav);
  check.disabled = Boolean(node.readOnly);
  check.addEventListener('change', async () => {
    try { await app().SetInNav(node.resource, check.checked); } catch (e) { fail(e); }
    await loadTree();
  });
  nav.appendChild(check);
  box.appendChild(nav);
  const parent = treeIndex.get(parentPath(node.resource));
  field('propParent', parent ? nodeName(parent) : parentPath(node.resource), null);
  return box;
}

document.addEventListener('click', (e) => {
  const menu = $('treeMenu');
  if (menu && !menu.hidden && !menu.contains(e.target)) closeTreeMenu();
});
document.addEventListener('keydown', (e) => {
  const menu = $('treeMenu');
  if (!menu || menu.hidden) return;
  if (menu.contains(e.target) && e.target.tagName === 'INPUT') return;
  closeTreeMenu();
});

// ---- menu actions ----

// Runs a call of the program with the middle area's progress bar (a
// publish or a move waits for the CMS), shows its error and re-reads the
// tree.
async function treeCall(fn) {
  try {
    return await withProgress(fn);
  } catch (e) {
    fail(e);
    return undefined;
  } finally {
    await loadTree();
  }
}

async function newFolder(parent) {
  const name = await askBox(t('dirName'), t('newDir'), true);
  if (!name) return;
  await treeCall(() => app().MakeResourceDir(parent, name));
}

async function importFiles(parent) {
  await treeCall(() => app().ImportResourceFiles(parent));
}

function copyNode(node) {
  if (FIXED_ROOTS.includes(node.resource)) {
    toast(t('copyRootDeny'));
    return;
  }
  treeClip = node.resource;
}

async function pasteInto(parent) {
  if (!treeClip) {
    toast(t('pasteEmpty'));
    return;
  }
  await treeCall(async () => {
    const made = await app().CopyResource(treeClip, parent);
    if (made) expandTo(String(made));
  });
}

async function newFile(parent) {
  const pages = isPagesPath(parent);
  const preset = pages ? 'draftName' : under(parent, '文档') ? 'docName' : 'txtName';
  const name = await askBox(t(pages ? 'pageTitle' : 'fileName'), t(preset), true);
  if (!name) return;
  const file = await treeCall(() => app().CreateResourceFile(parent, name));
  if (file && file.resource) await openResource(file.resource);
}

async function confirmDraft(node) {
  if (!await askBox(t('publishAsk', { name: node.name }), '', false)) return;
  const file = await treeCall(() => app().ConfirmDraft(node.resource));
  if (file && file.resource) await openResource(file.resource);
}

function syncedPage(node) {
  return !node.dir && node.resource.startsWith('网页/');
}

async function renameByMenu(node) {
  const name = String(node.name == null ? '' : node.name);
  let message = t(syncedPage(node) ? 'renameSync' : 'renameAsk', { name });
  if (isDraftPath(node.resource)) message += t('renameDraft');
  const next = await askBox(message, name, true);
  if (!next) return;
  await treeCall(async () => {
    await app().RenameResource(node.resource, next);
    if (currentFile && normPath(currentFile.resource) === node.resource) closeOpenFile();
  });
}

async function deleteNode(node) {
  const name = String(node.name == null ? '' : node.name);
  let message = t(syncedPage(node) ? 'deleteSync' : 'deleteAsk', { name });
  if (isDraftPath(node.resource)) message += t('deleteDraft');
  if (!await askBox(message, '', false)) return;
  await treeCall(async () => {
    await app().DeleteResource(node.resource);
    if (currentFile && under(normPath(currentFile.resource), node.resource)) closeOpenFile();
  });
}

// ---- drag and drop ----

function dragItem(e) {
  try {
    const item = JSON.parse(e.dataTransfer.getData(RESOURCE_DRAG));
    return item && typeof item === 'object' ? item : null;
  } catch (err) {
    return null;
  }
}

function carriesRow(e) {
  return Array.from((e.dataTransfer && e.dataTransfer.types) || []).includes(RESOURCE_DRAG);
}

// A row that is not read-only can be dragged onto folders and into the
// chat input.
function bindDrag(row, node) {
  if (node.readOnly) return;
  row.draggable = true;
  row.addEventListener('dragstart', (e) => {
    e.dataTransfer.setData(RESOURCE_DRAG, JSON.stringify({ name: nodeName(node), resource: node.resource, dir: Boolean(node.dir) }));
    e.dataTransfer.effectAllowed = 'copy';
  });
}

function bindFolderDrop(row, node) {
  const over = (e) => {
    if (!carriesRow(e)) return;
    e.preventDefault();
    if (!node.readOnly) row.classList.add('drop-on');
  };
  row.addEventListener('dragenter', over);
  row.addEventListener('dragover', over);
  row.addEventListener('dragleave', () => row.classList.remove('drop-on'));
  row.addEventListener('drop', (e) => {
    row.classList.remove('drop-on');
    if (!carriesRow(e)) return;
    e.preventDefault();
    e.stopPropagation();
    dropOnFolder(dragItem(e), node);
  });
}

async function dropOnFolder(item, folder) {
  if (folder.readOnly) {
    toast(t('lockReadOnly'));
    return;
  }
  const source = item ? normPath(item.resource) : '';
  const target = folder.resource;
  if (!source || source === target) return;
  if (item.dir) {
    if (FIXED_ROOTS.includes(source)) {
      toast(t('moveRootDeny'));
      return;
    }
    if (under(target, source)) {
      toast(t('moveIntoSelf'));
      return;
    }
    await moveInto(source, target, item);
    return;
  }
  if (!isPagesPath(target)) {
    await moveInto(source, target, item);
    return;
  }
  await treeCall(async () => {
    const answer = await app().DropToPages(source, target, false);
    if (!answer || !answer.needOverwrite) return;
    const name = answer.name || item.name || baseName(source);
    if (await askBox(t('dropOverwrite', { name }), '', false)) await app().DropToPages(source, target, true);
  });
}

// A file whose name the target folder already has is replaced only after
// the operator agreed.
async function moveInto(source, target, item) {
  await treeCall(async () => {
    const answer = await app().MoveResource(source, target, false);
    if (!answer || !answer.needOverwrite) return;
    const name = answer.name || item.name || baseName(source);
    if (await askBox(t('moveOverwrite', { name }), '', false)) await app().MoveResource(source, target, true);
  });
}

// ---- image box ----

function openImageBox(path) {
  const title = baseName(normPath(path));
  $('imageBoxTitle').textContent = title;
  const img = $('imageBoxImg');
  img.alt = title;
  img.removeAttribute('src');
  $('imageBox').hidden = false;
  $('imageBox').dataset.path = normPath(path);
  previewBase().then(() => {
    if ($('imageBox').dataset.path !== normPath(path)) return;
    const url = filePreviewURL(normPath(path));
    if (url) img.src = url;
  });
}

function closeImageBox() {
  const img = $('imageBoxImg');
  img.removeAttribute('src');
  $('imageBoxTitle').textContent = '';
  $('imageBox').dataset.path = '';
  $('imageBox').hidden = true;
}

// The shown image as a PNG blob.
function imageAsPNG(img) {
  return new Promise((resolve, reject) => {
    if (!img.complete || !img.naturalWidth) {
      reject(new Error(t('copyFail')));
      return;
    }
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0);
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(t('copyFail')))), 'image/png');
  });
}

async function copyBoxImage() {
  const btn = $('imageBoxCopy');
  try {
    const blob = await imageAsPNG($('imageBoxImg'));
    if (hasBridge() && desk.clipboard && typeof desk.clipboard.writeImage === 'function') {
      await desk.clipboard.writeImage(blob);
    } else {
      if (typeof ClipboardItem !== 'function' || !navigator.clipboard || !navigator.clipboard.write) throw new Error(t('copyFail'));
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    }
  } catch (e) {
    try {
      await copyText($('imageBoxTitle').textContent);
    } catch (err) {
      warn('copyFail');
      return;
    }
  }
  flashCopied(btn, t('copy'));
}

$('imageBoxClose').addEventListener('click', closeImageBox);
$('imageBoxCopy').addEventListener('click', copyBoxImage);
