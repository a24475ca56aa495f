// What the JavaScript benches' plain client reads a Quellar response with: the elements of its
// top-level "results" array cut out of the body as it streams in, each handed to a callback as its
// text.
export class RowSplitter {
  constructor(onRow) {
    this.onRow = onRow;
    this.prefix = '';
    this.inResults = false;
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    this.pieces = [];
    this.start = -1;
  }

  push(chunk) {
    let text = chunk.toString('latin1');
    if (!this.inResults) {
      this.prefix += text;
      // the member's name, then white space, a colon and white space before the array
      const found = /"results"[ \t\n\r]*:[ \t\n\r]*\[/.exec(this.prefix);
      if (!found) return;
      text = this.prefix.slice(found.index + found[0].length);
      this.inResults = true;
      this.prefix = '';
    }
    this.start = this.depth > 0 ? 0 : -1;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === 0x5c) this.escaped = true;
        else if (c === 0x22) this.inString = false;
        continue;
      }
      if (c === 0x22) {
        this.inString = true;
        if (this.depth === 0) this.start = i;
      } else if (c === 0x7b || c === 0x5b) {
        if (this.depth === 0) this.start = i;
        this.depth++;
      } else if (c === 0x7d || c === 0x5d) {
        if (this.depth === 0) {
          this.inResults = false;
          return;
        }
        this.depth--;
        if (this.depth === 0) {
          this.pieces.push(text.slice(this.start, i + 1));
          this.onRow(this.pieces.join(''));
          this.pieces = [];
          this.start = -1;
        }
      }
    }
    if (this.depth > 0 && this.start >= 0) this.pieces.push(text.slice(this.start));
  }
}
