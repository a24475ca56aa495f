// The route table of one HTTP service: (method, path pattern) -> handler, with
// strict decoding of path segments and query strings, and the 400, 404 and 405
// answers a server gives when no route takes a request. A service's routes are
// added by one file of its own (see management_service.mjs).

// A pattern is a path of literal segments and named ones: "/pools/default/buckets/{name}".
// A named segment matches one whole segment (never the empty one) and hands it over decoded.
function compilePattern(pattern) {
  if (typeof pattern !== 'string' || !pattern.startsWith('/')) throw new Error(`bad route pattern "${pattern}"`);
  const names = new Set();
  const segments = pattern.split('/').slice(1).map((segment) => {
    const m = /^\{([A-Za-z_][A-Za-z0-9_]*)\}$/.exec(segment);
    if (!m) {
      if (segment.includes('{') || segment.includes('}')) throw new Error(`bad route segment "${segment}"`);
      return { literal: segment };
    }
    if (names.has(m[1])) throw new Error(`segment name ${m[1]} used twice in "${pattern}"`);
    names.add(m[1]);
    return { name: m[1] };
  });
  return segments;
}

const HEX = /^[0-9A-Fa-f]{2}$/;
const utf8 = new TextDecoder('utf-8', { fatal: true });

export class BadEscape extends Error {}

// Decodes "%XX" escapes; anything else is kept as it is. A "%" without two hex
// digits after it, or escapes that do not make UTF-8, throw a BadEscape.
// With `plusIsSpace` (form encoding) "+" is a blank.
export function percentDecode(text, { plusIsSpace = false } = {}) {
  if (!text.includes('%') && !(plusIsSpace && text.includes('+'))) return text;
  const bytes = [];
  const input = Buffer.from(text, 'utf8');
  for (let i = 0; i < input.length; i++) {
    const b = input[i];
    if (b === 0x25) {
      const hex = input.toString('latin1', i + 1, i + 3);
      if (!HEX.test(hex)) throw new BadEscape(`bad escape "%${hex}" in "${text}"`);
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else if (b === 0x2b && plusIsSpace) {
      bytes.push(0x20);
    } else {
      bytes.push(b);
    }
  }
  try {
    return utf8.decode(Uint8Array.from(bytes));
  } catch {
    throw new BadEscape(`escapes of "${text}" are not UTF-8`);
  }
}

// "a=1&b=x+y&c" -> [["a", "1"], ["b", "x y"], ["c", ""]], in order, repeats kept. Empty
// pieces ("a=1&&b=2") are skipped. Throws a BadEscape on a bad escape.
export function parseQuery(text) {
  const pairs = [];
  if (!text) return pairs;
  for (const piece of text.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const name = eq < 0 ? piece : piece.slice(0, eq);
    const value = eq < 0 ? '' : piece.slice(eq + 1);
    pairs.push([percentDecode(name, { plusIsSpace: true }), percentDecode(value, { plusIsSpace: true })]);
  }
  return pairs;
}

// The path and query of a request target as sent (origin form). The path is
// not normalised: "/a/../b" has the segments "a", "..", "b".
export function splitTarget(target) {
  const hash = target.indexOf('#');
  const text = hash < 0 ? target : target.slice(0, hash);
  const q = text.indexOf('?');
  return { path: q < 0 ? text : text.slice(0, q), query: q < 0 ? '' : text.slice(q + 1) };
}

function defaultRefusal(response, status, message, { headers }) {
  return response.json(status, { errors: [{ code: status, msg: message }] }, headers);
}

export class RouteTable {
  // `refuse(response, status, message, { request, headers })` writes the service's own 400, 404
  // or 405 answer (a 405 passes the "allow" header).
  constructor(service, { refuse = defaultRefusal } = {}) {
    this.service = service;
    this.routes = [];
    this.refuse = refuse;
  }

  // method: "GET", "POST", ... or "*" (any). Options: `when(request)`, a guard: a route whose
  // guard says no is passed over as if it were not there.
  add(method, pattern, handler, { when } = {}) {
    this.routes.push({ method, pattern, segments: compilePattern(pattern), handler, when });
    return this;
  }

  // Adds several routes: [[method, pattern, handler, options?], ...].
  addAll(routes) {
    for (const [method, pattern, handler, options] of routes) this.add(method, pattern, handler, options);
    return this;
  }

  // The route for a request: { route, params } or { status, message, allow? }. Segments are
  // decoded only for the routes whose literals match, so a bad escape in a path no route knows is
  // a 404, and one in a named segment of a known path a 400.
  match(request) {
    const { path } = splitTarget(request.target);
    if (!path.startsWith('/')) return { status: 400, message: `bad request target "${request.target}"` };
    const raw = path.split('/').slice(1);
    const allowed = new Set();
    for (const route of this.routes) {
      if (route.segments.length !== raw.length) continue;
      if (!route.segments.every((s, i) => (s.literal !== undefined ? s.literal === raw[i] : raw[i] !== ''))) continue;
      if (route.when && !route.when(request)) continue;
      if (route.method !== '*' && route.method !== request.method) {
        allowed.add(route.method);
        continue;
      }
      const params = {};
      try {
        route.segments.forEach((s, i) => {
          if (s.name) params[s.name] = percentDecode(raw[i]);
        });
      } catch (err) {
        return { status: 400, message: err.message };
      }
      return { route, params };
    }
    if (allowed.size > 0) {
      return { status: 405, message: `method ${request.method} not allowed on ${path}`, allow: [...allowed].sort() };
    }
    return { status: 404, message: `no handler for ${request.method} ${path}` };
  }

  // Answers a request through its route. The handler gets (request, response, connection,
  // context) with context { params, query (decoded pairs), service, node }.
  async dispatch(request, response, connection) {
    const found = this.match(request);
    if (!found.route) {
      const headers = found.allow ? { allow: found.allow.join(', ') } : {};
      return this.refuse(response, found.status, found.message, { request, headers });
    }
    let query;
    try {
      query = parseQuery(splitTarget(request.target).query);
    } catch (err) {
      return this.refuse(response, 400, err.message, { request, headers: {} });
    }
    return found.route.handler(request, response, connection, {
      params: found.params,
      query,
      service: this.service,
      node: connection.node,
    });
  }
}
