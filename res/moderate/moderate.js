'use strict';
// The moderator page: logs in with the receiver's password, then follows the room
// over the live WebSocket /api/live and acts through the JSON interface under /api/.

const TEXT = {
  en: {
    title: 'Moderate the room', password: 'Receiver password', login: 'Log in',
    wrongPassword: 'Wrong password.', locked: 'Too many wrong passwords: locked — try again in {n} s.',
    busy: 'All moderator sessions are in use by other devices: try again later.',
    noPassword: 'No password is set, so this page works only on the receiver PC itself. Set a password in the receiver\'s main window (Password) to moderate from another device.',
    lost: 'Connection lost — retrying…', failed: 'The receiver refused the request.',
    room: 'Room', pin: 'Password', layout: 'Layout', usage: 'Receiver CPU / memory',
    grid: 'Back to the grid', multiOn: 'Several at once: on', multiOff: 'Several at once: off',
    mute: 'Mute sound', unmute: 'Unmute sound', newPin: 'New password', logout: 'Log out',
    senders: 'Senders', none: 'Nobody is connected.', layoutGrid: 'all in a grid', layoutAlone: 'one alone',
    alone: 'Show alone', stop: 'Stop', since: 'since', hiddenNow: 'hidden',
    fps: 'frames/s in · decoded · shown · dropped', kbps: 'kbit/s', decode: 'decode',
    latency: 'arrival to paint p50 / p95', audio: 'sound buffered', dropouts: 'drop-outs', age: 'running',
    quality: { smooth: 'smooth', stuttering: 'stuttering', behind: 'behind' },
    show: 'Show', decline: 'Decline', allowAgain: 'Allow again', endAll: 'End all',
    askOn: 'Ask before showing: on', askOff: 'Ask before showing: off', waiting: 'waiting for the moderator',
    heldTitle: 'Stopped', heldUntil: 'kept out until',
    open: 'Anyone who can read the big screen can moderate until a moderator password is set in the receiver\'s main window.',
    kinds: { mirror: 'mirroring', browser: 'browser share', video: 'video', audio: 'audio', picture: 'picture', file: 'file' },
  },
  zh: {
    title: '会议室管理', password: '接收端密码', login: '登录',
    wrongPassword: '密码错误。', locked: '密码错误次数过多：已锁定 — 请在 {n} 秒后重试。',
    busy: '所有管理会话都已被其他设备占用：请稍后再试。',
    noPassword: '尚未设置密码，因此此页面只能在接收端电脑上使用。请在接收端主窗口（密码）中设置密码，以便从其他设备管理。',
    lost: '连接已断开 — 正在重试…', failed: '接收端拒绝了此请求。',
    room: '会议室', pin: '密码', layout: '布局', usage: '接收端 CPU / 内存',
    grid: '返回网格', multiOn: '多屏同显：开', multiOff: '多屏同显：关',
    mute: '静音', unmute: '取消静音', newPin: '新密码', logout: '退出登录',
    senders: '发送端', none: '没有发送端连接。', layoutGrid: '网格显示全部', layoutAlone: '单独显示一个',
    alone: '单独显示', stop: '停止', since: '开始于', hiddenNow: '已隐藏',
    fps: '帧/秒 接收 · 解码 · 显示 · 丢弃', kbps: 'kbit/s', decode: '解码',
    latency: '到达至显示 p50 / p95', audio: '音频缓冲', dropouts: '中断', age: '已运行',
    quality: { smooth: '流畅', stuttering: '卡顿', behind: '延迟' },
    show: '显示', decline: '拒绝', allowAgain: '重新允许', endAll: '全部结束',
    askOn: '显示前询问：开', askOff: '显示前询问：关', waiting: '正在等待主持人',
    heldTitle: '已停止', heldUntil: '禁止共享直到',
    open: '在接收端主窗口设置主持人密码之前，任何能看到大屏幕的人都可以管理。',
    kinds: { mirror: '镜像', browser: '浏览器共享', video: '视频', audio: '音频', picture: '图片', file: '文件' },
  },
};

const query = new URLSearchParams(location.search);
const lang = query.get('lang') || ((navigator.language || '').toLowerCase().startsWith('zh') ? 'zh' : 'en');
const T = TEXT[lang] || TEXT.en;
const $ = (id) => document.getElementById(id);
document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';

let live = null, retryTimer = null, state = null;
let triedWithout = false, triedFragment = false;
const fragment = new URLSearchParams(location.hash.slice(1));
const thumbs = new Map();  // sender id -> last thumbnail (pushed every 2 s)

function say(key, n) {
  $('message').textContent = key ? T[key].replace('{n}', String(n === undefined ? '?' : n)) : '';
  // Read by the receiver's tests from the browser's console.
  console.log('tavora-moderate state: ' + (key || 'ok'));
}

