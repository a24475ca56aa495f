// Runs one Quellar query and prints its rows and metadata:
//   node examples/query.mjs <connection string> <user> <password> [statement]
import { createRequire } from 'node:module';

const { Connection } = createRequire(import.meta.url)('..');

const [connectionString, username, password, statement = 'SELECT 42'] = process.argv.slice(2);
if (!connectionString || username === undefined || password === undefined) {
  console.error(`usage: node examples/query.mjs <connection string> <user> <password> [statement]
  for example: node examples/query.mjs tarnwick://127.0.0.1 Quartermaster password "SELECT 42"`);
  process.exit(2);
}

// The binding's asynchronous calls take a callback; these wrap the ones used here as promises.
function query(connection, options) {
  return new Promise((resolve, reject) => {
    const started = connection.query(options, (error) => (error ? reject(error) : resolve(started.cppQueryResult)));
  });
}

function nextRow(result) {
  return new Promise((resolve, reject) => result.nextRow((row, error) => (error ? reject(error) : resolve(row))));
}

const connection = new Connection();
const refused = connection.connect(connectionString, { username, password }, null, null);
if (refused) throw refused;
try {
  const result = await query(connection, { statement, timeout: 10000 });
  // nextRow answers each row's JSON text, then undefined once the rows are exhausted.
  for (let row = await nextRow(result); row !== undefined; row = await nextRow(result)) {
    console.log(JSON.parse(row));
  }
  console.log(result.metadata());
} catch (error) {
  console.error(error.message_and_ctx ?? error.message);
  process.exitCode = 1;
} finally {
  await new Promise((resolve) => connection.shutdown(resolve));
}
