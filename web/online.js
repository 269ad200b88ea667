// The online panel: play with a friend through the relay that serves this page (zyrn-relay). Drawn
// by the page around the screen, never into the device. The address says what the page is:
//   ?online=host   a new room: its code and link show, the screen waits for a player
//   ?room=CODE     joins the room as its second player, at once
//   ?watch=CODE    watches the room's session
// The program makes the session (its WebSocket is the page's own to the relay, at the site's
// "relay"); it tells this side what to show through net(kind, text): the room's code, the banner
// over the screen, the session's line (round trip and D), and every line it tells (the reason a
// session would not start or has ended: "out of sync at frame N", ...).
//
// Choices made here:
// - The page's buttons go to a new address (a new device): a room's session starts with the
//   device, as the desktop's does, and the address is then the one to reload or share.
// - A code is read as the relay reads it (relay/protocol.cpp's canonicalCode): eight of
//   Crockford's base 32 (0-9 and A-Z but I, L, O and U), the look-alikes forgiven (lower case; O
//   as 0, I and L as 1), U refused; anything else never reaches the program.
// - The bar at the top shows the room's code and the round trip while the panel is closed.
// - The panel closes once the session starts, for every side (the host's too: the bar keeps the
//   code and the line); opened again, layout.js keeps the screen clear of it, as of the bar, so
//   it never covers the game (nor, before it, the waiting screen).

import { layout } from './layout.js';

const bar = document.getElementById('onlinebar');
const toggle = document.getElementById('onlinebutton');
const summary = document.getElementById('netline');
const panel = document.getElementById('online');
const home = document.getElementById('onlinehome');
const field = document.getElementById('roomfield');
const info = document.getElementById('roominfo');
const codeEl = document.getElementById('roomcode');
const linkEl = document.getElementById('roomlink');
const copyButton = document.getElementById('copylink');
const statusEl = document.getElementById('netstatus');
const nativeEl = document.getElementById('roomnative');
const toldEl = document.getElementById('nettold');
const leave = document.getElementById('leaveroom');
const banner = document.getElementById('netbanner');
const wait = document.getElementById('netwait');
const waitTitle = document.getElementById('netwaittitle');
const waitCode = document.getElementById('netwaitcode');

// The room codes' letters (relay/protocol.cpp's kCodeAlphabet): a code in its one spelling, or
// null when it is none.
const ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export function canonicalCode(text) {
  if (typeof text !== 'string' || text.length !== 8) return null;
  let code = '';
  for (let c of text) {
    if (c >= 'a' && c <= 'z') c = c.toUpperCase();
    if (c === 'O') c = '0';
    if (c === 'I' || c === 'L') c = '1';
    if (!ALPHABET.includes(c)) return null;
    code += c;
  }
  return code;
}
const CODE_RULE = 'the room\'s 8 letters and digits, no U';
let role = '';    // 'host', 'guest' or 'watcher' while the address asks for a session
let room = '';
let told = '';
let started = false;  // the session began (the device runs in it)

// The relay's WebSocket beside this page: ws: for http:, wss: for https:.
function relayAddress() {
  const u = new URL('relay', location.href);
  return (u.protocol === 'https:' ? 'wss://' : 'ws://') + u.host + u.pathname;
}
// The address that joins the room: this page with ?room=CODE.
export function roomLink(code) { return new URL('index.html?room=' + code, location.href).href; }
function go(query) { location.href = new URL('index.html' + query, location.href).href; }

// The program's words for the address's session: { args }, or { error } (a refusal's line).
export function onlineArgs(params) {
  const asked = ['online', 'room', 'watch'].filter((p) => params.has(p));
  if (!asked.length) return { args: [] };
  if (asked.length > 1) return { error: 'zyrn: online, room and watch: one at a time' };
  if (asked[0] === 'online') {
    if (params.get('online') !== 'host') return { error: 'zyrn: online: bad value \'' + params.get('online') + '\' (host)' };
    role = 'host';
    return { args: ['--host', relayAddress()] };
  }
  const code = params.get(asked[0]);
  const canonical = canonicalCode(code);
  if (!canonical) return { error: 'zyrn: ' + asked[0] + ': bad code \'' + code + '\' (' + CODE_RULE + ')' };
  role = asked[0] === 'room' ? 'guest' : 'watcher';
  room = canonical;
  return { args: [role === 'guest' ? '--join' : '--watch', relayAddress() + '/' + room] };
}

export function inSession() { return role !== ''; }
// The last line the program told in the session ('' when none).
export function lastTold() { return told; }

