'use strict';
// The share page: checks the password, captures a screen, encodes it with WebCodecs
// and sends each chunk to the receiver over one WebSocket on the port that served
// this page.
//
// Wire: text {"type":"check","password"} (a password check before the screen is
// picked, on a connection of its own), {"type":"hello","name","password","codec":
// "h264"|"vp9"}, {"type":"ping"}; binary chunks with a 12-byte header: kind (1 video,
// 2 audio), flags (1 key frame), codec (1 H.264, 2 VP9, 3 Opus), 0, capture time in
// microseconds since the epoch (big-endian), then the encoded bytes. The receiver
// answers checked, welcome, password (with lockedSeconds while the address is locked
// out), busy, stopped, keyframe, shown (its screen shows the share's picture) and
// nopicture (it has shown none for a while).

const TEXT = {
  en: {
    title: 'Share your screen', name: 'Your name', password: 'Password (if the receiver shows one)',
    share: 'Share', stop: 'Stop', ready: 'ready', connecting: 'connecting…', sharing: 'sharing',
    checking: 'checking the password…',
    stoppedByReceiver: 'stopped by the receiver', wrongPassword: 'wrong password',
    locked: 'locked — try again in {n} s',
    retrying: 'connection lost — retrying', stopped: 'stopped', busy: 'the receiver is busy',
    stoppedByModerator: 'stopped by the moderator', shown: 'on screen', waiting: 'waiting for the moderator',
    hidden: 'hidden (another sender is shown alone)',
    unsupported: 'this browser cannot share a screen', denied: 'screen sharing was not allowed',
    noPicture: 'sharing, but the receiver shows no picture yet',
    encoderFailed: 'the picture cannot be encoded: {detail}',
    note: 'Compare the certificate fingerprint shown by the receiver with the one your browser shows before trusting this page.',
  },
  zh: {
    title: '共享您的屏幕', name: '您的名字', password: '密码（接收端显示密码时填写）',
    share: '共享', stop: '停止', ready: '就绪', connecting: '正在连接…', sharing: '正在共享',
    checking: '正在检查密码…',
    stoppedByReceiver: '已被接收端停止', wrongPassword: '密码错误',
    locked: '已锁定 — 请在 {n} 秒后重试',
    retrying: '连接已断开 — 正在重试', stopped: '已停止', busy: '接收端忙',
    stoppedByModerator: '已被主持人停止', shown: '正在大屏显示', waiting: '正在等待主持人',
    hidden: '已隐藏（正在单独显示另一个发送端）',
    unsupported: '此浏览器无法共享屏幕', denied: '屏幕共享未被允许',
    noPicture: '正在共享，但接收端尚未显示画面',
    encoderFailed: '无法编码画面：{detail}',
    note: '信任此页面之前，请将接收端显示的证书指纹与浏览器显示的指纹进行比较。',
  },
};
// States shown as a problem.
const PROBLEMS = new Set(['wrongPassword', 'locked', 'retrying', 'busy', 'unsupported', 'denied', 'noPicture',
  'encoderFailed']);

const query = new URLSearchParams(location.search);
const fragment = new URLSearchParams(location.hash.slice(1));
const lang = query.get('lang') || ((navigator.language || '').toLowerCase().startsWith('zh') ? 'zh' : 'en');
const T = TEXT[lang] || TEXT.en;
const $ = (id) => document.getElementById(id);

const MAX_W = 1920, MAX_H = 1080, FPS = 30;
const MAX_BUFFERED = 1 << 20;  // bytes waiting in the socket before frames are dropped
const MIN_BITRATE = 300000, MAX_BITRATE = 8000000;
const REPEAT_MS = 1000;  // a still screen is sent again this often
const TICK_MS = 200;
const CHECK_TIMEOUT_MS = 10000;
// An encoder that keeps more frames than this before giving their chunks back (some
// hold a second or more for look-ahead) shows every change that late: it counts as a
// failed configuration, and so does one whose first chunk is not out after FIRST_LIMIT.
const MAX_HELD = 8, FIRST_LIMIT = 16;
const DELAY_REPORT_AFTER = 30;  // chunks measured before the encoder's delay is logged
// A VP9 encoder that, over a window of WINDOW_FRAMES offered frames, has to leave more
// than MAX_SLOW_SHARE of them out because its queue is full cannot keep up at this size:
// the next smaller size is taken.
const WINDOW_FRAMES = 60, MAX_SLOW_SHARE = 0.3;

