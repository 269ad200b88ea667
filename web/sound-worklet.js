// The audio thread's side of the page's sound (sound.js): plays the blocks of the device's mix
// the page sends, in order, and asks for more when fewer than `low` frames are left. A file of
// the site's own, so a page under a strict content security policy may load it.
class ZyrnMix extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions || {};
    this.low = o.low || 4096;
    this.blocks = [];       // [left, right] Float32Arrays
    this.at = 0;            // frames of blocks[0] already played
    this.queued = 0;        // frames not yet played
    this.playing = true;
    this.asked = false;
    this.port.onmessage = (e) => {
      const d = e.data;
      if (d.left) {
        this.blocks.push([d.left, d.right]);
        this.queued += d.left.length;
        this.asked = false;
      } else if ('playing' in d) {
        this.playing = d.playing;
      }
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const l = out[0], r = out[1] || out[0];
    // Paused, nothing is played: what is queued plays at the resume, from where it stopped.
    if (this.playing) {
      let i = 0;
      while (i < l.length && this.blocks.length) {
        const [bl, br] = this.blocks[0];
        const n = Math.min(l.length - i, bl.length - this.at);
        l.set(bl.subarray(this.at, this.at + n), i);
        r.set(br.subarray(this.at, this.at + n), i);
        i += n;
        this.at += n;
        this.queued -= n;
        if (this.at === bl.length) { this.blocks.shift(); this.at = 0; }
      }
      if (this.queued < this.low && !this.asked) {
        this.asked = true;
        this.port.postMessage({ want: 2 * this.low - this.queued });
      }
    }
    return true;
  }
}
registerProcessor('zyrn-mix', ZyrnMix);
