// The mouse, a pen or a finger: on the screen the stylus, on the touch pads the device's keys.
//
// Choices made here:
// - One pointer at a time is the stylus: it lands on the device pixel under it.
// - A click or touch while paused only resumes: the device does not get it.
// - Where the page did not take the screen for a touch screen, the first touch brings the touch
//   controls out, which moves the device screen: the touch is mapped where it landed first, and
//   the page is laid out anew once the stylus is lifted, so a touch and its slide land where the
//   finger is.
// - Every finger on a pad is followed from its first contact, the pad's middle included: each
//   holds the part (up, down, left, right) its angle from the middle points to, none in the middle.
import { DIRECTIONS, BUTTONS } from './keys.js';
import { H, INPUT, W, hold, letGo, live, onReleaseAll, paused, send, setPaused, state } from './device.js';
import { isTouchMode, pads, setTouchMode } from './layout.js';

const canvas = document.getElementById('screen');

// onInput: called at every press the page takes (for the sound, which starts at the first one).
export function startTouch({ onInput }) {
  let pen = null;                 // the stylus's pointer
  let touchModeDue = false;       // a first touch: the controls come out once the stylus lifts

  function devicePoint(e) {
    const r = canvas.getBoundingClientRect();
    return [Math.floor((e.clientX - r.left) * W / r.width), Math.floor((e.clientY - r.top) * H / r.height)];
  }
  function layOutIfDue() {
    if (touchModeDue && pen === null) { touchModeDue = false; setTouchMode(true); }
  }

  window.addEventListener('pointerdown', (e) => {
    if (state.exited || state.viewer) return;
    // The online bar and panel are the page's own: a press there neither resumes nor plays.
    if (e.target && e.target.closest && e.target.closest('#onlinebar, #online')) return;
    onInput();
    if (e.pointerType === 'touch' && !isTouchMode()) touchModeDue = true;
    if (paused()) {
      e.preventDefault();
      e.stopPropagation();
      setPaused(false, false);
      layOutIfDue();
    }
  }, true);
  // After the screen's own handler: a touch elsewhere lays out at once.
  window.addEventListener('pointerdown', layOutIfDue);

  canvas.addEventListener('pointerdown', (e) => {
    if (!live() || pen !== null) return;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    pen = e.pointerId;
    canvas.setPointerCapture(e.pointerId);
    send(INPUT.penDown, ...devicePoint(e));
  });
  canvas.addEventListener('pointermove', (e) => {
    if (e.pointerId === pen) send(INPUT.penMove, ...devicePoint(e));
  });
  function penUp(e) {
    if (e.pointerId !== pen) return;
    pen = null;
    send(INPUT.penUp);
    layOutIfDue();
  }
  canvas.addEventListener('pointerup', penUp);
  canvas.addEventListener('pointercancel', penUp);
  window.addEventListener('contextmenu', (e) => e.preventDefault());
  onReleaseAll(() => { if (pen !== null) { pen = null; send(INPUT.penUp); } });

  makePad(pads.dpad, DIRECTIONS);
  makePad(pads.buttons, BUTTONS);
}

// The touch pad `el` holds codes (up, down, left, right) while fingers point to them.
function makePad(el, codes) {
  const parts = ['up', 'down', 'left', 'right'].map((p) => el.querySelector('.' + p));
  const fingers = new Map();    // pointer id -> the index of its part in codes, -1 in the middle
  const down = new Set();       // the parts this pad holds
  function zone(e) {
    const r = el.getBoundingClientRect();
    const dx = e.clientX - (r.left + r.width / 2), dy = e.clientY - (r.top + r.height / 2);
    if (Math.hypot(dx, dy) < r.width * 0.12) return -1;
    if (Math.abs(dx) > Math.abs(dy)) return dx < 0 ? 2 : 3;
    return dy < 0 ? 0 : 1;
  }
  function refresh() {
    const want = new Set([...fingers.values()].filter((k) => k >= 0));
    for (const k of [...down]) if (!want.has(k)) { down.delete(k); letGo(codes[k]); }
    for (const k of want) if (!down.has(k)) { down.add(k); hold(codes[k]); }
    parts.forEach((p, k) => p.classList.toggle('active', want.has(k)));
  }
  el.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    if (!live()) return;
    el.setPointerCapture(e.pointerId);
    fingers.set(e.pointerId, zone(e));
    refresh();
  });
  el.addEventListener('pointermove', (e) => {
    if (!fingers.has(e.pointerId)) return;
    const k = zone(e);
    if (k !== fingers.get(e.pointerId)) { fingers.set(e.pointerId, k); refresh(); }
  });
  const lift = (e) => { if (fingers.delete(e.pointerId)) refresh(); };
  el.addEventListener('pointerup', lift);
  el.addEventListener('pointercancel', lift);
  // The keys themselves are let go by the device bridge with the keyboard's.
  onReleaseAll(() => { fingers.clear(); down.clear(); parts.forEach((p) => p.classList.remove('active')); });
}
