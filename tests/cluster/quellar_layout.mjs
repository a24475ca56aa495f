// How a Quellar response goes on the wire. The regular layout writes compact
// JSON, one HTTP chunk per piece of the document (one per row). The irregular
// one, the default, is as uneven as a real server may be: white space between
// tokens and around the document, chunks cut at drawn sizes wherever they
// fall (inside a row, a token or a UTF-8 sequence), and metric durations in
// every form a duration may take. It is drawn from a seed, so the same seed
// lays the same document out the same way again.
import { formatDuration, randomDuration } from './duration.mjs';
import { SeededRandom } from './seeded_random.mjs';

const WHITE_SPACE = [' ', '\t', '\n', '\r'];

// Mostly small chunks around a row's size, now and then a few bytes or many
// kilobytes.
function chunkSize(random) {
  const r = random.float();
  if (r < 0.15) return random.between(1, 8);
  if (r < 0.6) return random.between(9, 512);
  return random.between(513, 8192);
}

class RegularLayout {
  ws() {
    return '';
  }

  json(value) {
    return JSON.stringify(value);
  }

  duration(ms) {
    return formatDuration(ms);
  }

  // A sink for the body's text: every send is one chunk.
  chunks(write) {
    let pending = '';
    return {
      push: (text) => {
        pending += text;
      },
      send: async () => {
        const text = pending;
        pending = '';
        await write(text);
      },
      flush() {
        return this.send();
      },
    };
  }

  async writeFramed(raw, bytes) {
    await raw(bytes);
  }
}

class IrregularLayout {
  constructor(seed) {
    this.spaces = new SeededRandom(`${seed}/spaces`);
    this.cuts = new SeededRandom(`${seed}/chunks`);
    this.durations = new SeededRandom(`${seed}/durations`);
  }

  ws() {
    const random = this.spaces;
    if (random.chance(0.7)) return '';
    let text = '';
    for (let n = random.between(1, 3); n > 0; n--) text += random.pick(WHITE_SPACE);
    return text;
  }

  json(value) {
    if (Array.isArray(value)) {
      if (value.length === 0) return `[${this.ws()}]`;
      return `[${this.ws()}${value.map((v) => this.json(v)).join(`${this.ws()},${this.ws()}`)}${this.ws()}]`;
    }
    if (value !== null && typeof value === 'object' && typeof value.toJSON !== 'function') {
      const members = Object.entries(value).filter(([, v]) => v !== undefined && typeof v !== 'function');
      if (members.length === 0) return `{${this.ws()}}`;
      const text = members.map(([k, v]) => `${JSON.stringify(k)}${this.ws()}:${this.ws()}${this.json(v)}`);
      return `{${this.ws()}${text.join(`${this.ws()},${this.ws()}`)}${this.ws()}}`;
    }
    return JSON.stringify(value) ?? 'null';
  }

  duration(ms) {
    return randomDuration(ms, this.durations);
  }

  // A sink that cuts the text at drawn sizes; flush writes out what waits
  // (before a pause or the end, so that a delay delays whole rows).
  chunks(write) {
    const cuts = this.cuts;
    let carry = null;
    let strings = [];
    let size = 0;
    let next = chunkSize(cuts);
    const take = () => {
      const text = Buffer.from(strings.join(''));
      strings = [];
      const bytes = carry ? Buffer.concat([carry, text]) : text;
      carry = null;
      return bytes;
    };
    return {
      push(text) {
        if (!text) return;
        strings.push(text);
        size += Buffer.byteLength(text);
      },
      async send() {
        if (size < next) return;
        const bytes = take();
        let offset = 0;
        while (bytes.length - offset >= next) {
          await write(bytes.subarray(offset, offset + next));
          offset += next;
          next = chunkSize(cuts);
        }
        carry = offset < bytes.length ? Buffer.from(bytes.subarray(offset)) : null;
        size = bytes.length - offset;
      },
      async flush() {
        if (size === 0) return;
        const bytes = take();
        size = 0;
        await write(bytes);
      },
    };
  }

  async writeFramed(raw, bytes) {
    for (let offset = 0; offset < bytes.length; ) {
      const n = chunkSize(this.cuts);
      await raw(bytes.subarray(offset, offset + n));
      offset += n;
    }
  }
}

export function responseLayout({ regular, seed }) {
  return regular ? new RegularLayout() : new IrregularLayout(seed);
}

// Writes one response document member by member. Its text goes to a sink of
// the layout; send marks where the regular layout ends a chunk.
export class DocumentWriter {
  constructor(layout, sink) {
    this.layout = layout;
    this.sink = sink;
    this.first = true;
  }

  separator() {
    if (this.first) {
      this.first = false;
      return '';
    }
    const ws = this.layout;
    return `${ws.ws()},${ws.ws()}`;
  }

  open() {
    this.sink.push(`${this.layout.ws()}{${this.layout.ws()}`);
    this.first = true;
  }

  key(name) {
    return `${this.separator()}${JSON.stringify(name)}${this.layout.ws()}:${this.layout.ws()}`;
  }

  member(name, value) {
    this.sink.push(`${this.key(name)}${this.layout.json(value)}`);
  }

  openArray(name) {
    this.sink.push(`${this.key(name)}[${this.layout.ws()}`);
    this.first = true;
  }

  // Returns the element's own text.
  element(value) {
    const text = this.layout.json(value);
    this.sink.push(`${this.separator()}${text}`);
    return text;
  }

  closeArray() {
    this.sink.push(`${this.layout.ws()}]`);
    this.first = false;
  }

  close() {
    this.sink.push(`${this.layout.ws()}}${this.layout.ws()}`);
  }

  raw(text) {
    this.sink.push(text);
  }

  send() {
    return this.sink.send();
  }

  flush() {
    return this.sink.flush();
  }
}
