// Where the tests find the built module: TWPP_MODULE, else the default build folder.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const modulePath = process.env.TWPP_MODULE ?? path.join(repoRoot, 'build', 'tarnwick_impl.node');

export function loadModule() {
  return createRequire(import.meta.url)(modulePath);
}
