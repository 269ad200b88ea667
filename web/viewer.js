// The replay viewer: a recording (?replay=FILE, or a file dropped onto the page or picked with
// its file input) played with a video player's controls, the desktop viewer's keys (keys.js's
// VIEWER_KEYS) and the same controls on screen: buttons and a seek bar, drawn by the page beside
// the device's screen, never into it.
//
// How it runs: the device only runs forward, so two instances of the module run the recording
// with the same arguments on the same host (host/web: ViewerHost, the headless virtual clock, so
// each frame is the one a plain --replay traces). The first, the scan, shows nothing: unpaced, it
// tells each frame's time and the matches' marks (by the program's rule, host/common/match_marks.h)
// as it passes them, and keeps a checkpoint of the device every CHECKPOINT_SECONDS of play
// (host/web/checkpoints.js: the instance's memory and the few values outside it), yielding to the
// page every 30 ms of work. The second plays it, showing the frames from the page's target on,
// each when the page says it is due. It starts as the scan reaches frame 1, and the scan waits
// there until it has shown its first frame (and so after every seek, at its next frame, until the
// seek's frame shows), so a recording of any length shows at once, the bar filling behind it, and
// a seek has the page to itself. A seek lands from the scan's nearest checkpoint before its frame, restored
// into the playing instance at its next frame (the two instances' memories hold the same program
// in the same state), from where it runs unpaced to the frame asked for, drawing nothing. A seek
// forward with no checkpoint between, or past what is scanned, moves the target on in the run
// going; one back before any checkpoint (none yet) starts a new playing instance with the target
// set, which runs unpaced from the start to it.
//
// Choices made here, as a player expects them:
// - The recording starts playing at 1x at once; playing reaches the scan only on a slow machine,
//   and then waits for it. At its end the viewer pauses on its last frame; play then starts again
//   from the start.
// - The bar's length is the recording's end line's; one without an end line grows as the scan
//   goes. The part scanned fills the track (a lighter line), the part played over it.
// - A step pauses; a seek or a speed change while playing goes on playing from the new place.
// - Sound follows the picture at 1x; at any other speed, paused and stepping it is muted, and the
//   device's side keeps the mix at the picture's time, so it is in step when 1x plays again.
// - A recording ends where its end line says (the scan's run ends there); one without an end line
//   that does not end by itself plays to 5 s after its last event (as the desktop's).
// - A recording is read in chunks and checked a line at a time as it comes, by the program's own
//   rules (host/web/recording_check.cpp: the 4,096-byte bound on a line, the header, every line as
//   --replay reads it), so a file the program refuses is refused at its first bad line and never
//   read further. The page holds the recording once (the instances share its bytes), at most
//   MOST_BYTES of it: a longer file is refused once its first line has passed.
// - A refused recording leaves the bar with the refusal's line and no controls (nothing to play),
//   as a page with no recording: "Watch a recording" picks another.
// - The bar always shows: it sits under the screen, never over it, so unlike the
//   desktop's, drawn over the picture, it never needs to hide.
// - The bar shows the frame and its length, the time on the device's clock, the speed (paused:
//   PAUSE and the speed play resumes at),
//   and the matches' starts (green) and ends (red) on the track; a click or touch on the track
//   seeks to the frame under it, and a finger sliding on it follows.
import { bridge, setPaused, state } from './device.js';
import { viewerKey } from './keys.js';
import { setViewerBar } from './layout.js';
import { soundModule, soundStarted, soundState, startSound } from './sound.js';

const SLOWEST = -3, FASTEST = 4;          // speeds 2^k: 1/8x to 16x
const bar = document.getElementById('viewer');
const track = document.getElementById('track');
const done = document.getElementById('trackdone');
const scannedEl = document.getElementById('trackscanned');
const head = document.getElementById('trackhead');
const marksEl = document.getElementById('trackmarks');
const position = document.getElementById('position');
const playButton = document.getElementById('play');

let v = null;                             // the viewer now (one recording)

