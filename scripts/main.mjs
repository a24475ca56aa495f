// The main job: load the module and report what it is.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulePath = process.env.TWPP_MODULE ?? path.join(root, 'build', 'tarnwick_impl.node');
const binding = createRequire(import.meta.url)(modulePath);

const metadata = JSON.parse(binding.twppMetadata);
console.log(`tarnwick_impl ${binding.twppVersion} (core ${metadata.semver})`);
for (const key of ['platform', 'cpu', 'cxx', 'openssl_runtime', 'build_timestamp', 'revision']) {
  console.log(`  ${key}: ${metadata[key]}`);
}
