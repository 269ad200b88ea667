// The keys of the page: the device's key codes, the keyboard's keys for them (by position, as
// KeyboardEvent.code), and the page's own keys, which the device never gets.

// The device's key codes (the platform's virtual keys).
export const DEVICE = {
  up: 0x26, down: 0x28, left: 0x25, right: 0x27,
  button1: 193, button2: 194, button3: 195, button4: 196,
};

// The direction pad and the four buttons, each as up, down, left, right: the order of a pad's
// parts, on the keyboard, the touch pads and the gamepads alike.
export const DIRECTIONS = [DEVICE.up, DEVICE.down, DEVICE.left, DEVICE.right];
export const BUTTONS = [DEVICE.button1, DEVICE.button2, DEVICE.button3, DEVICE.button4];

// The keyboard's keys for the device, as on the desktop: the arrows, and W, S, A, D by position
// (Z, S, Q, D on AZERTY).
export const DEVICE_KEYS = {
  ArrowUp: DEVICE.up, ArrowDown: DEVICE.down, ArrowLeft: DEVICE.left, ArrowRight: DEVICE.right,
  KeyW: DEVICE.button1, KeyS: DEVICE.button2, KeyA: DEVICE.button3, KeyD: DEVICE.button4,
};

// The page's own keys: the desktop's host keys the page has, one row each. `key` and `does` are
// the key's name and its action as README.md's "Desktop controls" table writes them
// (tests/web/keys_table_test.cpp holds the two together).
export const HOST_KEYS = [
  { code: 'KeyP', key: 'P', action: 'pause', does: 'pause / resume' },
  { code: 'Space', key: 'Space', action: 'tap', does: 'a stylus tap' },
];

// The replay viewer's keys (a recording playing: ?replay=FILE or a file dropped onto the page),
// the desktop viewer's: the device gets none of them, only the recording's input. A row with
// `typed` is the key that types `key` (KeyboardEvent.key) wherever the layout puts it, as on the
// desktop: on a French keyboard "." is Shift with the key a US one has "," on (code Comma); the
// others go by position (code).
export const VIEWER_KEYS = [
  { code: 'Space', key: 'Space', action: 'play', does: 'play / pause' },
  { code: 'KeyK', key: 'K', action: 'play', does: 'play / pause' },
  { code: 'Period', key: '.', action: 'step', by: 1, does: 'one frame on (pauses)', typed: true },
  { code: 'Comma', key: ',', action: 'step', by: -1, does: 'one frame back (pauses)', typed: true },
  { code: 'BracketLeft', key: '[', action: 'speed', by: -1, does: 'half the speed (down to 1/8x)', typed: true },
  { code: 'BracketRight', key: ']', action: 'speed', by: 1, does: 'double the speed (up to 16x)', typed: true },
  { code: 'ArrowLeft', key: 'Left', action: 'seek', by: -5, does: '5 s back' },
  { code: 'ArrowRight', key: 'Right', action: 'seek', by: 5, does: '5 s on' },
  { code: 'Home', key: 'Home', action: 'start', does: 'to the start' },
];

// The desktop's host keys the page leaves to the browser, and why.
export const LEFT_TO_THE_BROWSER = [
  { key: 'F1', why: "the browser's own help (the page's keys are in docs/web.md)" },
  { key: 'F11', why: "the browser's own full screen" },
  { key: 'Alt+Enter', why: "the browser's own full screen" },
  { key: 'F12', why: "the browser's developer tools; the page has no pictures folder" },
  { key: 'F9', why: "clips are made by the desktop's headless runs; the page has no pictures folder" },
];

// The host key of a keyboard event's code, or undefined.
export function hostKey(code) { return HOST_KEYS.find((k) => k.code === code); }

// The viewer's key of a keyboard event (its code and key), or undefined.
export function viewerKey(code, key) {
  return VIEWER_KEYS.find((k) => (k.typed ? k.key === key : k.code === code));
}
