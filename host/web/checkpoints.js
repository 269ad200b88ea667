// The device's checkpoints in the browser build (an emscripten JS library, linked with
// --js-library): the boundary where the page may copy the device's whole state or put a copy
// back.
//
// What a checkpoint is here. The device runs in a module instance of its own (createZyrn, built
// MODULARIZE), so its whole state is that instance's: its linear memory (the game, the graphics
// and sound libraries' heaps, libxmp's context among them, the platform stand-ins, the host's
// clock, script cursor and mix position, the C stack) and the little the runtime holds outside it.
// A copy is taken only at a frame boundary while the game is suspended by ASYNCIFY: its wasm call
// stack has been unwound into the instance's memory (into the block Asyncify.currData points at),
// so no frame of it lives in the engine. Outside the memory, the instance holds:
// - Asyncify.currData, the block of the unwound stack, saved and put back (its allocation is in
//   the copied heap, so the restored allocator agrees with it); Asyncify.state is Normal at every
//   boundary, and the rewind's function id in the block names the export the game runs in (main's),
//   the same in every instance;
// - the stack pointer, a wasm global not in memory (stackSave and stackRestore);
// - the other wasm globals: the stack's limits (set once at start, the same in every instance)
//   and Asyncify's own two (state and data), which every rewind sets from the block;
// - emscripten's file system (MEMFS: nodes and open streams in JS objects). The device's files
//   are read only and opened and closed within a call, but the device holds the storage folder
//   open for the whole run (the descriptor its files are opened beneath, platform/runtime.cpp),
//   and the memory holds that descriptor's number: so a checkpoint also holds the stream table
//   (each descriptor's path, flags and position), and a restore puts it back (a stream the
//   checkpoint had not is closed, one it had is opened again at its number: a folder opened
//   after the checkpoint, or another instance's table). A file open for writing would keep
//   bytes outside the memory: writableFiles() names them, and the page takes no checkpoint while
//   one is (the page's own outputs, dump, mix and recording, are such files, which is why a sync
//   test writes none);
// - the pending wake-up of the boundary's sleep: the page calls wake() exactly once, and the
//   rewind then runs from whatever block Asyncify.currData names: the one restored, if any.
// The page's own state (its trace, the sound worklet's queue) is outside the device and is the
// page's to keep (web/synctest.js passes each stretch of trace lines on once); the one thing of
// the page's inside the memory, the buffer sound.js renders the mix into, is taken anew after a
// restore (web/viewer.js).
//
// Memory only grows while a run goes on; a copy restored into a larger memory has the bytes past
// its end zeroed (what a memory grown to that size holds), and one restored into a smaller memory
// (another instance) grows it first.
mergeInto(LibraryManager.library, {
  zyrn_page_boundary__deps: ['$Asyncify', '$emscripten_realloc_buffer', '$FS'],
  zyrn_page_boundary: function(n, tick, screen, soundFrames, sound, lines, keepAt, keepSize) {
    // (Called again when the run is rewound into it: handleSleep then only returns the value.)
    var frame = {
      n: n, tick: tick, screen: screen, soundFrames: soundFrames, sound: sound,
      lines: Asyncify.state === Asyncify.State.Normal ? UTF8ToString(lines) : '',
      keep: keepSize > 0 ? [keepAt, keepSize] : null,
    };
    return Asyncify.handleSleep(function(wakeUp) {
      var woken = false;
      var api = {
        // A copy of the device now: into `reuse` (an earlier checkpoint's) when its memory is of
        // the same size, so a ring of them allocates nothing after the first round.
        save: function(reuse) {
          var c = reuse && reuse.memory.length === HEAPU8.length ? reuse : { memory: new Uint8Array(HEAPU8.length) };
          c.memory.set(HEAPU8);
          c.streams = [];
          for (var fd = 3; fd < FS.streams.length; fd++) {
            var st = FS.streams[fd];
            if (st) c.streams.push({ fd: fd, path: st.path, flags: st.flags, position: st.position });
          }
          c.data = Asyncify.currData;
          c.sp = stackSave();
          c.frame = n;
          return c;
        },
        // The device as it was at checkpoint c; `keep` (planted faults only): [at, size], a range
        // of memory left as it stands.
        restore: function(c, keep) {
          var kept = keep ? HEAPU8.slice(keep[0], keep[0] + keep[1]) : null;
          if (HEAPU8.length < c.memory.length && !emscripten_realloc_buffer(c.memory.length)) {
            throw new Error('zyrn: no memory to restore a checkpoint into');
          }
          HEAPU8.set(c.memory);
          if (HEAPU8.length > c.memory.length) HEAPU8.fill(0, c.memory.length);
          if (kept) HEAPU8.set(kept, keep[0]);
          var want = {};
          c.streams.forEach(function(s) { want[s.fd] = s; });
          for (var fd = 3; fd < FS.streams.length; fd++) {
            var st = FS.streams[fd], w = want[fd];
            if (st && (!w || st.path !== w.path || st.flags !== w.flags)) FS.close(st);
          }
          c.streams.forEach(function(s) {
            var st = FS.streams[s.fd] || FS.open(s.path, s.flags, 0, s.fd, s.fd);
            st.position = s.position;
          });
          Asyncify.currData = c.data;
          stackRestore(c.sp);
        },
        // The paths of the streams open for writing.
        writableFiles: function() {
          var open = [];
          for (var fd = 0; fd < FS.streams.length; fd++) {
            var st = FS.streams[fd];
            if (st && fd > 2 && (st.flags & 3) !== 0) open.push(st.path || String(fd));
          }
          return open;
        },
        // The run goes on (from the checkpoint restored, if any): `value` is what the boundary's
        // call returns to the host.
        wake: function(value) {
          if (woken) return;
          woken = true;
          wakeUp(value);
        },
        // The memory grown by `bytes` (the page's test of a restore into a larger memory).
        grow: function(bytes) { return !!emscripten_realloc_buffer(HEAPU8.length + bytes); },
      };
      // Once the unwind is over: the export that ran the game has returned by the time the
      // microtask runs (a timer would be clamped to 4 ms once nested).
      Promise.resolve().then(function() {
        var page = Module.zyrnPage;
        if (!page.boundary) { api.wake(0); return; }
        try {
          page.boundary(frame, api);
        } catch (e) {
          // A stopped page (device.js's stop) leaves its device suspended here for good.
          if (e !== 'unwind') throw e;
        }
      });
    });
  },
});
