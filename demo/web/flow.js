// The sample product flow. It talks to the Ombrix SDK only through the script bridge:
//   request:  window.webkit.messageHandlers.ombsdk.postMessage({method: "face", data: [4, 1, 2]})
//   answer:   the SDK calls onNativeCall('<JSON text>') with {"method": ..., "data": {...}}
//   toast:    window.webkit.messageHandlers.alert.postMessage("text")
// Opened with ?auto=1 (as the demo host does) it runs by itself: face check, photo, contact,
// close. Each step is also reported to the demo gateway (POST /demo/report), which prints it.
'use strict';

// The page's session, as a product page keeps it: cookies that the SDK copies into its
// gateway context before a face check and sends back as "X-GW-" headers with the photo.
const SESSION = {
  appid: '7712150887',
  tenantid: '9db5dbc3',
  deviceid: 'demo-device-0001',
  token: 'demo-session-token',
  platform: 'h5',
  omb: 'demo',
  channelapp: 'ombrix-demo',
  channelname: 'demo',
  entryId: 'face-demo',
};
// Action codes of the face check: 4 open mouth, 1 nod, 2 shake head.
const FACE_ACTIONS = [4, 1, 2];
const CONTACT_WAIT_MS = 10000;
// In the automatic run, the pauses in which a person looks at the page: before the face check,
// and at the photo (with the page's toast) before the contact picker covers it.
const LOOK_AT_PAGE_MS = 2000;
const LOOK_AT_PHOTO_MS = 2500;
// ... and at the contact once it shows, before the page closes the flow.
const LOOK_AT_CONTACT_MS = 2500;

const auto = new URLSearchParams(location.search).get('auto') === '1';
const state = { photo: null, contact: null, contactTimer: null, closed: false };

function $(id) { return document.getElementById(id); }

function log(text) {
  const item = document.createElement('li');
  item.textContent = text;
  $('log').appendChild(item);
}

// Tells the demo gateway what happened; harmless (a 404) on any other server.
function report(event, detail) {
  const body = JSON.stringify(detail === undefined ? { event } : { event, detail });
  return fetch('/demo/report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
    .catch(() => {});
}

function bridge(name) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers[name] ? handlers[name] : null;
}

function postToNative(message) {
  const ombsdk = bridge('ombsdk');
  if (!ombsdk) {
    log('not inside the Ombrix SDK: ' + JSON.stringify(message));
    report('no-bridge', message);
    return false;
  }
  ombsdk.postMessage(message);
  return true;
}

function toast(text) {
  const alert = bridge('alert');
  if (alert) alert.postMessage(text);
}

function setCookies() {
  for (const [name, value] of Object.entries(SESSION)) {
    document.cookie = name + '=' + value + '; path=/; SameSite=Lax';
  }
  log('cookies set: ' + Object.keys(SESSION).join(', '));
}

function askFace() {
  $('face').disabled = true;
  log('face check asked with actions ' + JSON.stringify(FACE_ACTIONS));
  report('face-asked', { actions: FACE_ACTIONS });
  if (!postToNative({ method: 'face', data: FACE_ACTIONS })) $('face').disabled = false;
}

function askContact() {
  log('contact asked');
  report('contact-asked');
  postToNative({ method: 'contacts' });
  if (auto) {
    // A page goes on without a contact when the user picks none.
    state.contactTimer = setTimeout(() => {
      log('no contact picked');
      report('contact-timeout');
      finish();
    }, CONTACT_WAIT_MS);
  }
}

async function finish() {
  if (state.closed) return;
  state.closed = true;
  const data = {
    result: state.photo ? 'verified' : 'not-verified',
    photo: state.photo,
    contact: state.contact,
  };
  log('closing with ' + JSON.stringify(data));
  await report('closing', data);
  postToNative({ method: 'close', data });
}

function onFaceAnswer(data) {
  report('face-answer', data);
  $('photoCard').hidden = false;
  if (data.code === 1 && data.url) {
    log('face check passed, photo at ' + data.url);
    $('faceBadge').textContent = '已通过';
    $('faceBadge').className = 'badge ok';
    $('photoUrl').textContent = data.url;
    $('step').textContent = '2 / 3';
    $('photo').onload = () => {
      const size = $('photo').naturalWidth + 'x' + $('photo').naturalHeight;
      log('photo shown (' + size + ')');
      report('photo-shown', { url: data.url, size });
      state.photo = data.url;
      toast('照片已上传');
      if (auto) setTimeout(askContact, LOOK_AT_PHOTO_MS);
    };
    $('photo').onerror = () => {
      log('photo could not be loaded');
      report('photo-failed', { url: data.url });
      if (auto) finish();
    };
    $('photo').src = data.url;
  } else {
    log('face check not passed (code ' + data.code + ')');
    $('faceBadge').textContent = '未通过';
    $('faceBadge').className = 'badge fail';
    $('face').disabled = false;
    if (auto) finish();
  }
}

function onContactAnswer(data) {
  clearTimeout(state.contactTimer);
  report('contact-answer', data);
  state.contact = data;
  $('contact').textContent = (data.name || '') + '  ' + (data.phone || '');
  $('contact').className = 'contact chosen';
  $('contact').scrollIntoView({ block: 'nearest' });
  $('step').textContent = '3 / 3';
  log('contact: ' + data.name + ' ' + data.phone);
  afterPaint(() => {
    // What a person now sees: the contact on the page, and whether the page is wider than the
    // window (it must not be: nothing should need a sideways scroll). The chosen contact's box,
    // its colour and size, lets a picture of the window tell this page from an earlier one.
    const page = document.documentElement;
    const box = $('contact').getBoundingClientRect();
    report('contact-shown', { name: data.name, phone: data.phone, scrollWidth: page.scrollWidth, width: page.clientWidth,
                              box: { colour: getComputedStyle($('contact')).backgroundColor,
                                     width: Math.round(box.width), height: Math.round(box.height) } });
    if (auto) setTimeout(finish, LOOK_AT_CONTACT_MS);
  });
}

// Runs `then` once the page is on screen and has painted what was just changed: a page under
// another screen (the contact picker) is hidden and paints nothing until it shows again; then the
// first animation frame comes before the paint of the change, the second after it.
function afterPaint(then) {
  if (document.visibilityState !== 'visible') {
    document.addEventListener('visibilitychange', () => afterPaint(then), { once: true });
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(then));
}

// The SDK's answers: one JSON text per call.
window.onNativeCall = function (text) {
  let answer;
  try {
    answer = JSON.parse(text);
  } catch (e) {
    log('unreadable answer: ' + text);
    report('unreadable-answer', { text: String(text) });
    return;
  }
  log('answer: ' + text);
  if (answer.method === 'face') onFaceAnswer(answer.data || {});
  else if (answer.method === 'contacts') onContactAnswer(answer.data || {});
};

$('face').addEventListener('click', askFace);
$('contacts').addEventListener('click', askContact);
$('close').addEventListener('click', finish);

setCookies();
report('loaded', { auto, bridge: !!bridge('ombsdk'), userAgent: navigator.userAgent });
if (auto) setTimeout(askFace, LOOK_AT_PAGE_MS);
