// A small seeded generator (xoshiro128**): the same seed text gives the same
// sequence, so a response laid out from it can be laid out again.
import crypto from 'node:crypto';

const rotl = (x, k) => ((x << k) | (x >>> (32 - k))) >>> 0;

export class SeededRandom {
  constructor(seed) {
    const h = crypto.createHash('sha256').update(String(seed)).digest();
    this.s = [h.readUInt32LE(0), h.readUInt32LE(4), h.readUInt32LE(8), h.readUInt32LE(12)];
    // The all-zero state would repeat zeros forever.
    if (this.s.every((w) => w === 0)) this.s[0] = 1;
  }

  uint32() {
    const s = this.s;
    const result = Math.imul(rotl(Math.imul(s[1], 5) >>> 0, 7), 9) >>> 0;
    const t = (s[1] << 9) >>> 0;
    s[2] = (s[2] ^ s[0]) >>> 0;
    s[3] = (s[3] ^ s[1]) >>> 0;
    s[1] = (s[1] ^ s[2]) >>> 0;
    s[0] = (s[0] ^ s[3]) >>> 0;
    s[2] = (s[2] ^ t) >>> 0;
    s[3] = rotl(s[3], 11);
    return result;
  }

  // In [0, 1).
  float() {
    return this.uint32() / 4294967296;
  }

  // An integer in [lo, hi].
  between(lo, hi) {
    return lo + Math.floor(this.float() * (hi - lo + 1));
  }

  chance(p) {
    return this.float() < p;
  }

  pick(items) {
    return items[Math.floor(this.float() * items.length)];
  }
}