let stream = null, ws = null, encoder = null, reader = null;
let audioEncoder = null, audioReader = null;
let codec = null;      // 'h264' | 'vp9': what the connection announced
let wanted = false;    // the visitor wants to share
let welcomed = false;
let standing = '';  // where the receiver puts this share: shown, waiting or hidden
let keyNext = true;
let bitrate = 2500000;
let config = null;     // the encoder's configuration
let source = null;     // [w, h] of the captured frames the encoder was chosen for
let choosing = false;  // an encoder is being chosen
let outputs = 0;       // chunks out of the encoder since it was configured
let fedAtStart = 0;    // `frames` when the encoder was made
let maxHeld = 0;       // most frames the encoder held, over its first chunks
let delayWatched = false;  // the encoder's first chunks are being measured
let windowOffered = 0, windowBehind = 0;  // the throughput window's frames, and those left out
let windowTold = false;
const holdingKinds = new Set();  // codecs whose encoder held frames in this share
let lastError = '';
const failedConfigs = new Set();  // configurations that failed in this share
const configErrors = new Map();   // configuration -> errors so far
let lastFrame = null;  // a copy of the newest captured frame, sent again while the screen is still
let lastEncodeMs = -Infinity;
let lastTimestamp = 0;
let frames = 0, dropped = 0;
let pingTimer = null, rateTimer = null, retryTimer = null, tickTimer = null, lockTimer = null;
const captureTimes = new Map();  // frame timestamp -> [capture time (us since the epoch), frame number]

// Every state the page shows goes through here: `key` names a text of the catalogue,
// `values` fill its {placeholders}.
function setState(key, values = {}) {
  $('state').textContent = T[key].replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));
  $('state').classList.toggle('problem', PROBLEMS.has(key));
  // Read by the receiver's tests from the browser's console.
  console.log('tavora-share state: ' + key + ('n' in values ? ' ' + values.n : ''));
}

function nowUs() { return Math.round((performance.timeOrigin + performance.now()) * 1000); }

// H.264 levels as [level_idc, most macroblocks a frame, most macroblocks a second]:
// the smallest one that admits the coded size (a multiple of 16) at the frame rate.
const H264_LEVELS = [[0x1F, 3600, 108000], [0x20, 5120, 216000], [0x28, 8192, 245760], [0x2A, 8704, 522240]];
const H264_PROFILES = ['42E0', '4D40', '6400'];  // constrained baseline, main, high
// VP9 levels 3.1, 4 and 5 by their largest picture.
const VP9_LEVELS = [['31', 983040], ['40', 2228224], ['50', 8912896]];
// Sizes to try, largest first, when the encoder refuses the one before.
const SIZE_STEPS = [[MAX_W, MAX_H], [1280, 720], [960, 540], [640, 360]];

function fitted(w, h, maxW = MAX_W, maxH = MAX_H) {
  const scale = Math.min(1, maxW / w, maxH / h);
  // Even sizes: 4:2:0 encoders want them.
  return [Math.max(2, Math.floor(w * scale / 2) * 2), Math.max(2, Math.floor(h * scale / 2) * 2)];
}

function codecNames(kind, w, h) {
  if (kind === 'vp9') {
    const level = VP9_LEVELS.find(([, area]) => w * h <= area);
    return level ? ['vp09.00.' + level[0] + '.08'] : [];
  }
  const mbs = Math.ceil(w / 16) * Math.ceil(h / 16);
  const level = H264_LEVELS.find(([, frame, rate]) => mbs <= frame && mbs * FPS <= rate);
  if (!level) return [];
  const idc = level[0].toString(16).toUpperCase().padStart(2, '0');
  return H264_PROFILES.map((p) => 'avc1.' + p + idc);
}

function encoderConfig(name, w, h) {
  const c = { codec: name, width: w, height: h, bitrate: Math.round(bitrate), framerate: FPS, latencyMode: 'realtime' };
  if (name.startsWith('avc1')) c.avc = { format: 'annexb' };
  return c;
}

const wantedKinds = () => (query.get('codec') === 'vp9' ? ['vp9'] : ['h264', 'vp9']);
const configKey = (c) => c.codec + ' ' + c.width + 'x' + c.height;

