// The module as the JavaScript benches use it: TWPP_MODULE or the build's module, one connection,
// and promise forms of query (resolving to the QueryResult), nextRow (to the row, undefined at the
// end) and shutdown. A failure rejects with the module's error object.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export function connectModule(connectionString, credentials, security = null) {
  const binding = createRequire(import.meta.url)(
    process.env.TWPP_MODULE ?? path.join(root, 'build', 'tarnwick_impl.node'),
  );
  const connection = new binding.Connection();
  const refused = connection.connect(connectionString, credentials, security, null);
  if (refused) throw refused;
  const query = (statement) =>
    new Promise((resolve, reject) => {
      const answer = connection.query({ statement }, (e) => (e ? reject(e) : resolve(answer.cppQueryResult)));
    });
  const nextRow = (result) => new Promise((resolve, reject) => result.nextRow((r, e) => (e ? reject(e) : resolve(r))));
  const shutdown = () => new Promise((resolve) => connection.shutdown(resolve));
  return { query, nextRow, shutdown };
}