function open(on) {
  panel.hidden = !on;
  toggle.setAttribute('aria-expanded', on ? 'true' : 'false');
  layout();
}
function showWait(title, code) {
  wait.hidden = !title;
  wait.parentElement.classList.toggle('waiting', !!title);
  waitTitle.textContent = title;
  waitCode.textContent = code ? 'ROOM ' + code : '';
}
function showRoom(code) {
  room = code;
  info.hidden = false;
  codeEl.textContent = code;
  linkEl.value = roomLink(code);
  summary.textContent = code;
}
// "host, peer …, round trip 12 ms, D 2, loss 0.0 %": the bar's short form.
function short(line) {
  const rtt = /round trip ([0-9.]+) ms/.exec(line), d = /\bD ([0-9]+)/.exec(line);
  return [room, rtt && rtt[1] + ' ms', d && 'D ' + d[1]].filter(Boolean).join(' \u00b7 ');
}

// The run has ended (refused, or over): nothing waits any more. A session that never started
// gives the panel's buttons back, beside the reason, to try another code or make a room.
export function onlineEnded() {
  showWait('', '');
  if (!inSession() || started) return;
  statusEl.textContent = '';
  summary.textContent = '';
  info.hidden = true;
  leave.hidden = true;
  home.hidden = false;
  open(true);
}

// What the program tells of the session.
export function onlineNet(kind, text) {
  switch (kind) {
    case 'joining':
      statusEl.textContent = role === 'host' ? 'Making a room\u2026' : 'Joining room ' + room + '\u2026';
      showWait(role === 'host' ? 'MAKING A ROOM' : role === 'guest' ? 'JOINING' : 'WATCHING', room);
      if (room) showRoom(room);
      break;
    case 'room':  // the host's room is open: it waits for a player
      showRoom(text);
      // The program's lines about the room (its code, link and command) are the panel's own here.
      told = '';
      toldEl.hidden = true;
      nativeEl.textContent = 'zyrn --join ' + relayAddress() + '/' + text;
      nativeEl.parentElement.hidden = false;
      statusEl.textContent = 'Waiting for a player: send the link or the code.';
      showWait('WAITING FOR A PLAYER', text);
      open(true);
      break;
    case 'started':
      started = true;
      showWait('', '');
      statusEl.textContent = text;
      summary.textContent = short(text);
      open(false);
      break;
    case 'status':
      statusEl.textContent = text;
      summary.textContent = short(text);
      break;
    case 'banner':
      banner.textContent = text;
      banner.hidden = !text;
      break;
    case 'late':  // messages still untaken when the sleep they came in ended (web_session.cpp)
      window.zyrnNet.late = Number(text);
      break;
    case 'told':
      told = text.replace(/^zyrn: /, '');
      toldEl.textContent = told;
      toldEl.hidden = false;
      break;
    default:
      break;
  }
}

// The panel's buttons, and the bar (which shows on the interactive page and in a session).
export function startOnline({ show }) {
  bar.hidden = !show;
  if (!show) return;
  // The screen is kept clear of the open panel, whose lines come and go.
  if (window.ResizeObserver) new ResizeObserver(() => { if (!panel.hidden) layout(); }).observe(panel);
  home.hidden = inSession();
  leave.hidden = !inSession();
  if (inSession()) summary.textContent = room;
  // For tests and tools: how the session's messages are taken.
  window.zyrnNet = { late: 0 };
  // A button clicked gives the focus back, so the game's keys (Space, Enter) never press it.
  toggle.addEventListener('click', () => { open(panel.hidden); toggle.blur(); });
  document.getElementById('createroom').addEventListener('click', () => go('?online=host'));
  const join = (param) => {
    const code = canonicalCode(field.value.trim());
    if (!code) {
      toldEl.textContent = 'A room\'s code is 8 letters and digits, with no U.';
      toldEl.hidden = false;
      field.focus();
      return;
    }
    go('?' + param + '=' + encodeURIComponent(code));
  };
  document.getElementById('joinroom').addEventListener('click', () => join('room'));
  document.getElementById('watchroom').addEventListener('click', () => join('watch'));
  field.addEventListener('keydown', (e) => { if (e.key === 'Enter') join('room'); });
  copyButton.addEventListener('click', () => {
    copyButton.blur();
    const done = () => { copyButton.textContent = 'Copied'; };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(linkEl.value).then(done, () => { linkEl.select(); });
    } else {
      linkEl.select();
    }
  });
  leave.addEventListener('click', () => go(''));
}
