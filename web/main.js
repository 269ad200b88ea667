// The page around ZYRN's device: the address read, the parts started, and the program loaded.
// The parts: layout.js (where the screen and the touch controls sit), device.js (the bridge to
// the device in zyrn.wasm: its input queue, pause, the calls it makes), keyboard.js, touch.js (the
// stylus and the touch pads), pads.js (gamepads), sound.js, and keys.js (the tables of keys).
//
// Choices made here:
// - Hidden, the page pauses; shown again it stays paused until P, the pause button or a click or
//   touch on the page (which is not passed on), so the player is ready when it goes on. Keys
//   held when the page lost sight or focus are released.
// - The pause marker says how to resume, as the desktop's does: "P or click" (or "touch" where
//   the touch controls show).
// - A scripted run (any of script, frames, dump, audio) takes no input and plays no sound; its
//   trace goes into <pre id="trace"> as it is made. The program reads and checks the parameters;
//   anything the page itself cannot take (a script from elsewhere, one it cannot fetch) ends the
//   same way as the program's refusals: one line, then "exit 2".
// - A session through the relay that serves the page (?online=host, ?room=CODE, ?watch=CODE:
//   online.js) is the program's; the page shows its room, banner and lines, and a scripted run
//   may be one (a test's two pages play a match).
// - A recording (?replay=FILE in the site, or a file dropped onto the page or picked with the
//   "Watch a recording" input) plays in the replay viewer (viewer.js) in place of whatever ran.
//   The program reads and checks it (its header sets the fps and the device, as --replay's).
import { H, W, bridge, onPauseChange, paused, releaseAll, setPaused, state } from './device.js';
import { isTouchMode, pauseButton, startLayout } from './layout.js';
import { startKeyboard } from './keyboard.js';
import { startTouch } from './touch.js';
import { startGamepads } from './pads.js';
import { soundStarted, soundState, startSound, stopSound } from './sound.js';
import { startViewer, startViewerControls } from './viewer.js';
import { inSession, lastTold, onlineArgs, onlineEnded, onlineNet, startOnline } from './online.js';
import { startSyncTest } from './synctest.js';

const params = new URLSearchParams(location.search);
const scripted = ['script', 'frames', 'dump', 'audio', 'sync-test'].some((p) => params.has(p));
const canvas = document.getElementById('screen');
const ctx = canvas.getContext('2d', { alpha: false });
const pauseMark = document.getElementById('pause');
const pauseHow = document.getElementById('pausehow');
const message = document.getElementById('message');
let firstFrameMs = -1;
let traced = false;

function showMessage(text) { message.textContent = text; message.hidden = !text; }
// The sound starts at the first key or touch; the page then stops asking for one.
const sound = () => { if (startSound(window.Module)) showMessage(''); };

onPauseChange((isPaused, exited) => {
  pauseMark.hidden = !isPaused || exited || state.viewer;  // the viewer's bar says PAUSE
  pauseHow.textContent = isTouchMode() ? 'touch to resume' : 'P or click to resume';
});

function draw(rgba) {
  ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), W, H), 0, 0);
}

function appendTrace(lines) {
  document.getElementById('trace').appendChild(document.createTextNode(lines));
}
// ?sync-test=K (the program checks K): the run checked against its own checkpoints (synctest.js);
// ?sync-grow=1 (read by the page alone, for its tests) grows the memory by 16 MiB before the
// first restore.
const sync = params.has('sync-test')
  ? startSyncTest(Number(params.get('sync-test')), appendTrace, params.get('sync-grow') === '1' ? 1 << 24 : 0)
  : null;

