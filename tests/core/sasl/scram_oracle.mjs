// Independent SCRAM client computation (RFC 5802) over node:crypto, used by the SASL tests to
// cross-check the C++ client. Argument: hex of a JSON array of
//   { hash: "sha1"|"sha256"|"sha512", user, password, clientNonce, serverFirst, iterations }
// ("iterations" is the count the server-first "i" attribute stands for). Prints a JSON array of
//   { clientFirst, clientFinal, serverFinal }.
import crypto from 'node:crypto';

const cases = JSON.parse(Buffer.from(process.argv[2], 'hex').toString('utf8'));
const DIGEST_LENGTH = { sha1: 20, sha256: 32, sha512: 64 };

const hmac = (hash, key, data) => crypto.createHmac(hash, key).update(data).digest();

const results = cases.map(({ hash, user, password, clientNonce, serverFirst, iterations }) => {
  const escaped = user.replaceAll('=', '=3D').replaceAll(',', '=2C');
  const clientFirstBare = `n=${escaped},r=${clientNonce}`;
  const attributes = Object.fromEntries(serverFirst.split(',').map((a) => [a[0], a.slice(2)]));
  const salt = Buffer.from(attributes.s, 'base64');
  const salted = crypto.pbkdf2Sync(Buffer.from(password, 'utf8'), salt, iterations, DIGEST_LENGTH[hash], hash);
  const withoutProof = `c=${Buffer.from('n,,').toString('base64')},r=${attributes.r}`;
  const authMessage = `${clientFirstBare},${serverFirst},${withoutProof}`;
  const clientKey = hmac(hash, salted, 'Client Key');
  const storedKey = crypto.createHash(hash).update(clientKey).digest();
  const signature = hmac(hash, storedKey, authMessage);
  const proof = Buffer.from(clientKey.map((b, i) => b ^ signature[i]));
  const serverSignature = hmac(hash, hmac(hash, salted, 'Server Key'), authMessage);
  return {
    clientFirst: `n,,${clientFirstBare}`,
    clientFinal: `${withoutProof},p=${proof.toString('base64')}`,
    serverFinal: `v=${serverSignature.toString('base64')}`,
  };
});
process.stdout.write(JSON.stringify(results));
