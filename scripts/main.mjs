// The main job: prints the module's version line, runs a Quellar query and prints its rows and
// metadata. Against the cluster named by TWPP_CONNECTION_STRING (or the first argument), with
// TWPP_USERNAME and TWPP_PASSWORD; without one, against the local test cluster, started here and
// stopped at the end.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulePath = process.env.TWPP_MODULE ?? path.join(root, 'build', 'tarnwick_impl.node');
const binding = createRequire(import.meta.url)(modulePath);

const metadata = JSON.parse(binding.twppMetadata);
console.log(`tarnwick_impl ${binding.twppVersion} (core ${metadata.semver})`);

const given = process.argv[2] ?? process.env.TWPP_CONNECTION_STRING;
const statement = process.argv[3] ?? process.env.TWPP_STATEMENT ?? 'SELECT 42';

let testCluster = null;
let connectionString = given;
let credentials = { username: process.env.TWPP_USERNAME ?? 'Quartermaster', password: process.env.TWPP_PASSWORD ?? 'password' };
// Progress goes to standard error, so that standard output holds the version line, the rows and the
// metadata alone.
if (!given) {
  console.error('tarnwick-impl: starting the local test cluster');
  const { startTestCluster } = await import(path.join(root, 'tests', 'js', 'helpers', 'cluster.mjs'));
  testCluster = await startTestCluster(['--nodes', '1']);
  connectionString = testCluster.description.connectionString;
  credentials = { username: testCluster.description.username, password: testCluster.description.password };
  console.error(`tarnwick-impl: started the local test cluster: ${connectionString}`);
}

const connection = new binding.Connection();
console.error(`tarnwick-impl: connecting and running ${JSON.stringify(statement)}`);
try {
  const refused = connection.connect(connectionString, credentials, null, null);
  if (refused) throw refused;
  const result = await new Promise((resolve, reject) => {
    const started = connection.query({ statement }, (error) => (error ? reject(error) : resolve(started.cppQueryResult)));
    if (started.cppQueryErr) reject(started.cppQueryErr);
  });
  console.log(`rows of ${JSON.stringify(statement)}:`);
  for (;;) {
    const row = await new Promise((resolve, reject) => result.nextRow((r, e) => (e ? reject(e) : resolve(r))));
    if (row === undefined) break;
    // The server may lay a row out with white space and line breaks of its own.
    console.log(`  ${JSON.stringify(JSON.parse(row))}`);
  }
  console.log(`metadata: ${JSON.stringify(result.metadata())}`);
} catch (error) {
  console.error(`query failed: ${error.message_and_ctx ?? error.message}`);
  process.exitCode = 1;
} finally {
  await new Promise((resolve) => connection.shutdown(resolve));
  await testCluster?.stop();
}