// The first configuration the browser confirms for a source of w x h: H.264 at the
// source's size (scaled to fit 1920 x 1080), then VP9, then the same at smaller sizes.
// Configurations that failed in this share are skipped.
async function chooseEncoder(w, h) {
  const kinds = wantedKinds();
  const sizes = [];
  for (const [mw, mh] of SIZE_STEPS) {
    const s = fitted(w, h, mw, mh);
    if (!sizes.some((o) => o[0] === s[0] && o[1] === s[1])) sizes.push(s);
  }
  for (const [cw, ch] of sizes) {
    for (const kind of kinds) {
      if (holdingKinds.has(kind)) continue;
      for (const name of codecNames(kind, cw, ch)) {
        const c = encoderConfig(name, cw, ch);
        if (failedConfigs.has(configKey(c))) continue;
        try {
          const s = await VideoEncoder.isConfigSupported(c);
          if (s.supported) return { kind, config: c };
        } catch (e) { /* next */ }
      }
    }
  }
  return null;
}

function sendBytes(kind, key, codecByte, captured, chunk) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  const buf = new ArrayBuffer(12 + chunk.byteLength);
  const view = new DataView(buf);
  view.setUint8(0, kind);
  view.setUint8(1, key ? 1 : 0);
  view.setUint8(2, codecByte);
  view.setUint8(3, 0);
  view.setBigUint64(4, BigInt(captured));
  chunk.copyTo(new Uint8Array(buf, 12));
  ws.send(buf);
}

function sendChunk(chunk) {
  outputs++;
  const [captured, number] = captureTimes.get(chunk.timestamp) || [nowUs(), frames - 1];
  captureTimes.delete(chunk.timestamp);
  sendBytes(1, chunk.type === 'key', codec === 'h264' ? 1 : 2, captured, chunk);
  // Frames still in the queue have not reached the encoder: they are its slowness,
  // watched by the throughput window, not frames it holds.
  if (encoder) watchDelay(frames - number - 1 - encoder.encodeQueueSize);
}

// `held`: frames the encoder took after the one whose chunk just came out.
function watchDelay(held) {
  if (outputs > DELAY_REPORT_AFTER || !delayWatched) return;
  maxHeld = Math.max(maxHeld, held);
  if (maxHeld > MAX_HELD) {
    holding(maxHeld + ' frames');
    return;
  }
  if (outputs === DELAY_REPORT_AFTER) {
    console.log('tavora-share encoder delay: ' + maxHeld + ' frames (' + configKey(config) + ')');
  }
}

// The encoder holds frames: its codec is left for this share and the next one chosen.
// With no other codec left a late picture beats none: the encoder is kept.
function holding(what) {
  console.log('tavora-share encoder holds ' + what + ': ' + configKey(config));
  delayWatched = false;
  if (!wantedKinds().some((k) => k !== codec && !holdingKinds.has(k))) return;
  holdingKinds.add(codec);
  lastError = 'the encoder holds ' + what;
  replaceEncoder();
}

function replaceEncoder() {
  if (encoder && encoder.state !== 'closed') encoder.close();
  encoder = null;
  if (wanted && source) prepareEncoder(source[0], source[1]);
}

// Called for each frame offered to the encoder while it is configured; `behind`: the
// frame was left out because the encoder's queue was full.
function watchThroughput(behind) {
  if (outputs === 0 || codec !== 'vp9') return;
  windowOffered++;
  if (behind) windowBehind++;
  if (windowOffered < WINDOW_FRAMES) return;
  const share = windowBehind / windowOffered;
  // The first window of each encoder and every slow one are told; the rest are quiet.
  if (!windowTold || share > MAX_SLOW_SHARE) {
    console.log('tavora-share encoder left out ' + windowBehind + ' of ' + windowOffered + ' frames: ' +
      configKey(config));
  }
  windowTold = true;
  windowOffered = windowBehind = 0;
  if (share > MAX_SLOW_SHARE && config.width > SIZE_STEPS[SIZE_STEPS.length - 1][0]) {
    console.log('tavora-share encoder too slow: ' + configKey(config));
    failedConfigs.add(configKey(config));
    replaceEncoder();
  }
}

function sendAudio(chunk) {
  // Audio chunks have no capture stamp of their own here; the send time is close.
  sendBytes(2, false, 3, nowUs(), chunk);
}

