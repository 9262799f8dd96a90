// The live viewer's page: polls the server on 127.0.0.1 for the status and the newest frame,
// draws the four pictures and the point cloud (three.js), and sends the controls' settings.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

const $ = (id) => document.getElementById(id);
const PARTS = ['depth', 'ir', 'colour', 'overlay'];
const POLL_MS = 100;
const CLOUD_MS = 300;

// What the page shows, also read by the browser test.
const view = window.tarnelViewer = {
  status: null,       // the last status document
  shownIndex: -1,     // frame index of the pictures on the canvases
  picturesDrawn: 0,   // picture sets drawn
  cloudIndex: -1,     // frame index of the cloud shown
  cloudPoints: 0,
  webgl: false,
  serverUp: true,
};

// ---------------------------------------------------------------- status

function text(id, value) { $(id).textContent = value; }
function fixed(v, digits) { return v === null || v === undefined ? '–' : Number(v).toFixed(digits); }

function showStatus(s) {
  text('device', s.device);
  const staleText = { lost: 'camera lost', ended: 'recording ended', standby: 'standby' }[s.state];
  const badge = $('state');
  badge.textContent = s.state;
  badge.className = 'badge ' + s.state;
  markStale(!!staleText, staleText || '');
  const banner = $('banner');
  banner.className = s.state === 'lost' ? '' : 'notice';
  if (s.state === 'lost') {
    banner.hidden = false;
    banner.textContent = s.frameIndex < 0
      ? 'camera lost: no frame has arrived'
      : `camera lost: no frame for ${(s.sinceLastMs / 1000).toFixed(1)} s (the pictures show the last one, greyed)`;
  } else if (s.state === 'ended') {
    banner.hidden = false;
    banner.textContent = 'the recording has ended (the pictures show its last frame, greyed)';
  } else if (s.state === 'standby') {
    banner.hidden = false;
    banner.textContent = 'standby (work mode 3): the camera sends no pictures';
  } else {
    banner.hidden = true;
  }
  text('frame-index', s.frameIndex < 0 ? '–' : s.frameIndex);
  text('frames', s.frames);
  text('fps', fixed(s.fps, 1));
  text('latency', fixed(s.latencyMs, 0));
  text('mean-latency', fixed(s.meanLatencyMs, 1));
  text('dropped', s.dropped);
  text('since-last', s.sinceLastMs < 0 ? '–' : `${fixed(s.sinceLastMs, 0)} ms ago`);
  if (s.settings) showSettings(s.settings);
}

// Greys the pictures and says why: a picture that no longer changes must not look live.
function markStale(stale, why) {
  document.body.classList.toggle('stale', stale);
  document.body.style.setProperty('--stale-text', JSON.stringify(why));
}

// The controls follow the camera's state, except one the user is changing.
let pendingSettings = 0;
function showSettings(st) {
  if (pendingSettings > 0) return;
  const set = (id, v) => { const el = $(id); if (document.activeElement !== el) el.value = String(v); };
  set('work-mode', st.workMode);
  set('depth-range', st.depthRange);
  set('rgb-resolution', st.rgbResolution);
  set('mirror', st.mirror);
  const aec = $('auto-exposure');
  if (document.activeElement !== aec) aec.checked = st.autoExposure;
  $('manual').disabled = st.autoExposure;
  if (st.exposure !== null) set('exposure', st.exposure);
  if (st.gain !== null) set('gain', st.gain);
}

// ---------------------------------------------------------------- pictures

async function fetchPicture(part) {
  const r = await fetch(`api/frame/${part}`, { cache: 'no-store' });
  if (r.status === 404) return { part, absent: true };
  if (!r.ok) throw new Error(`${part}: ${r.status}`);
  const bitmap = await createImageBitmap(await r.blob());
  return {
    part, bitmap,
    index: Number(r.headers.get('X-Frame-Index')),
    minDepth: Number(r.headers.get('X-Depth-Min')),
    maxDepth: Number(r.headers.get('X-Depth-Max')),
  };
}

function drawPicture(p) {
  const panel = $(`panel-${p.part}`);
  panel.classList.toggle('missing', !!p.absent);
  if (p.absent) { text(`size-${p.part}`, ''); return; }
  const canvas = $(p.part);
  if (canvas.width !== p.bitmap.width || canvas.height !== p.bitmap.height) {
    canvas.width = p.bitmap.width;
    canvas.height = p.bitmap.height;
  }
  canvas.getContext('2d').drawImage(p.bitmap, 0, 0);
  p.bitmap.close();
  text(`size-${p.part}`, `${canvas.width}×${canvas.height}`);
  if (p.part === 'depth') {
    text('depth-min', `${Math.round(p.minDepth)} mm`);
    text('depth-max', `${Math.round(p.maxDepth)} mm`);
  }
}

// Only the parts the newest frame carries are fetched; the others are marked absent.
async function updatePictures(parts) {
  const carried = { depth: !!parts.depth, ir: !!parts.ir, colour: !!parts.colour, overlay: !!(parts.depth && parts.colour) };
  const pictures = await Promise.all(PARTS.map((part) => carried[part] ? fetchPicture(part) : { part, absent: true }));
  pictures.forEach(drawPicture);
  const drawn = pictures.find((p) => !p.absent);
  if (drawn) view.shownIndex = drawn.index;
  view.picturesDrawn += 1;
}

// ---------------------------------------------------------------- point cloud

let renderer = null, scene, camera, controls, points = null, framed = false;

