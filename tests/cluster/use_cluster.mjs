// The suite fixture of the cluster's own tests: an in-process cluster started
// before the suite (the file, or the describe block it is called in), reset
// before each of its tests unless told not to, and stopped after it.
import { after, before, beforeEach } from 'node:test';
import { startCluster } from './cluster.mjs';
import { control } from './kv_test_client.mjs';

// options: those of startCluster. Answers { cluster, d, control(operation, args) }: `d` is the
// description, one object filled in place once the cluster has started, so that a suite may
// take it at once (`const { d } = useCluster(...)`) and read it in its tests. `onStart(handle)`
// runs once the cluster has started: a suite's own before hooks at the top of a file may run
// before the fixture's has finished, so what needs the cluster goes there.
export function useCluster(options = {}, { reset = true, onStart } = {}) {
  const handle = {
    cluster: null,
    d: {},
    control: (operation, args) => control(handle.d, operation, args),
  };
  before(async () => {
    handle.cluster = await startCluster(options);
    Object.assign(handle.d, handle.cluster.description());
    if (onStart) await onStart(handle);
  });
  after(() => handle.cluster?.stop());
  if (reset) beforeEach(() => handle.control('reset'));
  return handle;
}