const page = bridge({
  draw,
  sound: soundState,
  frame(n) {
    page.frames = n;
    if (firstFrameMs >= 0) return;
    firstFrameMs = performance.now();
    document.getElementById('stats').textContent = 'first-frame-ms ' + firstFrameMs.toFixed(1) + '\n';
    console.log('zyrn: first frame after ' + firstFrameMs.toFixed(1) + ' ms');
    if (!scripted && !soundStarted()) {
      showMessage(isTouchMode() ? 'Touch for sound' : 'Press a key or click for sound');
    }
  },
  record(line) {
    document.getElementById('record').textContent += line + '\n';
  },
  exited(code) {
    state.exited = true;
    onlineEnded();
    setPaused(false, false);
    // A session's end says why ("out of sync at frame N", "nothing came from …").
    const why = code !== 0 && inSession() && lastTold() ? lastTold() + '. ' : '';
    showMessage(why + 'ZYRN has ended (status ' + code + '). Reload the page to play again.');
    stopSound();
  },
  // The trace's lines as they are made (a scripted run, or a refusal).
  trace(lines) {
    appendTrace(lines);
    if (!scripted && !traced) { traced = true; showMessage(lines.split('\n')[0]); }
  },
  ...(sync ? { boundary: sync.boundary } : {}),
  // The session's news (online.js).
  net: onlineNet,
  finish(dump, stats) {
    state.exited = true;
    onlineEnded();
    if (sync && stats) stats = sync.verdict() + '\n' + sync.figures() + stats;
    if (stats) document.getElementById('stats').textContent = stats;
    if (dump) {
      try {
        const bytes = window.Module.FS.readFile(dump);
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        document.getElementById('dump').src = 'data:image/png;base64,' + btoa(s);
      } catch (e) { /* the run ended before the frame to dump */ }
    }
    document.title = 'done';
  },
});

// The program, loaded once (zyrn.js defines createZyrn); each call of load starts an instance
// of it with `module` as its Module object.
let program = null;
function load(module) {
  if (!program) {
    program = new Promise((resolve, reject) => {
      const tag = document.createElement('script');
      tag.src = 'zyrn.js';
      tag.onload = () => resolve(window.createZyrn);
      tag.onerror = () => reject(new Error('zyrn: cannot load zyrn.js'));
      document.body.appendChild(tag);
    });
  }
  program.then((create) => create(module)).catch((e) => fail(String(e.message || e)));
}

// A recording's name at the files' root: the name it came with when it is a plain one.
function recordingName(name) { return plainName(name) ? name : 'recording.txt'; }
const viewerEnv = {
  load, draw, fail,
  trace(lines) { document.getElementById('trace').appendChild(document.createTextNode(lines)); },
  message: showMessage,
};
// Whatever ran stops; the recording (a Blob: the viewer reads it in pieces) plays in the viewer.
function watch(name, blob, extraArgs) {
  page.stop();
  state.exited = false;
  document.getElementById('trace').textContent = '';  // the frames shown (kept out of sight)
  showMessage('');
  document.getElementById('openrec').hidden = false;
  startViewer(viewerEnv, recordingName(name), blob, extraArgs);
}
function watchFile(file) {
  if (file) watch(file.name, file, []);
}

// A refusal: its line and "exit 2" in the trace, the run over (without the page object, which a
// recording's viewer has stopped).
function fail(text) {
  document.getElementById('trace').appendChild(document.createTextNode(text + '\nexit 2\n'));
  state.exited = true;
  document.title = 'done';
  showMessage(text);
}

// Whether a file the page is given can be written under this name at the program's files' root:
// no folder in it, and none of the root's own entries (the device's files, the runtime's folders,
// the scripted runs' outputs), which writing over would fail or break the run.
const ROOT_ENTRIES = ['device', 'dev', 'tmp', 'proc', 'home', 'dump.png', 'mix.wav'];
function plainName(name) {
  return !!name && !/[/\\]/.test(name) && name !== '.' && name !== '..' &&
    !ROOT_ENTRIES.includes(name);
}