// The pieces a recording is read in, and the most of one the page holds: 256 MiB, many times
// what a player records (a 4 h session at 30 fps with an event every frame writes some 10 MB),
// well inside what a tab may take.
const CHUNK = 1 << 20;
export const MOST_BYTES = 256 * 1024 * 1024;

// The checkpoints: one every CHECKPOINT_SECONDS of play (so a seek runs at most that much
// unpaced, some 75 ms at 30 fps), frame 1's whole, each later one as the BLOCK-byte blocks of the
// memory that differ from frame 1's (the game's assets, code tables and the unused stack are the
// same in all of them). At most MOST_CHECKPOINTS are kept: past that every other one goes and
// the spacing doubles, so a long recording keeps the same bound.
const CHECKPOINT_SECONDS = 5;
const BLOCK = 4096;
const MOST_CHECKPOINTS = 64;

// Checkpoint c (api.save's) as the blocks that differ from base's memory.
function sparse(base, c) {
  const a = new Int32Array(base.memory.buffer, 0, base.memory.length >> 2);
  const b = new Int32Array(c.memory.buffer, 0, c.memory.length >> 2);
  const blocks = [];
  let bytes = 0;
  for (let at = 0; at < c.memory.length; at += BLOCK) {
    let same = at + BLOCK <= base.memory.length;
    for (let i = at >> 2, end = (at + BLOCK) >> 2; same && i < end; i++) same = a[i] === b[i];
    if (!same) {
      blocks.push([at, c.memory.slice(at, at + BLOCK)]);
      bytes += BLOCK;
    }
  }
  return { frame: c.frame, data: c.data, sp: c.sp, streams: c.streams, length: c.memory.length, blocks, bytes };
}

// The whole checkpoint of a sparse one, into `into` (reused when its memory is of that size).
function whole(base, c, into) {
  if (!c.blocks) return c;
  const w = into && into.memory.length === c.length ? into : { memory: new Uint8Array(c.length) };
  w.memory.set(base.memory);
  if (c.length > base.memory.length) w.memory.fill(0, base.memory.length);
  for (const [at, block] of c.blocks) w.memory.set(block, at);
  return Object.assign(w, { frame: c.frame, data: c.data, sp: c.sp, streams: c.streams });
}

// The speeds and the clock as the program writes them (host/common/viewer_clock.h; the page's
// tests hold the two together).
function speedText(k) { return k >= 0 ? (1 << k) + 'x' : '1/' + (1 << -k) + 'x'; }
function clockText(ms) {
  const cs = Math.floor(ms / 10);
  const two = (n) => String(n).padStart(2, '0');
  return Math.floor(cs / 6000) + ':' + two(Math.floor(cs / 100) % 60) + '.' + two(cs % 100);
}

// The recording `blob`, read in chunks through the check of the instance `module`: its bytes
// once every line has passed, else the refusal's one line thrown (the rest never read). Stops
// (throws null) once `me` is no longer the viewer's recording.
async function readRecording(me, module, blob) {
  const heap = () => module.HEAPU8;  // anew after each call: the memory may have grown
  const name = new TextEncoder().encode(me.name + '\0');
  const buf = module._malloc(Math.max(CHUNK, name.length));
  const parts = [];
  let size = 0;
  try {
    heap().set(name, buf);
    module._zyrn_recording_begin(buf);
    for (let at = 0; ; at += CHUNK) {
      const end = at >= blob.size;
      const part = end ? null : new Uint8Array(await blob.slice(at, at + CHUNK).arrayBuffer());
      if (v !== me) throw null;  // eslint-disable-line no-throw-literal
      if (part) heap().set(part, buf);
      const refused = module._zyrn_recording_take(buf, part ? part.length : 0, end ? 1 : 0);
      if (refused) throw module.UTF8ToString(refused);
      if (end) break;
      // The first chunk holds the whole first line (the check refuses one longer than 4,096
      // bytes), so the file is a recording by its header before its size is held against it.
      if (at === 0 && blob.size > MOST_BYTES) {
        throw 'zyrn: --replay: \'' + me.name + '\': ' + Math.ceil(blob.size / 1048576) +
          ' MiB, more than the page holds (' + MOST_BYTES / 1048576 +
          ' MiB); the program on a desktop plays it (zyrn --replay FILE)';
      }
      parts.push(part);
      size += part.length;
    }
  } finally {
    module._free(buf);
  }
  const bytes = new Uint8Array(size);
  for (let i = 0, at = 0; i < parts.length; at += parts[i].length, i++) bytes.set(parts[i], at);
  return bytes;
}

