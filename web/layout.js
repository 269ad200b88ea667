// Where the screen and the touch controls sit.
//
// Choices made here:
// - The scale is a whole number of device pixels (so the picture stays sharp at any pixel ratio),
//   the largest that fits the window, less the touch controls' room when they show.
// - The touch controls show on a touch screen (its main pointer coarse, a first touch, or
//   ?touch=1) and hide again when a key is pressed (unless ?touch=1). They are two pads of four:
//   the direction pad, and buttons 1 to 4 laid out as the second player's up, down, left and
//   right; in portrait at the bottom corners under the thumbs, in landscape beside the screen.
import { W, H } from './device.js';

const canvas = document.getElementById('screen');
const controls = document.getElementById('controls');
const stage = document.getElementById('stage');
const safeArea = document.getElementById('safearea');
const onlineBar = document.getElementById('onlinebar');
const onlinePanel = document.getElementById('online');
export const pads = { dpad: document.getElementById('dpad'), buttons: document.getElementById('buttons') };
export const pauseButton = document.getElementById('pausebutton');

let touchMode = false, forced = false, hideControls = false;
let viewerBar = null;  // the replay viewer's bar (viewer.js): the screen sits above it

// The viewer's bar takes the window's bottom; the touch pads stay hidden (the device gets no input).
export function setViewerBar(el) {
  viewerBar = el;
  hideControls = true;
  layout();
}

// forceTouch: ?touch=1, the controls always show; hide: a scripted run, they never show.
export function startLayout({ forceTouch, hide }) {
  forced = forceTouch;
  hideControls = hide;
  touchMode = forceTouch || !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
  window.addEventListener('resize', layout);
  layout();
}

export function isTouchMode() { return touchMode; }
// A touch on a screen not taken for a touch screen brings the controls out; a key hides them.
export function setTouchMode(on) {
  if (on === touchMode || (forced && !on)) return;
  touchMode = on;
  layout();
}

function inset(safe, side) { return parseFloat(safe['padding' + side]) || 0; }

function place(el, x, y, safe) {
  el.style.left = Math.round(x + inset(safe, 'Left')) + 'px';
  el.style.top = Math.round(y + inset(safe, 'Top')) + 'px';
}

export function layout() {
  const dpr = window.devicePixelRatio || 1;
  // The part of the window clear of a phone's notch and home bar.
  const safe = getComputedStyle(safeArea);
  const x0 = inset(safe, 'Left'), y0 = inset(safe, 'Top');
  const vw = window.innerWidth - x0 - inset(safe, 'Right');
  const vh = window.innerHeight - y0 - inset(safe, 'Bottom');
  const box = { left: 0, top: 0, width: vw, height: vh };
  // The online bar at the top left (online.js): the landscape pause button goes under it.
  const barHeight = onlineBar.hidden ? 0 : onlineBar.offsetTop + onlineBar.offsetHeight + 4 - y0;
  controls.hidden = !touchMode || hideControls;
  if (!controls.hidden) {
    const portrait = vh >= vw * 1.1;
    const pad = Math.round(Math.max(120, Math.min(190, (portrait ? vw : vh) * 0.42)));
    const gap = Math.round(pad * 0.12);
    for (const p of Object.values(pads)) { p.style.width = p.style.height = pad + 'px'; }
    const top = vh - pad - gap * 2;
    place(pads.dpad, gap, top, safe);
    place(pads.buttons, vw - pad - gap, top, safe);
    if (portrait) {
      // Thumbs at the bottom corners, the screen in the space above them.
      place(pauseButton, (vw - 44) / 2, vh - 32 - gap * 2, safe);
      box.height = top - gap;
    } else {
      // Thumbs at the sides, the screen between them (the pause button under the online bar).
      place(pauseButton, gap, gap + barHeight, safe);
      box.left = pad + gap * 2;
      box.width = vw - 2 * box.left;
    }
  }
  if (viewerBar) box.height = Math.max(H / dpr, box.height - viewerBar.offsetHeight);
  box.left += x0;
  box.top += y0;
  const fitIn = (b) => Math.max(1, Math.floor(Math.min(b.width * dpr / W, b.height * dpr / H)));
  const fit = () => fitIn(box);
  let scale = fit();
  // The screen stays centred where it clears the online bar and the online panel when open (both
  // at the top left): else the screen's room starts below them, or beside them where that room
  // holds a larger screen (the open panel in a wide, low window).
  for (const el of [onlineBar, onlinePanel]) {
    if (el.hidden) continue;
    const bar = el.getBoundingClientRect();
    const w = W * scale / dpr, h = H * scale / dpr;
    const left = box.left + (box.width - w) / 2, top = box.top + (box.height - h) / 2;
    if (left < bar.right && top < bar.bottom + 4) {
      const down = bar.bottom + 4 - box.top, across = bar.right + 4 - box.left;
      const below = { ...box, top: box.top + down, height: Math.max(H / dpr, box.height - down) };
      const beside = { ...box, left: box.left + across, width: Math.max(W / dpr, box.width - across) };
      Object.assign(box, fitIn(beside) > fitIn(below) ? beside : below);
      scale = fit();
    }
  }
  canvas.style.width = (W * scale / dpr) + 'px';
  canvas.style.height = (H * scale / dpr) + 'px';
  Object.assign(stage.style, {
    left: box.left + 'px', top: box.top + 'px', right: 'auto', bottom: 'auto',
    width: box.width + 'px', height: box.height + 'px',
  });
}