// A script's address: in this site's folder, else null.
function siteFile(name) {
  const base = new URL('.', location.href);
  const url = new URL(name, base);
  return url.origin === base.origin && url.pathname.startsWith(base.pathname) ? url : null;
}
// The last part of the address's path, decoded where it decodes (a lone '%' stays as it is), as
// a name of the files' root: no folder in it.
function rootName(url) {
  const last = url.pathname.split('/').pop();
  let name = last;
  try { name = decodeURIComponent(last); } catch (e) { /* not an escape: the name as written */ }
  return plainName(name) ? name : 'script.txt';
}

function start() {
  startViewerControls();
  // A recording dropped onto the page, or picked with the file input (phones have no drop).
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    watchFile(e.dataTransfer && e.dataTransfer.files[0]);
  });
  const picker = document.getElementById('replayfile');
  picker.addEventListener('change', () => { watchFile(picker.files[0]); picker.value = ''; });
  // The program's arguments from the address; the program checks them (host/web/page_args.h).
  const args = [];
  for (const name of ['frames', 'dump', 'audio', 'fps', 'device', 'record', 'sync-test', 'sync-fault']) {
    if (params.has(name)) args.push('--' + name, params.get(name));
  }
  // A session through the relay beside the page (?online=host, ?room=CODE, ?watch=CODE).
  const online = onlineArgs(params);
  if (online.error) { fail(online.error); return; }
  args.push(...online.args);
  let script = Promise.resolve(null);
  let scriptName = '';
  if (params.has('script')) {
    const url = siteFile(params.get('script'));
    if (!url) { fail('zyrn: --script: not in the site folder: ' + params.get('script')); return; }
    // At the root of the files, named as the address names it, so the program's messages about
    // it ("s.txt: script line 2: ...") name the file the page was given.
    scriptName = rootName(url);
    script = fetch(url).then((r) => {
      if (!r.ok) throw new Error('zyrn: --script: cannot read \'' + params.get('script') + '\'');
      return r.text();
    });
  }
  if (scripted || params.has('record')) document.getElementById('automation').hidden = false;
  // The online bar: on the interactive page, and in any session (its room and line).
  startOnline({ show: !params.has('replay') && (!scripted || inSession()) });
  startLayout({ forceTouch: params.get('touch') === '1', hide: scripted });
  if (params.has('replay')) {
    window.Module = { zyrnPage: page };  // until the viewer's instances take its place
    // The address's other parameters go along, for the program to refuse (a recording plays alone;
    // its header sets the fps and the device).
    const url = siteFile(params.get('replay'));
    if (!url) { fail('zyrn: --replay: not in the site folder: ' + params.get('replay')); return; }
    fetch(url).then((r) => {
      if (!r.ok) throw new Error('zyrn: --replay: cannot read \'' + params.get('replay') + '\'');
      return r.blob();
    }).then((blob) => {
      watch(rootName(url), blob, args);
    }).catch((e) => fail(String(e.message || e)));
    return;
  }
  if (!scripted) document.getElementById('openrec').hidden = false;
  if (!scripted) {
    startKeyboard({ onKey: sound });
    startTouch({ onInput: sound });
    startGamepads({ onInput: sound });
    document.addEventListener('visibilitychange', () => {
      if (document.hidden && !state.exited) { releaseAll(); setPaused(true, true); }
      else if (!document.hidden) setPaused(state.pausedByPlayer, false);
    });
    window.addEventListener('blur', releaseAll);
    pauseButton.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      sound();
      setPaused(!paused(), false);
    });
  }
  showMessage('Loading…');

  window.Module = {
    zyrnPage: page,
    canvas,
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
    onAbort: (what) => showMessage('ZYRN could not go on: ' + what),
    onRuntimeInitialized() {
      script.then((text) => {
        if (text !== null) {
          window.Module.FS.writeFile(scriptName, text);
          args.push('--script', scriptName);
        }
        showMessage('');
        window.Module.callMain(args);
      }).catch((e) => fail(String(e.message || e)));
    },
  };
  load(window.Module);
}

// Whatever goes wrong in reading the address ends as a refusal, never a black page.
try { start(); } catch (e) { fail('zyrn: ' + String(e.message || e)); }