// A recording refused: its line under the screen in place of the controls (env.fail ends the run).
function refused(me, line) {
  if (v !== me) return;
  me.refused = line;
  stopAll(me);
  bar.classList.add('refused');
  me.env.fail(line);
  update();
  setViewerBar(bar);  // the bar's height has changed: the screen stays clear of it
}

// env: { load(module) (starts an instance of the program with the module object), trace(text)
// (the page's <pre id="trace">), draw(rgba), fail(line), message(text) }. source: the recording,
// a Blob (a File dropped or picked, or the site's file fetched).
export function startViewer(env, name, source, extraArgs = []) {
  if (v) stopAll(v);
  state.viewer = true;
  bar.hidden = false;
  bar.classList.remove('refused');
  setViewerBar(bar);
  const me = {
    name, source, bytes: null, refused: '', env, instance: null, scan: null,
    // length: the recording's, from its end line (known), else the frames scanned so far; last:
    // where the scan stops; scannedTo: the frames scanned; firstShown: how far the scan was when
    // the first frame showed.
    length: 0, known: false, last: 0, scannedTo: 0, scanned: false, firstShown: -1,
    fps: 30, ticks: [0], starts: [], ends: [], marked: -1,
    cur: 0, target: 1, playing: true, k: 0, step: false,
    t0: 0, tick0: 0, anchor: true,
    // The checkpoints (frame 1's whole, the others sparse), by frame, kept by the scan; every:
    // their spacing in frames; rewind: a seek to land from one at the next boundary; buffers
    // reused; resume: the scan's run, waiting while the playing run is on its way to a frame.
    checkpoints: new Map(), every: 0, rewind: false, scratch: null, saving: null, restores: 0,
    resume: null,
  };
  v = me;
  window.Module = undefined;
  // The scan: a run of the viewer's own device (the same program, arguments and host as the
  // playing run's, so its checkpoints restore into that run) that shows nothing, unpaced, telling
  // each frame's time and the matches' marks as it passes them, and keeping the checkpoints.
  let said = '';
  me.scan = instance(me, ['--replay', name, ...extraArgs], {
    draw() {},
    frame() {},
    record() {},
    exited() { scanEnded(me); },
    recording(fps, last, ended) {
      me.fps = Math.max(1, fps);
      me.every = me.fps * CHECKPOINT_SECONDS;
      me.last = last;
      me.known = ended;
      if (ended) me.length = last;
      if (ended && !last) scanEnded(me);  // it ended before its first frame
    },
    trace(lines) { said += lines; },
    target: () => Infinity,
    wait: () => 0,
    audible: () => false,
    sound: soundState,
    passed(n, line) {
      if (v !== me) return;
      const f = /^frame \d+ (\d+) /.exec(line);
      me.ticks[n] = f ? Number(f[1]) : 0;
      me.scannedTo = n;
      if (!me.known) me.length = n;
      if (n >= me.last) scanEnded(me);
      else if (n % me.fps === 0) update();
    },
    // The matches, as the program marks them (host/common/match_marks.h): "N N N".
    marks(starts, ends) {
      const frames = (list) => list ? list.split(' ').map(Number) : [];
      me.starts = frames(starts);
      me.ends = frames(ends);
      me.marked = -1;
    },
    stopsAt: (n) => due(me, n) || seeking(me),
    rewinds: () => false,
    boundary: (f, api) => scanBoundary(me, f, api),
    // A refusal by the program (one line, then "exit 2").
    finish() {
      if (v !== me || me.scannedTo) return;
      const first = said.split('\n')[0];
      refused(me, first.startsWith('zyrn: ') ? first : 'zyrn: --replay: the recording shows no frame');
    },
  });
  window.Module = me.scan.module;
  update();
}