function setUpCloud() {
  const canvas = $('cloud');
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  } catch (e) {
    $('cloud-absent').textContent = 'WebGL is not available in this browser: no 3D view';
    $('panel-cloud').classList.add('missing');
    return;
  }
  view.webgl = true;
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x000000);
  scene = new THREE.Scene();
  camera = new THREE.PerspectiveCamera(50, 1, 0.01, 100);
  controls = new OrbitControls(camera, canvas);
  controls.enableDamping = true;
  resetView();
  // The camera's own axes: x right, y up, z towards the viewer (metres).
  scene.add(new THREE.AxesHelper(0.1));
  const animate = () => {
    resize();
    controls.update();
    renderer.render(scene, camera);
    requestAnimationFrame(animate);
  };
  requestAnimationFrame(animate);
  $('cloud-reset').addEventListener('click', () => { framed = false; resetView(); });
}

function resize() {
  const canvas = renderer.domElement;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (w > 0 && h > 0 && (canvas.width !== Math.round(w * renderer.getPixelRatio()) ||
                         canvas.height !== Math.round(h * renderer.getPixelRatio()))) {
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  }
}

// Looks at the cloud's middle from a little above and right of the camera, so that its depth shows.
function resetView(centre) {
  camera.position.set(0.6, 0.35, 0.2);
  controls.target.copy(centre || new THREE.Vector3(0, 0, -1));
  controls.update();
}

function showCloud(buffer, index) {
  const dv = new DataView(buffer);
  const n = buffer.byteLength >= 4 ? dv.getUint32(0, true) : 0;
  $('panel-cloud').classList.toggle('missing', n === 0);
  text('cloud-points', n ? `${n} points` : '');
  view.cloudIndex = index;
  view.cloudPoints = n;
  if (!renderer) return;
  if (n === 0) { if (points) points.visible = false; return; }
  const positions = new Float32Array(buffer, 4, n * 3);
  const colours = new Uint8Array(buffer, 4 + n * 12, n * 3);
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3, true));
  geometry.computeBoundingSphere();
  if (!points) {
    points = new THREE.Points(geometry, new THREE.PointsMaterial({ size: 2, sizeAttenuation: false, vertexColors: true }));
    scene.add(points);
  } else {
    points.geometry.dispose();
    points.geometry = geometry;
  }
  points.visible = true;
  if (!framed) {
    framed = true;
    resetView(geometry.boundingSphere.center);
  }
}

async function updateCloud() {
  const r = await fetch('api/cloud', { cache: 'no-store' });
  if (!r.ok) return;
  showCloud(await r.arrayBuffer(), Number(r.headers.get('X-Frame-Index')));
}

// ---------------------------------------------------------------- settings

async function sendSettings(params) {
  const message = $('settings-message');
  message.className = '';
  message.textContent = 'applying ' + Object.entries(params).map(([k, v]) => `${k} ${v}`).join(', ') + '…';
  pendingSettings += 1;
  try {
    const r = await fetch('api/settings', { method: 'POST', body: new URLSearchParams(params) });
    const body = await r.json();
    if (!r.ok) throw new Error(body.error || `status ${r.status}`);
    message.textContent = 'applied ' + Object.entries(params).map(([k, v]) => `${k} ${v}`).join(', ');
    pendingSettings -= 1;
    showStatus(body);
  } catch (e) {
    pendingSettings -= 1;
    message.className = 'error';
    message.textContent = `not applied: ${e.message}`;
  }
}

function setUpControls() {
  for (const id of ['work-mode', 'depth-range', 'rgb-resolution', 'mirror']) {
    $(id).addEventListener('change', (ev) => sendSettings({ [id]: ev.target.value }));
  }
  $('auto-exposure').addEventListener('change', (ev) => {
    $('manual').disabled = ev.target.checked;
    sendSettings({ 'auto-exposure': ev.target.checked ? 'on' : 'off' });
  });
  $('apply-exposure').addEventListener('click', () =>
    sendSettings({ exposure: $('exposure').value, gain: $('gain').value }));
}

// ---------------------------------------------------------------- loop

let lastCloud = 0;
async function poll() {
  let s = null;
  try {
    const r = await fetch('api/status', { cache: 'no-store' });
    s = await r.json();
  } catch (e) {
    // The tool has ended (or the connection broke): say so instead of a frozen picture.
    view.serverUp = false;
    const badge = $('state');
    badge.textContent = 'stopped';
    badge.className = 'badge stopped';
    markStale(true, 'viewer stopped');
    text('fps', '–');
    text('since-last', 'no answer');
    $('banner').hidden = false;
    $('banner').className = '';
    $('banner').textContent = 'the viewer does not answer: tarnel view has stopped';
    setTimeout(poll, 1000);
    return;
  }
  view.status = s;
  view.serverUp = true;
  showStatus(s);
  try {
    if (s.frameIndex >= 0 && s.frameIndex !== view.shownIndex && s.state !== 'lost') await updatePictures(s.parts);
    if (s.frameIndex >= 0 && !s.parts.depth) {
      showCloud(new ArrayBuffer(4), s.frameIndex);  // no depth: no cloud
    } else if (s.frameIndex >= 0 && s.frameIndex !== view.cloudIndex && performance.now() - lastCloud > CLOUD_MS) {
      lastCloud = performance.now();
      await updateCloud();
    }
  } catch (e) {
    console.warn('frame update failed:', e);  // the next poll tries again
  }
  setTimeout(poll, POLL_MS);
}

setUpControls();
setUpCloud();
poll();
