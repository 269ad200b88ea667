// The keyboard: the device's keys by position (keys.js), and the page's own keys: P pauses and
// resumes, Space taps where the stylus last went down (the middle before any touch). A key with
// Ctrl, Alt or Meta is the browser's, and so is one typed into a field of the page.
import { DEVICE_KEYS, hostKey } from './keys.js';
import { INPUT, hold, letGo, live, paused, send, setPaused, state } from './device.js';
import { setTouchMode } from './layout.js';

// onKey: called at every key the page takes (for the sound, which starts at the first one).
export function startKeyboard({ onKey }) {
  function keyEvent(e, down) {
    if (state.exited || state.viewer || e.ctrlKey || e.metaKey || e.altKey) return;
    // Typing into the page's own fields (the online panel's room code) is not playing.
    if (e.target && (e.target.tagName === 'INPUT' || e.target.tagName === 'TEXTAREA')) return;
    const own = hostKey(e.code);
    if (own) {
      if (down && !e.repeat) {
        if (own.action === 'pause') setPaused(!paused(), false);
        else if (own.action === 'tap' && live()) send(INPUT.tap);
      }
    } else if (DEVICE_KEYS[e.code]) {
      if (!down) letGo(DEVICE_KEYS[e.code]);
      else if (live()) hold(DEVICE_KEYS[e.code]);
    } else {
      return;
    }
    e.preventDefault();
    if (down) {
      onKey();
      setTouchMode(false);
    }
  }
  window.addEventListener('keydown', (e) => keyEvent(e, true));
  window.addEventListener('keyup', (e) => keyEvent(e, false));
}