// Both runs stop.
function stopAll(me) {
  if (me.scan) me.scan.page.stop();
  if (me.instance) me.instance.page.stop();
}

// The scan has passed its last frame (or the game ended before it): the length is what it found.
function scanEnded(me) {
  if (v !== me || me.scanned || me.refused) return;
  if (me.scan) me.scan.page.stop();
  me.scan = null;
  me.scanned = true;
  me.length = me.scannedTo;
  if (!me.length) {
    refused(me, 'zyrn: --replay: the recording shows no frame');
    return;
  }
  update();
}

// Whether the scan keeps a checkpoint at frame n: every `every` frames.
function due(me, n) { return me.every > 0 && (n - 1) % me.every === 0 && !me.checkpoints.has(n); }

// Whether the playing run is on its way to a frame it has not shown yet (its first, or a seek's).
function seeking(me) { return !me.instance || me.cur < me.target; }

// The longest the scan waits for the playing run: it goes on even if that run never shows the
// frame it was given (a seek past where the game ended), in ms.
const MOST_WAIT = 1000;

// Frame f's boundary in the scan: a checkpoint kept if f is due one; then, while the playing run
// is on its way to a frame (its first, or a seek's), the scan waits until that frame has shown,
// so the first frame and every seek have the page to themselves.
function scanBoundary(me, f, api) {
  if (v === me && due(me, f.n) && !api.writableFiles().length) {
    if (!me.checkpoints.size) {
      me.checkpoints.set(f.n, api.save(null));
    } else {
      me.saving = api.save(me.saving);
      me.checkpoints.set(f.n, sparse(me.checkpoints.get(1), me.saving));
      if (me.checkpoints.size > MOST_CHECKPOINTS) {
        // Every other one goes (frame 1's stays): the spacing doubles.
        me.every *= 2;
        for (const frame of [...me.checkpoints.keys()]) {
          if ((frame - 1) % me.every !== 0) me.checkpoints.delete(frame);
        }
      }
    }
  }
  if (v !== me || !seeking(me)) {
    api.wake(0);
    return;
  }
  const go = () => api.wake(0);
  me.resume = go;
  setTimeout(() => { if (me.resume === go) resumeScan(me); }, MOST_WAIT);
  // The playing run starts from frame 1's boundary (the program has taken the recording).
  if (!me.instance) setTimeout(() => { if (v === me && !me.instance) play(me, 1); }, 0);
}

// The scan goes on, if it waits (outside the playing run's calls: it is the other instance).
function resumeScan(me) {
  if (!me.resume) return;
  const go = me.resume;
  me.resume = null;
  go();
}

// A new instance of the program for `me`: the recording at its files' root, then main. The
// first (the scan's) reads and checks the file; the later ones share the bytes it kept.
function instance(me, args, handlers) {
  const page = bridge(handlers);
  const module = {
    zyrnPage: page,
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
    onAbort: (what) => { if (v === me) me.env.message('ZYRN could not go on: ' + what); },
    onRuntimeInitialized() {
      const bytes = me.bytes ? Promise.resolve(me.bytes) : readRecording(me, module, me.source);
      bytes.then((b) => {
        if (v !== me) return;
        me.bytes = b;
        me.source = null;
        // (The files' system keeps the very array: the instances read it, none writes it.)
        module.FS.writeFile(me.name, b, { canOwn: true });
        module.callMain(args);
      }, (why) => {
        if (why === null) return;  // another recording took its place
        refused(me, typeof why === 'string' ? why :
          'zyrn: --replay: cannot read \'' + me.name + '\'');
      });
    },
  };
  me.env.load(module);
  return { page, module };
}

