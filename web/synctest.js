// The page's sync test (?sync-test=K with script=FILE and frames=N), the page's equivalent of
// `zyrn --headless --script FILE --sync-test K`: at every frame n > K the device is put back to
// its checkpoint of frame n - K and runs those K frames again with the same input (the script's
// cursor is in the device's memory), and each frame's tick, screen checksum, sound (the mix
// rendered up to the frame's time, as audio=1 renders it) and trace lines are compared with the
// first time. The run then goes on from the frames run again, so what follows is a run that went
// back N - K times; its trace is an ordinary run's.
//
// The checkpoints are host/web/checkpoints.js's (a copy of the instance's whole memory and the
// few values outside it). The page keeps K + 1 of them (frames n - K to n), their buffers reused
// round the ring. The trace's lines reach the page through the boundaries only: each stretch the
// first time the run makes it, never when frames run again (a run again is silent).
//
// The verdict goes into <pre id="stats">: "sync-test: K frames, M frames checked, all equal"
// (M: the frames at which the run went back), or "sync-test: out of sync at frame F: ..." with
// what differed, as the program words it, and the frame run again from, and the run ends with
// status 4, as the program's and a session out of sync do.
const hex = (v) => (v >>> 0).toString(16).padStart(8, '0');

// One copy of a screen's bytes (240x320, 2 bytes a pixel) as a checkpoint copies (a typed array's
// set), timed over many for the clock's grain.
function screenCopyMs(memory) {
  const screen = new Uint8Array(240 * 320 * 2);
  const times = 2000;
  const t = performance.now();
  for (let i = 0; i < times; i++) screen.set(memory.subarray(i * 64, i * 64 + screen.length));
  return (performance.now() - t) / times;
}

// What differs between a frame the first time and now ('' when nothing does), worded as the
// program's --sync-test words it (host/common/checkpoints.cpp's describeDifference), then the
// trace's first line that differs.
function differences(was, now) {
  const parts = [];
  if (now.tick !== was.tick) parts.push('tick ' + was.tick + ' then ' + now.tick);
  if (now.screen !== was.screen) parts.push('checksum ' + hex(was.screen) + ' then ' + hex(now.screen));
  if (now.sound !== was.sound || now.soundFrames !== was.soundFrames) {
    parts.push('sound samples (' + was.soundFrames + ' frames, crc ' + hex(was.sound) + ' then ' +
      now.soundFrames + ' frames, crc ' + hex(now.sound) + ')');
  }
  if (now.lines !== was.lines) {
    const a = was.lines.split('\n'), b = now.lines.split('\n');
    let i = 0;
    while (i < a.length && a[i] === b[i]) i++;
    parts.push('trace ("' + (a[i] || '') + '" then "' + (b[i] || '') + '")');
  }
  return parts.join(', ');
}

// k: the frames a restore goes back; trace(lines): the page's trace; growBy: bytes the memory
// grows by just before the first restore (?sync-grow=1, the page's tests only: the first
// checkpoints are then restored into a memory larger than their own).
export function startSyncTest(k, trace, growBy = 0) {
  const saved = new Map();  // frame → its checkpoint (the last k + 1)
  const seen = new Map();   // frame → what the first run showed of it
  let again = null;         // the frames being run again: { from, to }
  let checked = 0;
  let failed = '';
  // The cost of a checkpoint (tests/web/measure.sh prints it beside a screen's copy): ms spent
  // saving and restoring, and the bytes of the last one saved.
  const cost = { saves: 0, saveMs: 0, restores: 0, restoreMs: 0, bytes: 0, screenMs: 0 };
  const fail = (line, api) => {
    failed = 'sync-test: ' + line;
    again = null;
    saved.clear();
    api.wake(2);
  };
  return {
    // The page object's boundary (host/web/checkpoints.js): frame f presented, the device
    // suspended; api.wake(0|1|2) lets it go on (2: it ends, status 4).
    boundary(f, api) {
      if (!again) {
        trace(f.lines);
        seen.set(f.n, f);
        seen.delete(f.n - k - 1);
        const open = api.writableFiles();
        if (open.length) {
          fail('a file is open for writing at frame ' + f.n + ' (' + open.join(', ') + '): a checkpoint holds none', api);
          return;
        }
        const free = saved.get(f.n - k - 1);
        saved.delete(f.n - k - 1);
        let t = performance.now();
        const c = api.save(free);
        cost.saveMs += performance.now() - t;
        cost.saves++;
        cost.bytes = c.memory.length;
        saved.set(f.n, c);
        if (cost.saves === 1) cost.screenMs = screenCopyMs(c.memory);
        const from = saved.get(f.n - k);
        if (!from) { api.wake(0); return; }
        again = { from: f.n - k, to: f.n };
        checked++;
        if (growBy && checked === 1 && !api.grow(growBy)) {
          fail('the memory could not grow by ' + growBy + ' bytes', api);
          return;
        }
        t = performance.now();
        api.restore(from, f.keep);
        cost.restoreMs += performance.now() - t;
        cost.restores++;
        api.wake(1);
        return;
      }
      const diff = differences(seen.get(f.n), f);
      if (diff) {
        fail('out of sync at frame ' + f.n + ': ' + diff + ' (run again from frame ' + again.from + ')', api);
        return;
      }
      if (f.n === again.to) {
        again = null;
        api.wake(0);
      } else {
        api.wake(1);
      }
    },
    // "checkpoint-bytes N", the mean ms of a save and of a restore, and of one screen's copy.
    figures() {
      const mean = (ms, n) => (n ? ms / n : 0).toFixed(4);
      return 'checkpoint-bytes ' + cost.bytes + '\ncheckpoint-save-ms ' + mean(cost.saveMs, cost.saves) +
        '\ncheckpoint-restore-ms ' + mean(cost.restoreMs, cost.restores) +
        '\nscreen-copy-ms ' + cost.screenMs.toFixed(5) + '\n';
    },
    verdict() {
      if (failed) return failed;
      if (again) return 'sync-test: the run ended while frames ' + (again.from + 1) + ' to ' + again.to + ' ran again';
      return 'sync-test: ' + k + ' frames, ' + checked + ' frames checked, all equal';
    },
  };
}
