// Duration texts: the reader of a request's "timeout" and every form the
// service writes its metrics in.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DURATION_FORMS, parseDurationNs } from './duration.mjs';
import { SeededRandom } from './seeded_random.mjs';

describe('reading a duration', () => {
  const cases = [
    ['0', 0],
    ['+0', 0],
    ['0s', 0],
    ['250ms', 250e6],
    ['1.5h', 5400e9],
    ['1h2m3.5s', 3723.5e9],
    ['1m2.5s', 62.5e9],
    ['1.9ns', 1],
    ['.5s', 0.5e9],
    ['1.s', 1e9],
    ['0.123456789123s', 123456789],
    ['0.29s', 290e6],
    ['3us', 3000],
    ['3\u00b5s', 3000],
    ['3\u03bcs', 3000],
    ['1s500ms1s', 2.5e9],
    ['007ms', 7e6],
    ['-5ms', -5e6],
    ['', null],
    ['10', null],
    ['1d', null],
    ['1..s', null],
    ['.', null],
    ['.s', null],
    ['5 seconds', null],
    ['1s ', null],
    ['1S', null],
    ['1s-2ms', null],
    ['+-1s', null],
  ];
  for (const [text, ns] of cases) {
    test(JSON.stringify(text), () => assert.equal(parseDurationNs(text), ns));
  }
});

describe('every written form reads back as the value', () => {
  const values = [0, 1, 9, 10, 999, 1000, 1500, 999999, 1000000, 1234567, 123456789, 1e9, 62.5e9, 3723.5e9 + 7, 7201e9];
  for (const form of Object.keys(DURATION_FORMS)) {
    test(form, () => {
      for (let seed = 0; seed < 40; seed++) {
        const random = new SeededRandom(`${form}-${seed}`);
        for (const ns of values) {
          const text = DURATION_FORMS[form](ns, random);
          const read = parseDurationNs(text);
          assert.notEqual(read, null, `${text} does not read`);
          assert.ok(!text.startsWith('-'), text);
          // Fractions of a minute or an hour are cut to thirteen digits.
          const slack = /\.\d{13}[mh]$/.test(text) ? 2 : 0;
          assert.ok(read <= ns && ns - read <= slack, `${text} reads ${read}, written from ${ns}`);
        }
      }
    });
  }
});