// Tab sound, when the browser gives a track: Opus packets beside the video. Like
// video, a packet is dropped rather than queued when the encoder or socket is behind.
async function pumpAudio() {
  const track = stream.getAudioTracks()[0];
  if (!track || !window.AudioEncoder || !window.MediaStreamTrackProcessor) return;
  console.log('tavora-share audio: ' + (track.label || 'track'));
  audioReader = new MediaStreamTrackProcessor({ track }).readable.getReader();
  const own = audioReader;
  for (;;) {
    const { value: data, done } = await own.read();
    if (done) break;
    if (!ws || ws.readyState !== WebSocket.OPEN || !welcomed ||
        ws.bufferedAmount > MAX_BUFFERED || (audioEncoder && audioEncoder.encodeQueueSize > 4)) {
      data.close();
      continue;
    }
    if (!audioEncoder || audioEncoder.state === 'closed') {
      audioEncoder = new AudioEncoder({
        output: sendAudio,
        error: (e) => { console.log('tavora-share audio encoder error: ' + e); audioEncoder = null; },
      });
      audioEncoder.configure({ codec: 'opus', sampleRate: data.sampleRate, numberOfChannels: Math.min(2, data.numberOfChannels), bitrate: 128000 });
    }
    try { audioEncoder.encode(data); } catch (e) { console.log('tavora-share audio: ' + e); }
    data.close();
  }
}

function makeEncoder(c, src) {
  if (encoder && encoder.state !== 'closed') encoder.close();
  const own = new VideoEncoder({ output: sendChunk, error: (e) => onEncoderError(own, e) });
  encoder = own;
  config = c;
  source = src;
  outputs = 0;
  fedAtStart = frames;
  maxHeld = 0;
  delayWatched = true;
  windowOffered = windowBehind = 0;
  windowTold = false;
  try {
    own.configure(c);
  } catch (e) {
    onEncoderError(own, e);
    return;
  }
  console.log('tavora-share encoder: ' + configKey(c));
  keyNext = true;
}

// An encoder that fails is made again, from the next configuration when this one never
// produced anything or keeps failing, and starts with a key frame; when none is left the
// page says what failed.
function onEncoderError(own, e) {
  if (own !== encoder) return;
  encoder = null;
  lastError = String((e && e.message) || e);
  console.log('tavora-share encoder error: ' + lastError);
  const k = configKey(config);
  configErrors.set(k, (configErrors.get(k) || 0) + 1);
  if (outputs === 0 || configErrors.get(k) >= 3) failedConfigs.add(k);
  if (wanted && source) prepareEncoder(source[0], source[1]);
}

async function prepareEncoder(w, h) {
  if (choosing) return;
  choosing = true;
  const choice = await chooseEncoder(w, h);
  choosing = false;
  if (!wanted) return;
  if (!choice) {
    finish('encoderFailed', { detail: lastError || w + 'x' + h });
    return;
  }
  makeEncoder(choice.config, [w, h]);
  if (choice.kind !== codec) {
    // The receiver decodes what the hello named: a new connection for the other codec.
    codec = choice.kind;
    console.log('tavora-share codec: ' + codec);
    if (ws) { const old = ws; ws = null; old.onclose = null; old.close(); }
    connect();
    return;
  }
  sendAgain();
}

// The frame goes to the encoder unless it or the socket is behind; every frame gets a
// timestamp of its own, later than the one before.
function encode(frame) {
  if (!ws || ws.readyState !== WebSocket.OPEN || !welcomed || !encoder || encoder.state !== 'configured') return;
  const behind = encoder.encodeQueueSize > 2;
  watchThroughput(behind);
  if (!encoder) return;
  if (behind || ws.bufferedAmount > MAX_BUFFERED) {
    dropped++;
    return;
  }
  if (outputs === 0 && delayWatched && frames - fedAtStart >= FIRST_LIMIT) {
    holding('its first chunk after ' + (frames - fedAtStart) + ' frames');
    return;
  }
  lastTimestamp = Math.max(frame.timestamp, lastTimestamp + 1);
  captureTimes.set(lastTimestamp, [nowUs(), frames]);
  if (captureTimes.size > 64) captureTimes.delete(captureTimes.keys().next().value);
  let stamped = null;
  try {
    stamped = new VideoFrame(frame, { timestamp: lastTimestamp });
    encoder.encode(stamped, { keyFrame: keyNext });
    keyNext = false;
    frames++;
    lastEncodeMs = performance.now();
  } catch (e) {
    onEncoderError(encoder, e);
  }
  if (stamped) stamped.close();
}

// The newest picture once more: a still screen gives no frames, and the receiver must
// still get one at least every REPEAT_MS (and a key frame soon when it asks).
function sendAgain() {
  if (lastFrame) encode(lastFrame);
}

