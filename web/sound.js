// The device's mix through Web Audio, none before the first key or touch (browsers allow none).
//
// Choices made here:
// - An AudioWorklet plays the mix (sound-worklet.js, a file of the site's own, so a strict
//   content security policy allows it); the page renders it on the main thread, where the device
//   lives, a little ahead, when the worklet asks. Where worklets are missing (an old browser, or a
//   page not served from a secure origin such as 127.0.0.1 or https), a ScriptProcessorNode pulls
//   it instead.
// - Paused, the mix is not pulled: the music and the effects go on from where they stopped.
// - A context that does not run at the device's 22050 Hz gets the mix resampled linearly.
import { onPauseChange, paused, state } from './device.js';

const AUDIO_RATE = 22050;
const BLOCK = 1024;                      // frames the fallback pulls at a time
let audio = null;                        // { ctx, peak, path: 'worklet' | 'script', playing(bool) }

// The source for an output of `rate` Hz: render(frames) gives [left, right] of that many output
// frames of the mix, and its loudest sample.
// The module whose mix plays: the one the sound started with, or the viewer's newest instance.
// Called again with the same module once the viewer has restored a checkpoint into it: the
// buffer the mix is rendered into lives in the device's heap, which the restore has put back to
// before it may have been allocated, so a new one is taken.
let source = null, sourceTurn = 0;
export function soundModule(module) { source = module; sourceTurn++; }

function mixer(first, rate) {
  const ratio = AUDIO_RATE / rate;       // source frames per output frame
  let ptr = 0, capacity = 0, module = first, turn = sourceTurn;
  let carry = [0, 0], pos = 0;           // the last source frame before, and the phase
  return function render(frames) {
    if (source && (source !== module || turn !== sourceTurn)) {
      module = source; turn = sourceTurn; ptr = 0; capacity = 0;
    }
    const need = ratio === 1 ? frames : Math.floor(pos + frames * ratio);
    if (need + 1 > capacity) {
      if (ptr) module._free(ptr);
      capacity = need + 1;
      ptr = module._malloc(capacity * 4);
    }
    if (need > 0) module._zyrn_render_audio(ptr, need);
    const s = new Int16Array(module.HEAP16.buffer, ptr, need * 2);
    const l = new Float32Array(frames), r = new Float32Array(frames);
    let peak = 0;
    if (ratio === 1) {
      for (let i = 0; i < frames; ++i) {
        l[i] = s[2 * i] / 32768;
        r[i] = s[2 * i + 1] / 32768;
        peak = Math.max(peak, Math.abs(s[2 * i]), Math.abs(s[2 * i + 1]));
      }
      return [l, r, peak];
    }
    // Linear resampling; `carry` is the last source frame of the previous block.
    const at = (k, c) => (k === 0 ? carry[c] : s[2 * (k - 1) + c]);
    for (let i = 0; i < frames; ++i) {
      const p = pos + i * ratio, k = Math.floor(p), f = p - k;
      l[i] = (at(k, 0) * (1 - f) + at(k + 1, 0) * f) / 32768;
      r[i] = (at(k, 1) * (1 - f) + at(k + 1, 1) * f) / 32768;
      peak = Math.max(peak, Math.abs(l[i] * 32768), Math.abs(r[i] * 32768));
    }
    if (need > 0) carry = [s[2 * (need - 1)], s[2 * (need - 1) + 1]];
    pos = pos + frames * ratio - need;
    return [l, r, peak];
  };
}

function scriptPath(ac, render) {
  const node = ac.createScriptProcessor(BLOCK, 0, 2);
  node.onaudioprocess = (ev) => {
    const l = ev.outputBuffer.getChannelData(0), r = ev.outputBuffer.getChannelData(1);
    if (paused() || state.exited) { l.fill(0); r.fill(0); return; }
    const [ml, mr, peak] = render(BLOCK);
    l.set(ml);
    r.set(mr);
    audio.peak = Math.max(audio.peak, peak);
  };
  node.connect(ac.destination);
  return () => {};
}

async function workletPath(ac, render) {
  await ac.audioWorklet.addModule(new URL('sound-worklet.js', import.meta.url));
  // About 190 ms of the mix queued at most: little delay, room for a busy main thread.
  const low = Math.round(ac.sampleRate * 0.093);
  const node = new AudioWorkletNode(ac, 'zyrn-mix', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: { low },
  });
  node.port.onmessage = (e) => {
    if (paused() || state.exited || !e.data.want) return;
    const [left, right, peak] = render(e.data.want);
    audio.peak = Math.max(audio.peak, peak);
    node.port.postMessage({ left, right }, [left.buffer, right.buffer]);
  };
  node.connect(ac.destination);
  // Asked while paused, the worklet waits: the first block after the resume is sent unasked.
  return (playing) => {
    node.port.postMessage({ playing });
    if (playing) node.port.onmessage({ data: { want: low } });
  };
}

// Starts the sound at the page's first key or touch (again after the browser suspended it); true
// when this call started it.
export function startSound(module) {
  if (audio) {
    if (audio.ctx.state === 'suspended' && !state.exited) audio.ctx.resume();
    return false;
  }
  if (!module || !module._zyrn_render_audio) return false;
  const AC = window.AudioContext || window.webkitAudioContext;
  if (!AC) return false;
  let ac;
  try { ac = new AC({ sampleRate: AUDIO_RATE }); } catch (e) { ac = new AC(); }
  const render = mixer(module, ac.sampleRate);
  audio = { ctx: ac, peak: 0, path: '', playing: () => {} };
  const worklets = ac.audioWorklet && typeof AudioWorkletNode !== 'undefined';
  const started = worklets
    ? workletPath(ac, render).then((f) => ['worklet', f], () => ['script', scriptPath(ac, render)])
    : Promise.resolve(['script', scriptPath(ac, render)]);
  started.then(([path, playing]) => {
    audio.path = path;
    audio.playing = playing;
    playing(!paused() && !state.exited);
  });
  if (ac.state === 'suspended') ac.resume();
  return true;
}

export function soundStarted() { return audio !== null; }

onPauseChange((isPaused, exited) => { if (audio) audio.playing(!isPaused && !exited); });

// "off" before the first key or touch, then the audio context's state, and the loudest sample
// the page has played since the last call; the path the mix takes ("worklet" or "script").
export function soundState() {
  if (!audio) return ['off', 0];
  const peak = audio.peak;
  audio.peak = 0;
  return [audio.ctx.state, peak, audio.path];
}

export function stopSound() { if (audio) audio.ctx.suspend(); }
