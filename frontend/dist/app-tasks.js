// The window's own title-bar buttons: the window is frameless, so the page
// minimises, maximises or restores it and hides it to the tray.
'use strict';

// The window opens maximised.
let winMaximised = true;

async function paintMaxButton() {
  let maximised = true;
  try {
    maximised = (await desk.window.isMaximised()) !== false;
  } catch (e) {
    maximised = true;  // a failed query counts as maximised
  }
  winMaximised = maximised;
  const btn = $('winMax');
  const key = maximised ? 'winRestore' : 'winMax';
  btn.textContent = maximised ? '❐' : '▢';
  btn.setAttribute('data-i18n-title', key);
  btn.title = t(key);
}

// Title-bar regions, and what inside them is not a place to drag from.
const TITLE_REGIONS = '#winBar, #topBar, #dragStrip, #dockHead';
const NOT_TITLE = 'button, .custom-select, .dropdown, input, textarea, select, a, #siteSwitch, #siteMenu, #winButtons';

// A press on a title-bar region of a maximised window first restores it,
// so that the drag that follows moves a normal window. Caught in the
// capture phase, before the shell starts the drag.
function onTitlePress(e) {
  if (e.button !== 0 || !winMaximised) return;
  const target = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
  if (!target || !target.closest(TITLE_REGIONS) || target.closest(NOT_TITLE)) return;
  winMaximised = false;
  desk.window.unmaximise().then(paintMaxButton, paintMaxButton);
}

if (typeof window.desk === 'object' && window.desk !== null && desk.window) {
  $('winMin').addEventListener('click', () => { desk.window.minimise().catch(fail); });
  $('winMax').addEventListener('click', () => {
    desk.window.toggleMaximise().catch(fail).finally(() => setTimeout(paintMaxButton, 80));
  });
  $('winClose').addEventListener('click', () => { app().HideToTray().catch(fail); });
  document.addEventListener('mousedown', onTitlePress, true);
  paintMaxButton();
}

// ---- the time-job list ----
//
// The right island's second tab: the current site's time jobs as cards,
// with the switch, the delete button and the buttons that settle the work a
// run left open. Job names, instructions, results and hints are the
// agents' and the operator's text: they are only ever set as text.

let timeJobs = [];

// Reads the list again; a failed read keeps the cards shown.
async function loadTimeJobs() {
  let list;
  try {
    list = await app().ListTimeJobs();
  } catch (e) {
    warn('timejobsFail', e);
    return;
  }
  timeJobs = Array.isArray(list) ? list : [];
  paintTimeJobs();
}

function onTimeJobs(list) {
  timeJobs = Array.isArray(list) ? list : [];
  paintTimeJobs();
}

// The floating pill: its caption and the number of runs under way.
function paintFab() {
  const fab = $('fab');
  if (!fab) return;
  const running = timeJobs.filter((job) => job && job.running === true).length;
  fab.textContent = running > 0 ? t('fab') + ' ' + running : t('fab');
}

function scheduleText(job) {
  switch (job.scheduleType) {
    case 'interval': return t('schedInterval', { min: job.intervalMin });
    case 'daily': return t('schedDaily', { time: job.atTime });
    case 'weekly': return t('schedWeekly', { days: job.weekdays, time: job.atTime });
    case 'monthly': return t('schedMonthly', { day: job.monthDay, time: job.atTime });
    default: return String(job.scheduleType == null ? '' : job.scheduleType);
  }
}

function jobEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = String(text == null ? '' : text);
  return el;
}

// A button of a card: the call, then the list read again; the click stays
// with the button.
function jobButton(caption, className, act) {
  const btn = jobEl('button', className, t(caption));
  btn.type = 'button';
  btn.setAttribute('data-i18n', caption);
  btn.addEventListener('click', async (e) => {
    e.stopPropagation();
    try {
      if ((await act()) === false) return;
    } catch (err) {
      fail(err);
    }
    await loadTimeJobs();
  });
  return btn;
}

function jobCard(job, index) {
  const card = jobEl('div', 'job-card' + (job.enabled ? ' enabled' : ' dim'));
  card.dataset.id = String(job.id);
  const head = jobEl('div', 'job-head');
  head.appendChild(jobEl('span', 'job-mark', job.enabled ? '' : index + 1));
  head.appendChild(jobEl('span', 'job-name', job.name));
  card.appendChild(head);

  const sched = jobEl('div', 'job-sched');
  sched.appendChild(jobEl('span', '', scheduleText(job)));
  sched.appendChild(jobEl('span', job.enabled ? 'job-word on' : 'job-word off', t(job.enabled ? 'taskRunning' : 'taskStopped')));
  card.appendChild(sched);

  card.appendChild(jobEl('div', 'job-instruction', job.instruction));

  let times = '';
  if (job.lastRunAt) times += t('taskLastRun') + '：' + job.lastRunAt;
  if (job.nextRunAt && job.enabled) times += (times ? '  ' : '') + t('taskNextRun') + '：' + job.nextRunAt;
  if (times) card.appendChild(jobEl('div', 'job-times', times));
  if (job.lastResult) card.appendChild(jobEl('div', 'job-result', t('taskResult') + '：' + job.lastResult));

  if (job.closeHint) {
    card.appendChild(jobEl('div', 'job-hint', job.closeHint));
    const settle = jobEl('div', 'job-settle');
    for (const [caption, answer] of [['workContinue', '继续'], ['workAbandon', '放弃'], ['workShelve', '先搁着']]) {
      settle.appendChild(jobButton(caption, 'job-btn', () => app().SettleTimeJob(job.id, answer)));
    }
    card.appendChild(settle);
  }

  const actions = jobEl('div', 'job-actions');
  actions.appendChild(jobButton(job.enabled ? 'taskStop' : 'taskStart', 'job-btn job-toggle',
    () => app().ToggleTimeJob(job.id, !job.enabled)));
  actions.appendChild(jobButton('del', 'job-btn job-del', async () => {
    const name = job.name ? String(job.name) : '#' + job.id;
    if (!(await askBox(t('deleteAsk', { name }), '', false))) return false;
    await app().DeleteTimeJob(job.id);
    return true;
  }));
  card.appendChild(actions);
  return card;
}

function paintTimeJobs() {
  const track = $('taskTrack');
  if (!track) return;
  track.replaceChildren();
  const enabled = timeJobs.filter((job) => job && job.enabled).length;
  const badge = $('tasksBadge');
  if (badge) badge.hidden = enabled === 0;
  paintFab();
  const status = $('taskStatus');
  if (status) status.textContent = enabled > 0 ? t('running') + ' [' + enabled + '/' + timeJobs.length + ']' : '';
  if (timeJobs.length === 0) {
    track.appendChild(jobEl('div', 'job-card dim job-empty', t('taskEmpty')));
    return;
  }
  timeJobs.forEach((job, i) => { if (job) track.appendChild(jobCard(job, i)); });
}

if (hasBridge() && typeof desk.on === 'function') desk.on('timejobs', onTimeJobs);