function tick() {
  const idle = performance.now() - lastEncodeMs;
  if (idle >= REPEAT_MS || (keyNext && idle >= TICK_MS)) sendAgain();
}

function handleFrame(frame) {
  if (!wanted) { frame.close(); return; }
  if (lastFrame) lastFrame.close();
  lastFrame = frame;
  const w = frame.displayWidth, h = frame.displayHeight;
  if (!source || source[0] !== w || source[1] !== h) {
    if (wanted) prepareEncoder(w, h);
    return;
  }
  encode(frame);
}

async function pump() {
  const track = stream.getVideoTracks()[0];
  if (window.MediaStreamTrackProcessor) {
    reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    const own = reader;
    for (;;) {
      const { value: frame, done } = await own.read();
      if (done) break;
      if (own !== reader) { frame.close(); break; }
      handleFrame(frame);
    }
    return;
  }
  // Browsers without the track processor: frames from a video element.
  const video = document.createElement('video');
  video.muted = true;
  video.srcObject = stream;
  await video.play();
  const own = stream;
  const step = (now, meta) => {
    if (stream !== own) return;
    handleFrame(new VideoFrame(video, { timestamp: Math.round(meta.mediaTime * 1e6) }));
    video.requestVideoFrameCallback(step);
  };
  video.requestVideoFrameCallback(step);
}

// The bit rate follows what the socket drains: down when data piles up, slowly up
// while it does not.
function adaptRate() {
  if (!ws || !encoder || encoder.state !== 'configured' || !config) return;
  const before = bitrate;
  if (ws.bufferedAmount > MAX_BUFFERED / 4) bitrate = Math.max(MIN_BITRATE, bitrate * 0.7);
  else if (ws.bufferedAmount === 0) bitrate = Math.min(MAX_BITRATE, bitrate * 1.1);
  if (Math.abs(bitrate - before) / before > 0.05) {
    config = Object.assign({}, config, { bitrate: Math.round(bitrate) });
    try { encoder.configure(config); } catch (e) { onEncoderError(encoder, e); return; }
    keyNext = true;
  }
}

function parse(data) {
  if (typeof data !== 'string') return null;
  try { return JSON.parse(data); } catch (e) { return null; }
}

function connect() {
  clearTimeout(retryTimer);
  setState('connecting');
  welcomed = false;
  standing = '';
  const own = new WebSocket('wss://' + location.host + '/share');
  ws = own;
  own.binaryType = 'arraybuffer';
  let ended = false;  // the receiver said why; no retry
  own.onopen = () => {
    own.send(JSON.stringify({ type: 'hello', name: $('name').value.trim(), password: $('password').value, codec }));
  };
  own.onmessage = (ev) => {
    const m = parse(ev.data);
    if (!m || own !== ws) return;
    if (m.type === 'welcome') {
      welcomed = true;
      keyNext = true;
      setState('sharing');
      if (typeof m.room === 'string' && m.room) { $('room').textContent = m.room; $('room').hidden = false; }
      sendAgain();  // a still screen shows at once
    } else if (m.type === 'keyframe') keyNext = true;
    else if (m.type === 'shown') setState(standing === 'shown' ? 'shown' : 'sharing');
    // Waiting or hidden, nothing of it is painted on purpose: that is no problem.
    else if (m.type === 'nopicture') { if (standing !== 'waiting' && standing !== 'hidden') setState('noPicture'); }
    else if (m.type === 'standing' && T[m.state]) { standing = m.state; setState(m.state); }
    else if (m.type === 'stopped') { ended = true; finish(m.by === 'moderator' ? 'stoppedByModerator' : 'stoppedByReceiver'); }
    else if (m.type === 'password') { ended = true; finish(); refused(m); }
    else if (m.type === 'busy') { ended = true; finish('busy'); }
  };
  own.onclose = () => {
    if (own !== ws) return;
    welcomed = false;
    if (ended || !wanted) return;
    setState('retrying');
    retryTimer = setTimeout(() => { if (wanted) connect(); }, 2000);
  };
}

// A refused password: wrong, or the address is locked out for lockedSeconds more.
function refused(m) {
  clearInterval(lockTimer);
  let left = Math.ceil(Number(m.lockedSeconds) || 0);
  if (left <= 0) {
    setState('wrongPassword');
    return;
  }
  setState('locked', { n: left });
  lockTimer = setInterval(() => {
    if (--left > 0) {
      setState('locked', { n: left });
      return;
    }
    clearInterval(lockTimer);
    setState('ready');
  }, 1000);
}