function label() {
  $('title').textContent = T.title;
  $('passwordLabel').textContent = T.password;
  $('loginButton').textContent = T.login;
  $('roomLabel').textContent = T.room;
  $('pinLabel').textContent = T.pin;
  $('layoutLabel').textContent = T.layout;
  $('usageLabel').textContent = T.usage;
  $('grid').textContent = T.grid;
  $('newPin').textContent = T.newPin;
  $('endAll').textContent = T.endAll;
  $('heldTitle').textContent = T.heldTitle;
  $('logout').textContent = T.logout;
  $('sendersTitle').textContent = T.senders;
  $('none').textContent = T.none;
}

async function api(path, body) {
  const r = await fetch('/api/' + path, {
    method: body === undefined ? 'GET' : 'POST', credentials: 'same-origin', cache: 'no-store',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let data = {};
  try { data = await r.json(); } catch (e) { /* an empty or foreign answer */ }
  return { status: r.status, data };
}

function showLogin(message, n) {
  closeLive();
  $('room').hidden = true;
  $('login').hidden = false;
  say(message, n);
}

function showNoPassword() {
  closeLive();
  $('room').hidden = true;
  $('login').hidden = true;
  say('noPassword');
}

function megabytes(bytes) { return (bytes / 1048576).toFixed(0) + ' MB'; }

function render(s) {
  if (!state) console.log('tavora-moderate shown: ' + T.title + ' / ' + s.senders.length);
  state = s;
  $('login').hidden = true;
  $('room').hidden = false;
  $('roomName').textContent = s.room;
  $('pin').textContent = s.password || '—';
  $('layout').textContent = s.layout === 'alone' ? T.layoutAlone : T.layoutGrid;
  if (s.cpu !== undefined) $('usage').textContent = s.cpu.toFixed(1) + ' % / ' + megabytes(s.memory);
  $('multi').textContent = s.multiScreen ? T.multiOn : T.multiOff;
  $('mute').textContent = s.muted ? T.unmute : T.mute;
  $('grid').disabled = s.layout !== 'alone';
  $('ask').textContent = s.askBeforeShowing ? T.askOn : T.askOff;
  $('openNote').textContent = s.moderatorPassword ? '' : T.open;
  $('openNote').hidden = !!s.moderatorPassword;
  renderHeld(s.held || []);
  const list = $('senders');
  list.replaceChildren();
  $('none').hidden = s.senders.length > 0;
  for (const sender of s.senders) {
    if (sender.thumbnail !== undefined) thumbs.set(sender.id, sender.thumbnail);
    const item = $('senderTemplate').content.firstElementChild.cloneNode(true);
    item.dataset.id = sender.id;
    if (!sender.shown) item.classList.add('hidden');
    if (sender.waiting) item.classList.add('waiting');
    const thumb = thumbs.get(sender.id);
    if (thumb) item.querySelector('.thumb').src = thumb;
    else item.querySelector('.thumb').removeAttribute('src');
    item.querySelector('.name').textContent = sender.name;
    const since = new Date(sender.since).toLocaleTimeString(lang === 'zh' ? 'zh-CN' : 'en');
    item.querySelector('.detail').textContent = [T.kinds[sender.kind] || sender.kind, sender.address,
      T.since + ' ' + since, sender.waiting ? T.waiting : sender.shown ? '' : T.hiddenNow].filter(Boolean).join(' · ');
    item.querySelector('.quality').textContent = sender.quality ? T.quality[sender.quality] || sender.quality : '';
    item.querySelector('.quality').dataset.word = sender.quality || '';
    item.querySelector('.figures').textContent = figures(sender.stats);
    const alone = item.querySelector('.alone');
    const stop = item.querySelector('.stop');
    if (sender.waiting) {
      // In the lobby: the moderator decides whether it shows at all.
      alone.textContent = T.show;
      alone.addEventListener('click', () => act('admit', { sender: sender.id }));
      stop.textContent = T.decline;
      stop.addEventListener('click', () => act('decline', { sender: sender.id }));
    } else {
      alone.textContent = T.alone;
      alone.disabled = s.layout === 'alone' && s.alone === sender.id;
      alone.addEventListener('click', () => act('show', { sender: sender.id }));
      stop.textContent = T.stop;
      stop.addEventListener('click', () => act('stop', { sender: sender.id }));
    }
    list.appendChild(item);
  }
  const waiting = s.senders.filter((x) => x.waiting).length;
  // Read by the receiver's tests from the browser's console.
  if (waiting) console.log('tavora-moderate waiting: ' + waiting);
}

function renderHeld(held) {
  const list = $('held');
  list.replaceChildren();
  $('heldTitle').hidden = held.length === 0;
  for (const h of held) {
    const item = document.createElement('li');
    const until = new Date(h.until).toLocaleTimeString(lang === 'zh' ? 'zh-CN' : 'en');
    const text = document.createElement('span');
    text.textContent = h.name + ' · ' + h.address + ' · ' + T.heldUntil + ' ' + until;
    const again = document.createElement('button');
    again.textContent = T.allowAgain;
    again.addEventListener('click', () => act('allow', { address: h.address }));
    item.append(text, again);
    list.appendChild(item);
  }
}

// One line of the window's figures; parts the window does not know are left out.
function figures(f) {
  if (!f) return '';
  const ms = (v) => v.toFixed(1) + ' ms';
  const parts = [];
  if (f.codec || f.width) parts.push([f.codec, f.width ? f.width + '×' + f.height : ''].filter(Boolean).join(' '));
  if (f.receivedFps || f.decodedFps || f.shownFps)
    parts.push(T.fps + ' ' + [f.receivedFps, f.decodedFps, f.shownFps, f.droppedFps].join(' · '));
  if (f.bitrateKbps) parts.push(Math.round(f.bitrateKbps) + ' ' + T.kbps);
  if (f.decodeMs !== null && f.decodeMs !== undefined) parts.push(T.decode + ' ' + ms(f.decodeMs));
  if (f.latencyP50Ms !== null && f.latencyP50Ms !== undefined)
    parts.push(T.latency + ' ' + ms(f.latencyP50Ms) + ' / ' + ms(f.latencyP95Ms));
  if (f.audioBufferMs !== null && f.audioBufferMs !== undefined)
    parts.push(T.audio + ' ' + f.audioBufferMs + ' ms, ' + f.audioDropouts + ' ' + T.dropouts);
  parts.push(T.age + ' ' + Math.round(f.ageMs / 1000) + ' s');
  return parts.join(' · ');
}

async function act(path, body) {
  const r = await api(path, body || {});
  if (r.status === 401) showLogin('');
  else if (r.status !== 200) say('failed');
  // A new room password shows at once; the session already follows it.
  else if (r.data.password) $('pin').textContent = r.data.password;
}

function closeLive() {
  clearTimeout(retryTimer);
  if (live) { live.onclose = null; live.close(); live = null; }
}

function openLive() {
  closeLive();
  live = new WebSocket('wss://' + location.host + '/api/live');
  live.onmessage = (event) => {
    const s = JSON.parse(event.data);
    if (s.type === 'state') { render(s); if ($('message').textContent === T.lost) say(''); }
  };
  live.onclose = () => {
    live = null;
    // The session may have ended (a new password, logout, expiry): ask before retrying.
    retryTimer = setTimeout(start, 3000);
    say('lost');
  };
}

async function start() {
  try {
    const r = await api('state');
    if (r.status === 200) { render(r.data); say(''); openLive(); return; }
    if (r.status === 403 && r.data.error === 'no-password') { showNoPassword(); return; }
    if (r.status === 401 && r.data.passwordSet === false && !triedWithout) {
      triedWithout = true;
      login('');
      return;
    }
    if (r.status === 401 && fragment.get('password') && !triedFragment) {
      // For a room system's kiosk browser: the password in the fragment, never sent.
      triedFragment = true;
      login(fragment.get('password'));
      return;
    }
    showLogin('');
  } catch (e) {
    say('lost');
    retryTimer = setTimeout(start, 3000);
  }
}

async function login(password) {
  const r = await api('login', { password: typeof password === 'string' ? password : $('password').value });
  $('password').value = '';
  if (r.status === 200) { start(); return; }
  if (r.status === 429) showLogin('locked', r.data.seconds);
  else if (r.status === 503 && r.data.error === 'sessions') showLogin('busy');
  else if (r.status === 403 && r.data.error === 'no-password') showNoPassword();
  else showLogin('wrongPassword');
}

label();
$('loginButton').addEventListener('click', () => login());
$('password').addEventListener('keydown', (e) => { if (e.key === 'Enter') login(); });
$('grid').addEventListener('click', () => act('grid'));
$('multi').addEventListener('click', () => act('multiscreen', { on: !(state && state.multiScreen) }));
$('mute').addEventListener('click', () => act('mute', { on: !(state && state.muted) }));
$('newPin').addEventListener('click', () => act('password'));
$('ask').addEventListener('click', () => act('ask', { on: !(state && state.askBeforeShowing) }));
$('endAll').addEventListener('click', () => act('endall'));
$('logout').addEventListener('click', async () => { await act('logout'); showLogin(''); });
start();