// The playing run from frame `from` on (a new instance: the device starts again).
function play(me, from) {
  if (me.instance) me.instance.page.stop();
  me.target = from;
  me.anchor = true;
  me.instance = instance(me, ['--replay', me.name], {
    draw: (rgba) => me.env.draw(rgba),
    frame(n) { this.frames = n; },
    record() {},
    recording() {},
    trace(lines) { me.env.trace(lines); },
    finish() {},
    exited() {},
    target: () => me.target,
    shown(n, tick, line) {
      me.cur = n;
      if (!me.known) me.length = Math.max(me.length, n);  // (the scan may be behind: at frame 1)
      if (me.resume) setTimeout(() => resumeScan(me), 0);
      if (me.firstShown < 0) {
        me.firstShown = me.scanned ? me.length : me.scannedTo;
        // Browsers allow no sound before a key or a touch.
        if (!soundStarted()) me.env.message('Press a key or touch for sound');
      }
      if (me.anchor) { me.t0 = performance.now(); me.tick0 = tick; me.anchor = false; }
      me.env.trace(line + '\n');
      // Paused on the last frame (the length known, or the scan over).
      if (n >= me.length && (me.known || me.scanned) && me.playing) me.playing = false;
      update();
    },
    wait(n) {
      if (me.target > n) return 0;                          // a seek forward: on at once
      if (me.step) { me.step = false; return 0; }
      if (!me.playing || n >= me.length) return 10;
      if (n >= me.scannedTo) return 10;                     // its time not yet scanned
      const speed = 2 ** me.k;
      const due = me.t0 + (me.ticks[n + 1] - me.tick0) / speed - performance.now();
      if (due < -100) { me.anchor = true; return 0; }      // far behind (a busy tab): from now
      return due > 0 ? Math.ceil(due) : 0;
    },
    audible: () => audible(me),
    sound: soundState,
    stopsAt: () => me.rewind,
    rewinds: () => me.rewind,
    boundary: (f, api) => atBoundary(me, f, api),
  });
  window.Module = me.instance.module;
  soundModule(me.instance.module);
  update();
}

function audible(me) { return me.playing && me.k === 0 && !me.step; }

// The checkpoint at or before frame n (null when none).
function nearest(me, n) {
  let best = null;
  for (const [f, c] of me.checkpoints) if (f <= n && (!best || f > best.frame)) best = c;
  return best;
}

// Frame f's boundary in the playing run, which stops only for a seek: it lands from the nearest
// checkpoint (the scan's, restored into this instance).
function atBoundary(me, f, api) {
  if (me.rewind) {
    me.rewind = false;
    const c = nearest(me, me.target);
    if (c) {
      const w = whole(me.checkpoints.get(1), c, me.scratch);
      if (w !== c) me.scratch = w;  // (frame 1's own is never written into)
      api.restore(w);
      me.restores++;
      soundModule(me.instance.module);  // the mix's buffer is gone with the heap it was in
    }
  }
  api.wake(0);
}

// Where the picture goes next: frame n (kept within the recording).
function seek(n) {
  const me = v;
  if (!me || !me.length) return;
  n = Math.max(1, Math.min(me.length, Math.round(n)));
  me.anchor = true;
  const from = nearest(me, n);
  if (from && (n < me.cur || from.frame > Math.max(me.cur, me.target))) {
    me.target = n;                         // from the checkpoint, at the run's next frame
    me.rewind = true;
  } else if (n > me.cur) {
    me.target = n;                         // on through the run going
  } else if (n < me.cur) {
    play(me, n);                           // the device starts again
  }
  update();
}

// What a key or a button does.
function act(action, by) {
  const me = v;
  if (!me || !me.length) return;
  if (action === 'play') {
    if (!me.playing && me.cur >= me.length) { me.playing = true; seek(1); return; }
    me.playing = !me.playing;
    me.anchor = true;
  } else if (action === 'step') {
    me.playing = false;
    if (by > 0 && me.cur < me.length && me.target <= me.cur) me.step = true;
    else if (by < 0) seek(me.cur - 1);
  } else if (action === 'speed') {
    me.k = Math.max(SLOWEST, Math.min(FASTEST, me.k + by));
    me.anchor = true;
  } else if (action === 'seek') {
    seek(Math.max(me.cur, me.target) + by * me.fps);
  } else if (action === 'start') {
    seek(1);
  }
  update();
}

function trackX(me, n) { return me.length <= 1 ? 0 : (n - 1) / (me.length - 1); }

