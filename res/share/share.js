'use strict';
// The share page: captures a screen, encodes it with WebCodecs and sends each chunk
// to the receiver over one WebSocket on the port that served this page.
//
// Wire: text {"type":"hello","name","password","codec":"h264"|"vp9"}, {"type":"ping"};
// binary chunks with a 12-byte header: kind (1 video, 2 audio), flags (1 key frame),
// codec (1 H.264, 2 VP9, 3 Opus), 0, capture time in microseconds since the epoch
// (big-endian), then the encoded bytes. The receiver answers welcome, password, busy, stopped and
// keyframe.

const TEXT = {
  en: {
    title: 'Share your screen', name: 'Your name', password: 'Password (if the receiver shows one)',
    share: 'Share', stop: 'Stop', ready: 'ready', connecting: 'connecting…', sharing: 'sharing',
    stoppedByReceiver: 'stopped by the receiver', wrongPassword: 'wrong password',
    retrying: 'connection lost — retrying', stopped: 'stopped', busy: 'the receiver is busy',
    stoppedByModerator: 'stopped by the moderator', shown: 'on screen', waiting: 'waiting for the moderator',
    hidden: 'hidden (another sender is shown alone)',
    unsupported: 'this browser cannot share a screen', denied: 'screen sharing was not allowed',
    note: 'Compare the certificate fingerprint shown by the receiver with the one your browser shows before trusting this page.',
  },
  zh: {
    title: '共享您的屏幕', name: '您的名字', password: '密码（接收端显示密码时填写）',
    share: '共享', stop: '停止', ready: '就绪', connecting: '正在连接…', sharing: '正在共享',
    stoppedByReceiver: '已被接收端停止', wrongPassword: '密码错误',
    retrying: '连接已断开 — 正在重试', stopped: '已停止', busy: '接收端忙',
    stoppedByModerator: '已被主持人停止', shown: '正在大屏显示', waiting: '正在等待主持人',
    hidden: '已隐藏（正在单独显示另一个发送端）',
    unsupported: '此浏览器无法共享屏幕', denied: '屏幕共享未被允许',
    note: '信任此页面之前，请将接收端显示的证书指纹与浏览器显示的指纹进行比较。',
  },
};

const query = new URLSearchParams(location.search);
const fragment = new URLSearchParams(location.hash.slice(1));
const lang = query.get('lang') || ((navigator.language || '').toLowerCase().startsWith('zh') ? 'zh' : 'en');
const T = TEXT[lang] || TEXT.en;
const $ = (id) => document.getElementById(id);

const MAX_W = 1920, MAX_H = 1080, FPS = 30;
const MAX_BUFFERED = 1 << 20;  // bytes waiting in the socket before frames are dropped
const MIN_BITRATE = 300000, MAX_BITRATE = 8000000;

let stream = null, ws = null, encoder = null, reader = null;
let audioEncoder = null, audioReader = null;
let codec = null;      // 'h264' | 'vp9'
let wanted = false;    // the visitor wants to share
let keyNext = true;
let bitrate = 2500000;
let size = null;
let frames = 0, dropped = 0;
let pingTimer = null, rateTimer = null, retryTimer = null;
const captureTimes = new Map();  // frame timestamp -> capture time, us since the epoch

function setState(key) {
  $('state').textContent = T[key];
  // Read by the receiver's tests from the browser's console.
  console.log('tavora-share state: ' + key);
}

function nowUs() { return Math.round((performance.timeOrigin + performance.now()) * 1000); }

async function pickCodec() {
  const forced = query.get('codec');
  const configs = {
    h264: { codec: 'avc1.42E01F', avc: { format: 'annexb' } },
    vp9: { codec: 'vp09.00.10.08' },
  };
  const order = forced === 'vp9' ? ['vp9'] : ['h264', 'vp9'];
  for (const name of order) {
    const c = Object.assign({ width: 1280, height: 720, bitrate, framerate: FPS, latencyMode: 'realtime' }, configs[name]);
    try {
      const s = await VideoEncoder.isConfigSupported(c);
      if (s.supported) return name;
    } catch (e) { /* next */ }
  }
  return null;
}

function encoderConfig(w, h) {
  const c = { width: w, height: h, bitrate: Math.round(bitrate), framerate: FPS, latencyMode: 'realtime' };
  if (codec === 'h264') { c.codec = 'avc1.42E01F'; c.avc = { format: 'annexb' }; }
  else c.codec = 'vp09.00.10.08';
  return c;
}

