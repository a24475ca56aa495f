// Server side of SASL authentication: PLAIN and SCRAM-SHA1/256/512
// (RFC 5802, RFC 7677). Stored keys are derived from the configured password,
// so a proof is checked exactly as a real server checks it.
import crypto from 'node:crypto';

export const MECHANISMS = Object.freeze({
  'SCRAM-SHA512': 'sha512',
  'SCRAM-SHA256': 'sha256',
  'SCRAM-SHA1': 'sha1',
});

const DIGEST_LENGTH = { sha1: 20, sha256: 32, sha512: 64 };

function hmac(algorithm, key, data) {
  return crypto.createHmac(algorithm, key).update(data).digest();
}

function hash(algorithm, data) {
  return crypto.createHash(algorithm).update(data).digest();
}

export function parseAttributes(text) {
  const attributes = new Map();
  for (const part of text.split(',')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    if (eq !== 1) throw new Error(`malformed attribute "${part}"`);
    attributes.set(part[0], part.slice(2));
  }
  return attributes;
}

function decodeUsername(text) {
  return text.replace(/=2C/g, ',').replace(/=3D/g, '=');
}

// PLAIN: "authzid NUL authcid NUL password". Returns the user name on success.
export function checkPlain(message, users) {
  const parts = Buffer.from(message).toString('utf8').split('\0');
  if (parts.length !== 3) return { ok: false };
  const [, user, password] = parts;
  return { ok: users.has(user) && users.get(user) === password, user };
}

// One SCRAM exchange on one connection.
//   options.serverNonce / options.salt (base64) / options.iterations: fixed
//   values for reproducible exchanges; random nonce and salt otherwise.
//   options.finalMode: "normal", "wrong-signature", "error" or "missing-v".
export class ScramServer {
  constructor(mechanism, users, options = {}) {
    this.algorithm = MECHANISMS[mechanism];
    if (!this.algorithm) throw new Error(`unsupported mechanism ${mechanism}`);
    this.users = users;
    this.options = options;
    this.state = 'initial';
  }

  // client-first -> server-first. Returns { ok, message } or { ok: false, reason }.
  first(message) {
    const text = Buffer.from(message).toString('utf8');
    if (!text.startsWith('n,,')) return { ok: false, reason: 'unsupported gs2 header' };
    this.clientFirstBare = text.slice(3);
    let attributes;
    try {
      attributes = parseAttributes(this.clientFirstBare);
    } catch (err) {
      return { ok: false, reason: err.message };
    }
    const user = attributes.get('n');
    const clientNonce = attributes.get('r');
    if (user === undefined || clientNonce === undefined) return { ok: false, reason: 'missing n or r' };
    this.user = decodeUsername(user);
    const serverNonce = this.options.serverNonce ?? crypto.randomBytes(18).toString('base64');
    this.nonce = clientNonce + serverNonce;
    const salt = this.options.salt ? Buffer.from(this.options.salt, 'base64') : crypto.randomBytes(16);
    const iterations = this.options.iterations ?? 4096;
    // An unknown user still gets a challenge; the proof check fails later.
    const password = this.users.get(this.user) ?? crypto.randomBytes(12).toString('hex');
    this.knownUser = this.users.has(this.user);
    const saltedPassword = crypto.pbkdf2Sync(password, salt, iterations, DIGEST_LENGTH[this.algorithm], this.algorithm);
    const clientKey = hmac(this.algorithm, saltedPassword, 'Client Key');
    this.storedKey = hash(this.algorithm, clientKey);
    this.serverKey = hmac(this.algorithm, saltedPassword, 'Server Key');
    this.serverFirst = `r=${this.nonce},s=${salt.toString('base64')},i=${iterations}`;
    // what the exchange carried, for tests that look for it where it must not be
    this.exchange = { clientNonce, serverNonce, salt: salt.toString('base64'), iterations };
    this.state = 'first-sent';
    return { ok: true, message: this.serverFirst };
  }

  // client-final -> server-final. Returns { ok, message, user } where ok tells
  // whether the proof was right.
  final(message) {
    if (this.state !== 'first-sent') return { ok: false, reason: 'unexpected step' };
    this.state = 'done';
    const text = Buffer.from(message).toString('utf8');
    const proofAt = text.lastIndexOf(',p=');
    if (proofAt < 0) return { ok: false, reason: 'missing proof' };
    const withoutProof = text.slice(0, proofAt);
    let attributes;
    try {
      attributes = parseAttributes(text);
    } catch (err) {
      return { ok: false, reason: err.message };
    }
    if (attributes.get('c') !== 'biws') return { ok: false, reason: 'unexpected channel binding' };
    if (attributes.get('r') !== this.nonce) return { ok: false, reason: 'nonce mismatch' };
    const proof = Buffer.from(attributes.get('p') ?? '', 'base64');
    this.exchange.proof = attributes.get('p') ?? '';
    const authMessage = `${this.clientFirstBare},${this.serverFirst},${withoutProof}`;
    const clientSignature = hmac(this.algorithm, this.storedKey, authMessage);
    if (proof.length !== clientSignature.length) return { ok: false, reason: 'bad proof length' };
    const clientKey = Buffer.alloc(proof.length);
    for (let i = 0; i < proof.length; i++) clientKey[i] = proof[i] ^ clientSignature[i];
    const ok = this.knownUser && crypto.timingSafeEqual(hash(this.algorithm, clientKey), this.storedKey);
    if (!ok) return { ok: false, reason: 'bad proof' };
    const signature = hmac(this.algorithm, this.serverKey, authMessage);
    this.exchange.signature = signature.toString('base64');
    let reply;
    switch (this.options.finalMode ?? 'normal') {
      case 'wrong-signature':
        signature[0] ^= 0xff;
        reply = `v=${signature.toString('base64')}`;
        break;
      case 'error':
        reply = 'e=other-error';
        break;
      case 'missing-v':
        reply = 'x=1';
        break;
      default:
        reply = `v=${signature.toString('base64')}`;
    }
    this.exchange.reply = reply;
    return { ok: true, message: reply, user: this.user };
  }
}
