// Durations as the analytics service reads them (a request's "timeout") and
// writes them (its metrics): decimal numbers, each followed by a unit,
// possibly repeated ("1m2.5s"); microseconds as "us" or with either encoding
// of the micro sign.

export const UNIT_NS = Object.freeze({
  ns: 1,
  us: 1e3,
  '\u00b5s': 1e3,
  '\u03bcs': 1e3,
  ms: 1e6,
  s: 1e9,
  m: 6e10,
  h: 3.6e12,
});

const PIECE = /(\d*)(?:\.(\d*))?([^.\d]*)/y;

// Nanoseconds of a duration text, or null when it is not one. A leading sign
// is taken; refusing a negative value is up to the caller.
export function parseDurationNs(text) {
  if (typeof text !== 'string') return null;
  let rest = text;
  let sign = 1n;
  if (rest.startsWith('+') || rest.startsWith('-')) {
    if (rest[0] === '-') sign = -1n;
    rest = rest.slice(1);
  }
  if (rest === '0') return 0;
  if (rest === '') return null;
  let total = 0n;
  PIECE.lastIndex = 0;
  while (PIECE.lastIndex < rest.length) {
    const [, whole, fraction = '', unit] = PIECE.exec(rest);
    if (whole === '' && fraction === '') return null;
    if (!Object.hasOwn(UNIT_NS, unit)) return null;
    const size = BigInt(UNIT_NS[unit]);
    total += BigInt(whole || '0') * size;
    // Digits below the nanosecond are dropped, not rounded.
    if (fraction !== '') total += (BigInt(fraction) * size) / 10n ** BigInt(fraction.length);
  }
  return Number(sign * total);
}

export function parseDuration(text) {
  const ns = parseDurationNs(text);
  return ns === null ? null : ns / 1e6;
}

// The compact form: one unit, the largest that keeps the number above one.
export function formatDuration(ms) {
  if (ms < 0.001) return `${Math.round(ms * 1e6)}ns`;
  if (ms < 1) return `${+(ms * 1000).toFixed(3)}us`;
  if (ms < 1000) return `${+ms.toFixed(6)}ms`;
  if (ms < 60000) return `${+(ms / 1000).toFixed(6)}s`;
  if (ms < 3600000) return `${+(ms / 60000).toFixed(6)}m`;
  return `${+(ms / 3600000).toFixed(6)}h`;
}

// Units whose fractions are exact decimals, largest first; "us" is spelt in
// one of its three ways each time it is written.
const DECIMAL_UNITS = [
  ['s', 1e9, 9],
  ['ms', 1e6, 6],
  ['us', 1e3, 3],
  ['ns', 1, 0],
];
const MICRO = ['us', '\u00b5s', '\u03bcs'];
const spell = (unit, random) => (unit === 'us' ? random.pick(MICRO) : unit);

// "<whole>.<fraction><unit>" of ns in a decimal unit, the fraction cut to its
// significant digits (or kept whole now and then).
function decimal(ns, [unit, size, digits], random) {
  const whole = Math.floor(ns / size);
  let fraction = String(ns % size).padStart(digits, '0');
  if (!random.chance(0.2)) fraction = fraction.replace(/0+$/, '');
  return `${whole}${fraction ? `.${fraction}` : ''}${spell(unit, random)}`;
}

// Minutes and hours as a fraction: thirteen digits keep it within two
// nanoseconds, and the digits are cut (never rounded up) so the reader's
// truncation cannot land above the value.
function sexagesimal(ns, unit) {
  const size = BigInt(UNIT_NS[unit]);
  const value = BigInt(ns);
  const fraction = String(((value % size) * 10n ** 13n) / size).padStart(13, '0');
  return `${value / size}.${fraction}${unit}`;
}

// Every form a duration may take on the wire, each writing ns (a non-negative
// integer) exactly, or for the minute and hour fractions to within two
// nanoseconds.
export const DURATION_FORMS = {
  single(ns, random) {
    const unit = random.pick(['h', 'm', ...DECIMAL_UNITS.map(([u]) => u)]);
    if (unit === 'h' || unit === 'm') return sexagesimal(ns, unit);
    return decimal(ns, DECIMAL_UNITS.find(([u]) => u === unit), random);
  },
  // Units in falling order, some of them zero ("0m2.5s"), the last a decimal.
  combined(ns, random) {
    const last = random.between(0, DECIMAL_UNITS.length - 1);
    const units = [['h', 3.6e12], ['m', 6e10], ...DECIMAL_UNITS.slice(0, last).map(([u, size]) => [u, size])];
    let rest = ns;
    let text = '';
    for (const [unit, size] of units.slice(random.between(0, units.length - 1))) {
      const count = Math.floor(rest / size);
      rest -= count * size;
      if (count > 0 || random.chance(0.5)) text += `${count}${spell(unit, random)}`;
    }
    return text + decimal(rest, DECIMAL_UNITS[last], random);
  },
  // ".25ms": no digit before the full stop.
  leadingDot(ns, random) {
    const fits = DECIMAL_UNITS.filter(([, size]) => size > ns);
    if (fits.length === 0) return DURATION_FORMS.single(ns, random);
    const [unit, , digits] = random.pick(fits);
    const fraction = String(ns).padStart(digits, '0').replace(/0+$/, '') || '0';
    return `.${fraction}${spell(unit, random)}`;
  },
  // "250.ms": no digit after the full stop.
  trailingDot(ns, random) {
    const [unit, size] = DECIMAL_UNITS.find(([, s]) => ns % s === 0);
    return `${ns / size}.${spell(unit, random)}`;
  },
  signed(ns, random) {
    return `+${DURATION_FORMS[random.pick(['single', 'combined', 'leadingDot', 'trailingDot'])](ns, random)}`;
  },
  zeroPadded(ns, random) {
    return `00${decimal(ns, random.pick(DECIMAL_UNITS), random)}`;
  },
  // The bare zero takes no unit.
  zero(ns, random) {
    return ns === 0 ? random.pick(['0', '+0']) : DURATION_FORMS.single(ns, random);
  },
};

const FORM_NAMES = Object.keys(DURATION_FORMS);

export function randomDuration(ms, random) {
  const ns = Math.max(0, Math.round(ms * 1e6));
  return DURATION_FORMS[random.pick(FORM_NAMES)](ns, random);
}