function fitted(w, h) {
  const scale = Math.min(1, MAX_W / w, MAX_H / h);
  // Even sizes: 4:2:0 encoders want them.
  return [Math.max(2, Math.round(w * scale / 2) * 2), Math.max(2, Math.round(h * scale / 2) * 2)];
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
  const captured = captureTimes.get(chunk.timestamp) || nowUs();
  captureTimes.delete(chunk.timestamp);
  sendBytes(1, chunk.type === 'key', codec === 'h264' ? 1 : 2, captured, chunk);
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

function makeEncoder(w, h) {
  if (encoder && encoder.state !== 'closed') encoder.close();
  encoder = new VideoEncoder({
    output: sendChunk,
    error: (e) => { console.log('tavora-share encoder error: ' + e); encoder = null; },
  });
  encoder.configure(encoderConfig(w, h));
  size = [w, h];
  keyNext = true;
}

function handleFrame(frame) {
  if (!ws || ws.readyState !== WebSocket.OPEN || !welcomed) { frame.close(); return; }
  const [w, h] = fitted(frame.displayWidth, frame.displayHeight);
  if (!encoder || encoder.state === 'closed' || !size || size[0] !== w || size[1] !== h) makeEncoder(w, h);
  // Behind: drop this frame rather than queue it.
  if (encoder.encodeQueueSize > 2 || ws.bufferedAmount > MAX_BUFFERED) {
    dropped++;
    frame.close();
    return;
  }
  captureTimes.set(frame.timestamp, nowUs());
  if (captureTimes.size > 64) captureTimes.delete(captureTimes.keys().next().value);
  encoder.encode(frame, { keyFrame: keyNext });
  keyNext = false;
  frames++;
  frame.close();
}

async function pump() {
  const track = stream.getVideoTracks()[0];
  if (window.MediaStreamTrackProcessor) {
    reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    for (;;) {
      const { value: frame, done } = await reader.read();
      if (done) break;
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
  if (!ws || !encoder || encoder.state !== 'configured' || !size) return;
  const before = bitrate;
  if (ws.bufferedAmount > MAX_BUFFERED / 4) bitrate = Math.max(MIN_BITRATE, bitrate * 0.7);
  else if (ws.bufferedAmount === 0) bitrate = Math.min(MAX_BITRATE, bitrate * 1.1);
  if (Math.abs(bitrate - before) / before > 0.05) {
    encoder.configure(encoderConfig(size[0], size[1]));
    keyNext = true;
  }
}

let welcomed = false;

function connect() {
  clearTimeout(retryTimer);
  setState('connecting');
  welcomed = false;
  ws = new WebSocket('wss://' + location.host + '/share');
  ws.binaryType = 'arraybuffer';
  let ended = false;  // the receiver said why; no retry
  ws.onopen = () => {
    ws.send(JSON.stringify({ type: 'hello', name: $('name').value.trim(), password: $('password').value, codec }));
  };
  ws.onmessage = (ev) => {
    if (typeof ev.data !== 'string') return;
    let m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    if (m.type === 'welcome') {
      welcomed = true; keyNext = true; setState('sharing');
      if (typeof m.room === 'string' && m.room) { $('room').textContent = m.room; $('room').hidden = false; }
    }
    else if (m.type === 'keyframe') keyNext = true;
    else if (m.type === 'stopped') { ended = true; finish(m.by === 'moderator' ? 'stoppedByModerator' : 'stoppedByReceiver'); }
    else if (m.type === 'standing' && T[m.state]) setState(m.state);
    else if (m.type === 'password') { ended = true; finish('wrongPassword'); }
    else if (m.type === 'busy') { ended = true; finish('busy'); }
  };
  ws.onclose = () => {
    welcomed = false;
    if (ended || !wanted) return;
    setState('retrying');
    retryTimer = setTimeout(() => { if (wanted) connect(); }, 2000);
  };
}

function finish(stateKey) {
  wanted = false;
  welcomed = false;
  clearTimeout(retryTimer);
  clearInterval(pingTimer);
  clearInterval(rateTimer);
  if (reader) reader.cancel().catch(() => {});
  reader = null;
  if (audioReader) audioReader.cancel().catch(() => {});
  audioReader = null;
  if (audioEncoder && audioEncoder.state !== 'closed') audioEncoder.close();
  audioEncoder = null;
  if (encoder && encoder.state !== 'closed') encoder.close();
  encoder = null;
  size = null;
  if (stream) stream.getTracks().forEach((t) => t.stop());
  stream = null;
  $('preview').srcObject = null;
  $('preview').hidden = true;
  if (ws && ws.readyState <= WebSocket.OPEN) ws.close();
  $('share').disabled = false;
  $('stop').disabled = true;
  setState(stateKey);
}

async function share() {
  if (!window.VideoEncoder || !navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) {
    setState('unsupported');
    return;
  }
  localStorage.setItem('tavoraShareName', $('name').value.trim());
  codec = await pickCodec();
  if (!codec) { setState('unsupported'); return; }
  try {
    stream = await navigator.mediaDevices.getDisplayMedia({
      video: { width: { max: MAX_W }, height: { max: MAX_H }, frameRate: { max: FPS } },
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (e) {
    console.log('tavora-share capture failed: ' + e);
    setState('denied');
    return;
  }
  wanted = true;
  $('share').disabled = true;
  $('stop').disabled = false;
  stream.getVideoTracks()[0].addEventListener('ended', () => finish('stopped'));
  // A small preview of what is shared.
  $('preview').srcObject = new MediaStream(stream.getVideoTracks());
  $('preview').hidden = false;
  console.log('tavora-share codec: ' + codec);
  connect();
  pingTimer = setInterval(() => {
    if (ws && ws.readyState === WebSocket.OPEN && welcomed) ws.send('{"type":"ping"}');
  }, 2000);
  rateTimer = setInterval(adaptRate, 1000);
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