function drawMarks(me) {
  marksEl.textContent = '';
  for (const [list, cls] of [[me.starts, 'start'], [me.ends, 'end']]) {
    for (const n of list) {
      const m = document.createElement('div');
      m.className = 'mark ' + cls;
      m.style.left = (100 * trackX(me, n)) + '%';
      marksEl.appendChild(m);
    }
  }
}

// The bar's text and track, and the sound's state.
function update() {
  const me = v;
  if (!me) return;
  const shown = Math.max(me.cur, 1);
  if (me.refused) {
    position.textContent = me.refused;
  } else if (!me.length) {
    position.textContent = 'reading the recording…';
  } else {
    position.textContent = shown + '/' + me.length + '  ' + clockText(me.ticks[shown] || 0) +
      '  ' + (me.playing ? '' : 'PAUSE ') + speedText(me.k);
    const x = 100 * trackX(me, shown) + '%';
    done.style.width = x;
    head.style.left = x;
    scannedEl.style.width = 100 * trackX(me, me.scannedTo) + '%';
    // (The marks stand where the length puts them: again as it grows.)
    if (me.marked !== me.length) { me.marked = me.length; drawMarks(me); }
  }
  playButton.textContent = me.playing ? 'II' : '\u25B6';
  playButton.setAttribute('aria-label', me.playing ? 'pause' : 'play');
  document.getElementById('speed').textContent = speedText(me.k);
  // For tests and tools: where the viewer is.
  window.zyrnViewer = {
    scanned: !!me.scanned, scannedTo: me.scannedTo, firstShown: me.firstShown,
    refused: me.refused, length: me.length, frame: me.cur, playing: me.playing,
    speed: speedText(me.k), audible: audible(me), starts: me.starts, ends: me.ends, fps: me.fps,
    checkpoints: me.checkpoints.size, restores: me.restores,
    checkpointBytes: [...me.checkpoints.values()].reduce((t, c) => t + (c.blocks ? c.bytes : c.memory.length), 0),
  };
  // The mix is pulled only while audible (sound.js pulls while the page is not paused).
  setPaused(!audible(me), false);
}

// The sound starts at the first key, button or touch on the bar (and the prompt goes).
function hearing() {
  if (!v || !v.instance) return;
  if (startSound(v.instance.module)) v.env.message('');
}

// The keys and the on-screen controls, once for the page.
export function startViewerControls() {
  // For tests and tools: a seek to frame n, as the bar's would land there.
  window.zyrnSeek = (n) => seek(n);
  window.addEventListener('keydown', (e) => {
    if (!state.viewer || e.ctrlKey || e.metaKey || e.altKey) return;
    const k = viewerKey(e.code, e.key);
    if (!k) return;
    e.preventDefault();
    hearing();
    // Held, only the steps and the seeks repeat.
    if (e.repeat && k.action !== 'step' && k.action !== 'seek') return;
    act(k.action, k.by);
  });
  for (const b of bar.querySelectorAll('button[data-action]')) {
    b.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      hearing();
      act(b.dataset.action, Number(b.dataset.by || 0));
    });
  }
  // The track: a press seeks to the frame under it; held (a finger or the mouse), the head
  // follows the pointer and the release seeks there (one restart of the device at most, not one
  // for each move).
  let holding = null, moved = false;
  const frameAt = (e) => {
    const r = track.getBoundingClientRect();
    const f = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
    return 1 + f * (v.length - 1);
  };
  track.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    if (!v || !v.length) return;
    hearing();
    holding = e.pointerId;
    moved = false;
    track.setPointerCapture(e.pointerId);
    seek(frameAt(e));
  });
  track.addEventListener('pointermove', (e) => {
    if (e.pointerId !== holding) return;
    moved = true;
    head.style.left = done.style.width = 100 * trackX(v, Math.round(frameAt(e))) + '%';
  });
  const up = (e) => {
    if (e.pointerId !== holding) return;
    holding = null;
    if (moved && e.type === 'pointerup') seek(frameAt(e));
    else update();
  };
  track.addEventListener('pointerup', up);
  track.addEventListener('pointercancel', up);
}
