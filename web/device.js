// The bridge to the device in zyrn.wasm (host/web/web_host.cpp): the input queued for it, the
// keys held, pause, and the page object the host calls (Module.zyrnPage). The device takes the
// queue at its own yields (nextInput), so nothing on the page ever calls into the game.
export const W = 240, H = 320;
export const INPUT = { keyDown: 1, keyUp: 2, penDown: 3, penMove: 4, penUp: 5, tap: 6 };

// The input for the device: [kind, a, b]. Keys: [keyDown|keyUp, device code, source], the source
// 0 for the keyboard and the touch pads, 1 + its index for a gamepad (a key held by two sources is
// down until both let go). The stylus: [kind, x, y]; a tap lands where the stylus last went down
// (the host knows where).
const queue = [];
export function send(kind, a = 0, b = 0) { queue.push([kind, a, b]); }

// Device keys down from the keyboard and the touch pads (source 0).
const held = new Set();
export function hold(code) {
  if (held.has(code)) return;
  held.add(code);
  send(INPUT.keyDown, code, 0);
}
export function letGo(code) { if (held.delete(code)) send(INPUT.keyUp, code, 0); }

// viewer: a recording plays (viewer.js); the device takes no input from the page then.
export const state = { pausedByPlayer: false, pausedHidden: false, exited: false, viewer: false };
export function paused() { return state.pausedByPlayer || state.pausedHidden; }
// Whether the page takes input for the device now.
export function live() { return !state.exited && !state.viewer && !paused(); }

const pauseWatchers = [];
// fn(paused, exited) after every change of pause or at the end.
export function onPauseChange(fn) { pauseWatchers.push(fn); }
export function setPaused(byPlayer, hidden) {
  state.pausedByPlayer = byPlayer;
  state.pausedHidden = hidden;
  for (const fn of pauseWatchers) fn(paused(), state.exited);
}

// Lets go of everything held: the keyboard's and the pads' keys, the gamepads' and the stylus
// (the page hidden or without focus). Each input module adds what it holds.
const releasers = [() => { for (const code of [...held]) letGo(code); }];
export function onReleaseAll(fn) { releasers.push(fn); }
export function releaseAll() { for (const fn of releasers) fn(); }

// The page object of Module.zyrnPage: what the device calls, with the page's own handlers. Its
// stop() ends that device for good: every later call from it throws 'unwind', which unwinds the
// program's stack and which the module's runtime takes as a quiet end, so nothing of it runs on
// and, unreferenced, it is freed (the viewer's seek back starts a new instance in its place).
export function bridge(handlers) {
  const page = Object.assign({
    nextInput() { return queue.length ? queue.shift() : null; },
    pending() { return queue.length; },
    paused,
    frames: 0,
  }, handlers);
  let stopped = false;
  for (const [name, fn] of Object.entries(page)) {
    if (typeof fn !== 'function') continue;
    page[name] = function (...args) {
      if (stopped) throw 'unwind';  // eslint-disable-line no-throw-literal
      return fn.apply(this, args);
    };
  }
  page.stop = () => { stopped = true; };
  return page;
}
