// The page around ZYRN's device: the screen at a whole scale, the keyboard, the mouse and touch as
// the stylus, the touch controls, pause, sound, and the scripted runs of the tests. The device
// itself runs in zyrn.wasm (host/web/web_host.cpp); it takes the input queued here at its own
// yields (nextInput), so nothing here ever calls into the game.
//
// Choices made here:
// - The scale is a whole number of device pixels (so the picture stays sharp at any pixel ratio),
//   the largest that fits the window, less the touch controls' room when they show.
// - Space taps where the stylus last went down; before any touch, the middle of the screen.
// - Hidden, the page pauses; shown again it stays paused until P, the pause button or a click or
//   touch on the page (which is not passed on), so the player is ready when it goes on. Keys
//   held when the page lost sight or focus are released.
// - The touch controls show on a touch screen (its main pointer coarse, or a first touch, or
//   ?touch=1) and hide again when a key is pressed (unless ?touch=1); they are two pads of four: the direction pad, and buttons 1 to 4 laid out as the
//   second player's up, down, left and right.
// - Gamepads (the browser's standard mapping) as on the desktop: the first pad is the direction
//   pad, the second the four buttons; A taps, Start pauses.
(function () {
  'use strict';
  const W = 240, H = 320;
  const INPUT = { keyDown: 1, keyUp: 2, penDown: 3, penMove: 4, penUp: 5, tap: 6 };
  const KEYS = {
    ArrowUp: 0x26, ArrowDown: 0x28, ArrowLeft: 0x25, ArrowRight: 0x27,
    KeyW: 193, KeyS: 194, KeyA: 195, KeyD: 196,
  };
  const AUDIO_RATE = 22050;

  const params = new URLSearchParams(location.search);
  const scripted = ['script', 'frames', 'dump', 'audio'].some((p) => params.has(p));
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d', { alpha: false });
  const pauseMark = document.getElementById('pause');
  const message = document.getElementById('message');
  const controls = document.getElementById('controls');
  const stage = document.getElementById('stage');
  const safeArea = document.getElementById('safearea');

  // The input for the device: [kind, a, b]. Keys: [keyDown|keyUp, device code, source], the
  // source 0 for the keyboard and the touch pads, 1 + its index for a gamepad (a key held by two
  // sources is down until both let go). The stylus: [kind, x, y]; a tap lands where the stylus last
  // went down (the host knows where).
  const queue = [];
  const held = new Set();          // device key codes down from the keyboard or the pads
  let pausedByPlayer = false, pausedHidden = false;
  let exited = false;
  let firstFrameMs = -1;
  let touchMode = params.get('touch') === '1' ||
      (window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
  let penPointer = null;

  function paused() { return pausedByPlayer || pausedHidden; }
  function showMessage(text) { message.textContent = text; message.hidden = !text; }

  // ---- layout ----
  const pads = { dpad: document.getElementById('dpad'), buttons: document.getElementById('buttons') };
  const pauseButton = document.getElementById('pausebutton');
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    // The part of the window clear of a phone's notch and home bar.
    const safe = getComputedStyle(safeArea);
    const inset = (side) => parseFloat(safe['padding' + side]) || 0;
    const x0 = inset('Left'), y0 = inset('Top');
    const vw = window.innerWidth - x0 - inset('Right'), vh = window.innerHeight - y0 - inset('Bottom');
    let box = { left: 0, top: 0, width: vw, height: vh };
    controls.hidden = !touchMode || scripted;
    if (!controls.hidden) {
      const portrait = vh >= vw * 1.1;
      const pad = Math.round(Math.max(120, Math.min(190, (portrait ? vw : vh) * 0.42)));
      const gap = Math.round(pad * 0.12);
      for (const p of Object.values(pads)) { p.style.width = p.style.height = pad + 'px'; }
      if (portrait) {
        // Thumbs at the bottom corners, the screen in the space above them.
        const top = vh - pad - gap * 2;
        place(pads.dpad, gap, top);
        place(pads.buttons, vw - pad - gap, top);
        place(pauseButton, (vw - 44) / 2, vh - 32 - gap * 2);
        box.height = top - gap;
      } else {
        // Thumbs at the sides, the screen between them.
        const top = vh - pad - gap * 2;
        place(pads.dpad, gap, top);
        place(pads.buttons, vw - pad - gap, top);
        place(pauseButton, gap, gap);
        box.left = pad + gap * 2;
        box.width = vw - 2 * box.left;
      }
    }
    box.left += x0;
    box.top += y0;
    const scale = Math.max(1, Math.floor(Math.min(box.width * dpr / W, box.height * dpr / H)));
    canvas.style.width = (W * scale / dpr) + 'px';
    canvas.style.height = (H * scale / dpr) + 'px';
    Object.assign(stage.style, {
      left: box.left + 'px', top: box.top + 'px', right: 'auto', bottom: 'auto',
      width: box.width + 'px', height: box.height + 'px',
    });
  }
  function place(el, x, y) {
    const safe = getComputedStyle(safeArea);
    el.style.left = Math.round(x + (parseFloat(safe.paddingLeft) || 0)) + 'px';
    el.style.top = Math.round(y + (parseFloat(safe.paddingTop) || 0)) + 'px';
  }
  window.addEventListener('resize', layout);

  // ---- sound: Web Audio pulls the device's mix; none before the first key or touch ----
  let audio = null;
  function startSound() {
    if (audio || scripted || !Module._zyrn_render_audio) {
      if (audio && audio.ctx.state === 'suspended') audio.ctx.resume();
      return;
    }
    const AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return;
    let ac;
    try { ac = new AC({ sampleRate: AUDIO_RATE }); } catch (e) { ac = new AC(); }
    const frames = 1024;
    const node = ac.createScriptProcessor(frames, 0, 2);
    const ratio = AUDIO_RATE / ac.sampleRate;           // source frames per output frame
    const maxSource = Math.ceil(frames * ratio) + 2;
    const ptr = Module._malloc(maxSource * 4);
    let carry = [0, 0], pos = 0;                        // for a context not at 22050 Hz
    node.onaudioprocess = (ev) => {
      const l = ev.outputBuffer.getChannelData(0), r = ev.outputBuffer.getChannelData(1);
      // Paused, the mix is not pulled: the music and the effects go on from where they stopped.
      if (paused() || exited) { l.fill(0); r.fill(0); return; }
      let peak = 0;
      if (ratio === 1) {
        Module._zyrn_render_audio(ptr, frames);
        const s = new Int16Array(Module.HEAP16.buffer, ptr, frames * 2);
        for (let i = 0; i < frames; ++i) {
          l[i] = s[2 * i] / 32768;
          r[i] = s[2 * i + 1] / 32768;
          peak = Math.max(peak, Math.abs(s[2 * i]), Math.abs(s[2 * i + 1]));
        }
        audio.peak = Math.max(audio.peak, peak);
        return;
      }
      // Linear resampling; `carry` is the last source frame of the previous block.
      const need = Math.floor(pos + frames * ratio);
      Module._zyrn_render_audio(ptr, need);
      const s = new Int16Array(Module.HEAP16.buffer, ptr, need * 2);
      const at = (k, c) => (k === 0 ? carry[c] : s[2 * (k - 1) + c]);
      for (let i = 0; i < frames; ++i) {
        const p = pos + i * ratio, k = Math.floor(p), f = p - k;
        l[i] = (at(k, 0) * (1 - f) + at(k + 1, 0) * f) / 32768;
        r[i] = (at(k, 1) * (1 - f) + at(k + 1, 1) * f) / 32768;
        peak = Math.max(peak, Math.abs(l[i] * 32768), Math.abs(r[i] * 32768));
      }
      audio.peak = Math.max(audio.peak, peak);
      if (need > 0) carry = [s[2 * (need - 1)], s[2 * (need - 1) + 1]];
      pos = pos + frames * ratio - need;
    };
    node.connect(ac.destination);
    audio = { ctx: ac, node, peak: 0 };
    if (ac.state === 'suspended') ac.resume();
    showMessage('');
  }

  // ---- pause ----
  function setPaused(byPlayer, hidden) {
    pausedByPlayer = byPlayer;
    pausedHidden = hidden;
    pauseMark.hidden = !paused() || exited;
  }
  function releaseAll() {
    for (const code of held) queue.push([INPUT.keyUp, code, 0]);
    held.clear();
    for (const p of Object.values(pads)) p.release && p.release();
    for (const [index] of gamepads) releasePad(index);
    if (penPointer !== null) { queue.push([INPUT.penUp, 0, 0]); penPointer = null; }
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && !scripted && !exited) { releaseAll(); setPaused(true, true); }
    else if (!document.hidden) setPaused(pausedByPlayer, false);
  });
  window.addEventListener('blur', () => { if (!scripted) releaseAll(); });
  pauseButton.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    startSound();
    setPaused(!paused(), false);
  });

  // ---- keyboard ----
  function keyEvent(e, down) {
    if (scripted || exited || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.code === 'KeyP') {
      if (down && !e.repeat) setPaused(!paused(), false);
    } else if (e.code === 'Space') {
      if (down && !e.repeat && !paused()) queue.push([INPUT.tap, 0, 0]);
    } else if (KEYS[e.code]) {
      const code = KEYS[e.code];
      if (down && !paused()) { held.add(code); queue.push([INPUT.keyDown, code, 0]); }
      else if (!down && held.delete(code)) queue.push([INPUT.keyUp, code, 0]);
    } else {
      return;
    }
    e.preventDefault();
    if (down) {
      startSound();
      if (touchMode && !params.has('touch')) { touchMode = false; layout(); }
    }
  }
  window.addEventListener('keydown', (e) => keyEvent(e, true));
  window.addEventListener('keyup', (e) => keyEvent(e, false));

  // ---- the stylus: mouse, pen or one finger on the screen ----
  function devicePoint(e) {
    const r = canvas.getBoundingClientRect();
    return [Math.floor((e.clientX - r.left) * W / r.width), Math.floor((e.clientY - r.top) * H / r.height)];
  }
  window.addEventListener('pointerdown', (e) => {
    if (scripted || exited) return;
    if (e.pointerType === 'touch' && !touchMode) { touchMode = true; layout(); }
    startSound();
    // A click or touch while paused only resumes: the device does not get it.
    if (paused()) { e.preventDefault(); e.stopPropagation(); setPaused(false, false); }
  }, true);
  canvas.addEventListener('pointerdown', (e) => {
    if (scripted || exited || paused() || penPointer !== null) return;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    penPointer = e.pointerId;
    canvas.setPointerCapture(e.pointerId);
    const [x, y] = devicePoint(e);
    queue.push([INPUT.penDown, x, y]);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (e.pointerId !== penPointer) return;
    const [x, y] = devicePoint(e);
    queue.push([INPUT.penMove, x, y]);
  });
  function penUp(e) {
    if (e.pointerId !== penPointer) return;
    penPointer = null;
    queue.push([INPUT.penUp, 0, 0]);
  }
  canvas.addEventListener('pointerup', penUp);
  canvas.addEventListener('pointercancel', penUp);
  window.addEventListener('contextmenu', (e) => e.preventDefault());

  // ---- the touch pads: each finger on a pad holds the direction its angle points to ----
  function makePad(el, codes /* up, down, left, right */) {
    const parts = [el.querySelector('.up'), el.querySelector('.down'), el.querySelector('.left'),
                   el.querySelector('.right')];
    const fingers = new Map();   // pointer id -> index in codes, or -1 in the middle
    function zone(e) {
      const r = el.getBoundingClientRect();
      const dx = e.clientX - (r.left + r.width / 2), dy = e.clientY - (r.top + r.height / 2);
      if (Math.hypot(dx, dy) < r.width * 0.12) return -1;
      if (Math.abs(dx) > Math.abs(dy)) return dx < 0 ? 2 : 3;
      return dy < 0 ? 0 : 1;
    }
    function set(id, z) {
      const old = fingers.has(id) ? fingers.get(id) : -1;
      if (old === z) return;
      if (z === null) fingers.delete(id); else fingers.set(id, z);
      const still = (k) => [...fingers.values()].includes(k);
      if (old >= 0 && !still(old) && held.delete(codes[old])) queue.push([INPUT.keyUp, codes[old], 0]);
      if (z !== null && z >= 0 && !held.has(codes[z])) { held.add(codes[z]); queue.push([INPUT.keyDown, codes[z], 0]); }
      parts.forEach((p, k) => p.classList.toggle('active', still(k)));
    }
    el.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      if (scripted || exited || paused()) return;
      el.setPointerCapture(e.pointerId);
      set(e.pointerId, zone(e));
    });
    el.addEventListener('pointermove', (e) => { if (fingers.has(e.pointerId)) set(e.pointerId, zone(e)); });
    const lift = (e) => { if (fingers.has(e.pointerId)) set(e.pointerId, null); };
    el.addEventListener('pointerup', lift);
    el.addEventListener('pointercancel', lift);
    el.release = () => { fingers.clear(); parts.forEach((p) => p.classList.remove('active')); };
  }
  makePad(pads.dpad, [KEYS.ArrowUp, KEYS.ArrowDown, KEYS.ArrowLeft, KEYS.ArrowRight]);
  makePad(pads.buttons, [KEYS.KeyW, KEYS.KeyS, KEYS.KeyA, KEYS.KeyD]);

  // ---- gamepads: the first pad's d-pad and left stick are the direction pad, the second pad's
  // are the four buttons (the blue player's up, down, left, right); a pad's A taps where the
  // stylus last went down (or resumes), Start pauses. A pad that goes away lets go of its keys. ----
  const gamepads = new Map();   // gamepad index -> { held: Set of device codes, a, start }
  function releasePad(index) {
    const state = gamepads.get(index);
    if (!state) return;
    for (const code of state.held) queue.push([INPUT.keyUp, code, 1 + index]);
    gamepads.delete(index);
  }
  function pollGamepads() {
    if (scripted || exited || !navigator.getGamepads) return;
    const list = Array.from(navigator.getGamepads()).filter((g) => g && g.connected);
    list.sort((a, b) => a.index - b.index);
    for (const [index] of gamepads) if (!list.some((g) => g.index === index)) releasePad(index);
    list.forEach((g, order) => {
      const state = gamepads.get(g.index) || { held: new Set(), a: false, start: false };
      gamepads.set(g.index, state);
      const codes = order === 0 ? [KEYS.ArrowUp, KEYS.ArrowDown, KEYS.ArrowLeft, KEYS.ArrowRight]
                  : order === 1 ? [KEYS.KeyW, KEYS.KeyS, KEYS.KeyA, KEYS.KeyD] : [];
      const pressed = (i) => !!(g.buttons[i] && g.buttons[i].pressed);
      const x = g.axes[0] || 0, y = g.axes[1] || 0;
      const on = [pressed(12) || y < -0.5, pressed(13) || y > 0.5, pressed(14) || x < -0.5,
                  pressed(15) || x > 0.5];
      const want = new Set(codes.filter((c, k) => on[k]));
      for (const code of [...state.held]) {
        if (!want.has(code)) { state.held.delete(code); queue.push([INPUT.keyUp, code, 1 + g.index]); }
      }
      for (const code of want) {
        if (!state.held.has(code) && !paused()) { state.held.add(code); queue.push([INPUT.keyDown, code, 1 + g.index]); }
      }
      const a = pressed(0), start = pressed(9);
      if (a && !state.a) {
        startSound();
        if (paused()) setPaused(false, false);
        else queue.push([INPUT.tap, 0, 0]);
      }
      if (start && !state.start) setPaused(!paused(), false);
      state.a = a;
      state.start = start;
    });
  }
  window.addEventListener('gamepaddisconnected', (e) => { if (e.gamepad) releasePad(e.gamepad.index); });
  setInterval(pollGamepads, 16);

  // ---- what the device calls (host/web/web_host.cpp) ----
  const page = {
    draw(rgba) {
      ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), W, H), 0, 0);
    },
    nextInput() { return queue.length ? queue.shift() : null; },
    pending() { return queue.length; },
    // "off" before the first key or touch, then the audio context's state, and the loudest
    // sample the page has played since the last call.
    sound() {
      if (!audio) return ['off', 0];
      const peak = audio.peak;
      audio.peak = 0;
      return [audio.ctx.state, peak];
    },
    paused,
    frames: 0,
    frame(n) {
      page.frames = n;
      if (firstFrameMs >= 0) return;
      firstFrameMs = performance.now();
      document.getElementById('stats').textContent = 'first-frame-ms ' + firstFrameMs.toFixed(1) + '\n';
      console.log('zyrn: first frame after ' + firstFrameMs.toFixed(1) + ' ms');
      if (!scripted && !audio) showMessage(touchMode ? 'Touch for sound' : 'Press a key or click for sound');
    },
    record(line) {
      const r = document.getElementById('record');
      r.textContent += line + '\n';
    },
    exited(code) {
      exited = true;
      setPaused(false, false);
      showMessage('ZYRN has ended (status ' + code + '). Reload the page to play again.');
      if (audio) audio.ctx.suspend();
    },
    finish(trace, dump, stats) {
      exited = true;
      if (!scripted) showMessage(trace.split('\n')[0]);
      document.getElementById('trace').textContent = trace;
      if (stats) document.getElementById('stats').textContent = stats;
      if (dump) {
        try {
          const bytes = Module.FS.readFile(dump);
          let s = '';
          for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          document.getElementById('dump').src = 'data:image/png;base64,' + btoa(s);
        } catch (e) { /* the run ended before the frame to dump */ }
      }
      document.title = 'done';
    },
  };

  // ---- start ----
  // The program's arguments from the address. A script must lie in this site's folder.
  const args = [];
  for (const name of ['frames', 'dump', 'audio', 'fps', 'device', 'record']) {
    if (params.has(name)) args.push('--' + name, params.get(name));
  }
  function fail(text) { page.finish(text + '\nexit 2\n', '', ''); showMessage(text); }
  function siteFile(name) {
    const base = new URL('.', location.href);
    const url = new URL(name, base);
    return url.origin === base.origin && url.pathname.startsWith(base.pathname) ? url : null;
  }
  let script = Promise.resolve(null);
  let scriptName = '';
  if (params.has('script')) {
    const url = siteFile(params.get('script'));
    if (!url) { fail('zyrn: --script: not in the site folder: ' + params.get('script')); return; }
    // At the root of the files, named as the address names it, so the binary's messages about it
    // ("s.txt: script line 2: ...") name the file the page was given.
    scriptName = decodeURIComponent(url.pathname.split('/').pop()) || 'script.txt';
    script = fetch(url).then((r) => {
      if (!r.ok) throw new Error('zyrn: --script: cannot read \'' + params.get('script') + '\'');
      return r.text();
    });
  }
  if (scripted || params.has('record')) document.getElementById('automation').hidden = false;
  layout();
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
          Module.FS.writeFile(scriptName, text);
          args.push('--script', scriptName);
        }
        showMessage('');
        Module.callMain(args);
      }).catch((e) => fail(String(e.message || e)));
    },
  };
  const program = document.createElement('script');
  program.src = 'zyrn.js';
  program.onerror = () => fail('zyrn: cannot load zyrn.js');
  document.body.appendChild(program);
})();