// Asks the receiver whether the password is right before the visitor picks a screen:
// resolves to the receiver's answer, or null when it gave none.
function checkPassword() {
  return new Promise((resolve) => {
    const s = new WebSocket('wss://' + location.host + '/share');
    let done = false;
    const end = (answer) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (s.readyState <= WebSocket.OPEN) s.close();
      resolve(answer);
    };
    const timer = setTimeout(() => end(null), CHECK_TIMEOUT_MS);
    s.onopen = () => s.send(JSON.stringify({ type: 'check', password: $('password').value }));
    s.onmessage = (ev) => {
      const m = parse(ev.data);
      if (m && ['checked', 'password', 'busy'].includes(m.type)) end(m);
    };
    s.onclose = () => end(null);
  });
}

function finish(stateKey, values) {
  wanted = false;
  welcomed = false;
  clearTimeout(retryTimer);
  clearInterval(pingTimer);
  clearInterval(rateTimer);
  clearInterval(tickTimer);
  if (reader) reader.cancel().catch(() => {});
  reader = null;
  if (audioReader) audioReader.cancel().catch(() => {});
  audioReader = null;
  if (audioEncoder && audioEncoder.state !== 'closed') audioEncoder.close();
  audioEncoder = null;
  if (encoder && encoder.state !== 'closed') encoder.close();
  encoder = null;
  config = null;
  source = null;
  if (lastFrame) lastFrame.close();
  lastFrame = null;
  if (stream) stream.getTracks().forEach((t) => t.stop());
  stream = null;
  $('preview').srcObject = null;
  $('preview').hidden = true;
  if (ws && ws.readyState <= WebSocket.OPEN) ws.close();
  $('share').disabled = false;
  $('stop').disabled = true;
  if (stateKey) setState(stateKey, values);
}

async function share() {
  if (!window.VideoEncoder || !navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) {
    setState('unsupported');
    return;
  }
  localStorage.setItem('tavoraShareName', $('name').value.trim());
  clearInterval(lockTimer);
  $('share').disabled = true;
  setState('checking');
  const check = await checkPassword();
  if (check && check.type !== 'checked') {
    $('share').disabled = false;
    if (check.type === 'busy') setState('busy');
    else refused(check);
    return;
  }
  try {
    stream = await navigator.mediaDevices.getDisplayMedia({
      video: { width: { max: MAX_W }, height: { max: MAX_H }, frameRate: { max: FPS } },
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (e) {
    console.log('tavora-share capture failed: ' + e);
    $('share').disabled = false;
    setState('denied');
    return;
  }
  const track = stream.getVideoTracks()[0];
  const settings = track.getSettings();
  failedConfigs.clear();
  configErrors.clear();
  holdingKinds.clear();
  lastError = '';
  const choice = await chooseEncoder(settings.width || MAX_W, settings.height || MAX_H);
  if (!choice) {
    stream.getTracks().forEach((t) => t.stop());
    stream = null;
    $('share').disabled = false;
    setState('unsupported');
    return;
  }
  wanted = true;
  codec = choice.kind;
  makeEncoder(choice.config, [settings.width || MAX_W, settings.height || MAX_H]);
  $('stop').disabled = false;
  track.addEventListener('ended', () => finish('stopped'));
  // A small preview of what is shared.
  $('preview').srcObject = new MediaStream(stream.getVideoTracks());
  $('preview').hidden = false;
  console.log('tavora-share codec: ' + codec);
  connect();
  pingTimer = setInterval(() => {
    if (ws && ws.readyState === WebSocket.OPEN && welcomed) ws.send('{"type":"ping"}');
  }, 2000);
  rateTimer = setInterval(adaptRate, 1000);
  tickTimer = setInterval(tick, TICK_MS);
  pump().catch((e) => console.log('tavora-share capture ended: ' + e));
  pumpAudio().catch((e) => console.log('tavora-share audio ended: ' + e));
}

$('title').textContent = T.title;
$('nameLabel').textContent = T.name;
$('passwordLabel').textContent = T.password;
$('share').textContent = T.share;
$('stop').textContent = T.stop;
$('note').textContent = T.note;
document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
$('name').value = query.get('name') || localStorage.getItem('tavoraShareName') || '';
if (fragment.get('password')) $('password').value = fragment.get('password');
$('share').addEventListener('click', share);
$('stop').addEventListener('click', () => finish('stopped'));
setState('ready');
if (query.get('auto') === '1') share();
