// Received bytes not yet consumed, kept as the list of chunks they arrived in.
// Appending never copies and taking n bytes copies only those n, so reading a
// large frame or body costs time linear in its size however it is split.
export class ByteQueue {
  constructor() {
    this.chunks = [];
    this.offset = 0; // consumed bytes of chunks[0]
    this.length = 0;
  }

  push(chunk) {
    if (chunk.length === 0) return;
    this.chunks.push(chunk);
    this.length += chunk.length;
  }

  // Up to n bytes from the front, contiguous, without consuming them.
  peek(n) {
    const want = Math.min(n, this.length);
    const first = this.chunks[0];
    if (first !== undefined && first.length - this.offset >= want) return first.subarray(this.offset, this.offset + want);
    return this.copy(want, false);
  }

  // Removes n bytes (n <= length) from the front and returns them as one
  // buffer that owns its memory.
  take(n) {
    return this.copy(n, true);
  }

  skip(n) {
    this.consume(n, null);
  }

  copy(n, consume) {
    const out = Buffer.allocUnsafe(n);
    if (consume) {
      this.consume(n, out);
      return out;
    }
    let written = 0;
    let offset = this.offset;
    for (const chunk of this.chunks) {
      if (written === n) break;
      written += chunk.copy(out, written, offset, Math.min(chunk.length, offset + n - written));
      offset = 0;
    }
    return out;
  }

  consume(n, out) {
    let done = 0;
    while (done < n) {
      const chunk = this.chunks[0];
      const count = Math.min(chunk.length - this.offset, n - done);
      if (out) chunk.copy(out, done, this.offset, this.offset + count);
      done += count;
      this.offset += count;
      if (this.offset === chunk.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    this.length -= n;
  }

  // Position of `pattern` within the first `limit` bytes, or -1.
  indexOf(pattern, limit) {
    return this.peek(limit).indexOf(pattern);
  }
}
