// The exported constant tables: their keys in order and their numbers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './helpers/module.mjs';

const binding = loadModule();

test('constant tables hold their names and numbers in order', () => {
  const retryReasons = [
    'do_not_retry',
    'unknown',
    'socket_not_available',
    'service_not_available',
    'node_not_available',
    'key_value_not_my_vbucket',
    'key_value_collection_outdated',
    'key_value_error_map_retry_indicated',
    'key_value_locked',
    'key_value_temporary_failure',
    'key_value_sync_write_in_progress',
    'key_value_sync_write_re_commit_in_progress',
    'service_response_code_indicated',
    'socket_closed_while_in_flight',
    'circuit_breaker_open',
    'query_prepared_statement_failure',
    'query_index_not_found',
    'analytics_temporary_failure',
    'search_too_many_requests',
    'views_temporary_failure',
    'views_no_active_partition',
  ];
  const tables = [
    ['retry_reason', Object.fromEntries(retryReasons.map((name, i) => [name, i]))],
    ['quellar_query_scan_consistency', { not_bounded: 0, request_plus: 1 }],
    ['quellar_errc', { generic: 1, invalid_credential: 2, timeout: 3, query_error: 4 }],
    ['quellar_client_errc', { canceled: 1, invalid_argument: 2, cluster_closed: 3 }],
  ];
  for (const [key, expected] of tables) {
    const table = binding[key];
    assert.equal(Object.getPrototypeOf(table), Object.prototype, key);
    assert.deepEqual(Object.entries(table), Object.entries(expected), key);
  }
});
