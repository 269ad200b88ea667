// Gamepads (the browser's standard mapping), by the desktop's rules (host/sdl/gamepad.cpp):
// - A pad keeps its part while plugged in: it takes the first free slot (the direction pad, then
//   the four buttons: the blue player's up, down, left, right) when it arrives; one that goes away
//   lets go of everything it held and frees its slot for a third pad waiting, else for the next
//   pad plugged in. So the blue player's pad never becomes the yellow one's because the other was
//   unplugged.
// - The d-pad's buttons hold their directions; the left stick counts beyond a dead zone of a
//   quarter of its travel, in the direction of its dominant axis only (the vertical one on an
//   exact diagonal), so a thumb a little off the axis does not turn the cycle.
// - Button A of any pad taps where the stylus last went down (or resumes); Start pauses.
import { DIRECTIONS, BUTTONS } from './keys.js';
import { INPUT, live, onReleaseAll, paused, send, setPaused, state } from './device.js';

export const DEAD_ZONE = 0.25;
const SLOT_CODES = [DIRECTIONS, BUTTONS];

// The part (0..3: up, down, left, right) the stick at (x, y) holds, or -1.
export function stickPart(x, y) {
  if (Math.abs(x) <= DEAD_ZONE && Math.abs(y) <= DEAD_ZONE) return -1;
  if (Math.abs(x) > Math.abs(y)) return x < 0 ? 2 : 3;
  return y < 0 ? 0 : 1;
}

// onInput: called at every press the page takes (for the sound, which starts at the first one).
export function startGamepads({ onInput }) {
  if (!navigator.getGamepads) return;
  const slots = [null, null];      // gamepad index in each slot
  const known = new Map();         // gamepad index -> { held: Set of device codes, a, start }

  function source(index) { return 1 + index; }
  function letGoAll(index) {
    const pad = known.get(index);
    if (!pad) return;
    for (const code of pad.held) send(INPUT.keyUp, code, source(index));
    pad.held.clear();
  }
  function gone(index) {
    letGoAll(index);
    known.delete(index);
    const s = slots.indexOf(index);
    if (s >= 0) slots[s] = null;
  }

  function poll() {
    if (state.exited || state.viewer) return;
    const list = Array.from(navigator.getGamepads()).filter((g) => g && g.connected);
    list.sort((a, b) => a.index - b.index);
    for (const [index] of known) if (!list.some((g) => g.index === index)) gone(index);
    // Newcomers first in line for a free slot, in the order of their index; a pad already in a
    // slot keeps it.
    for (const g of list) {
      if (!known.has(g.index)) known.set(g.index, { held: new Set(), a: false, start: false });
    }
    for (let s = 0; s < slots.length; ++s) {
      if (slots[s] !== null) continue;
      const waiting = list.find((g) => !slots.includes(g.index));
      if (waiting) slots[s] = waiting.index;
    }
    for (const g of list) steer(g, known.get(g.index));
  }

  function steer(g, pad) {
    const s = slots.indexOf(g.index);
    const codes = s >= 0 ? SLOT_CODES[s] : [];
    const pressed = (i) => !!(g.buttons[i] && g.buttons[i].pressed);
    const stick = stickPart(g.axes[0] || 0, g.axes[1] || 0);
    const want = new Set();
    codes.forEach((code, k) => { if (pressed(12 + k) || stick === k) want.add(code); });
    for (const code of [...pad.held]) {
      if (!want.has(code)) { pad.held.delete(code); send(INPUT.keyUp, code, source(g.index)); }
    }
    for (const code of want) {
      if (!pad.held.has(code) && live()) { pad.held.add(code); send(INPUT.keyDown, code, source(g.index)); }
    }
    const a = pressed(0), start = pressed(9);
    if (a && !pad.a) {
      onInput();
      if (paused()) setPaused(false, false);
      else send(INPUT.tap);
    }
    if (start && !pad.start) setPaused(!paused(), false);
    pad.a = a;
    pad.start = start;
  }

  window.addEventListener('gamepaddisconnected', (e) => { if (e.gamepad) gone(e.gamepad.index); });
  onReleaseAll(() => { for (const [index] of known) letGoAll(index); });
  setInterval(poll, 16);
}
