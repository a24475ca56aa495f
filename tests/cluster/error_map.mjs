// The error map (version 2) this cluster hands out on GET_ERROR_MAP.
const ENTRIES = [
  [0x00, 'SUCCESS', 'Success', ['success']],
  [0x01, 'KEY_ENOENT', 'Not Found', ['item-only']],
  [0x02, 'KEY_EEXISTS', 'key already exists, or CAS mismatch', ['item-only']],
  [0x03, 'E2BIG', 'Value is too big', ['item-only', 'invalid-input']],
  [0x04, 'EINVAL', 'Invalid packet', ['internal', 'invalid-input']],
  [0x05, 'NOT_STORED', 'Not Stored', ['item-only']],
  [0x06, 'DELTA_BADVAL', 'Existing document not a number', ['item-only', 'invalid-input']],
  [0x07, 'NOT_MY_VBUCKET', 'Server does not know about this vBucket', ['fetch-config', 'invalid-input']],
  [0x08, 'NO_BUCKET', 'Not connected to a bucket', ['special-handling']],
  [0x09, 'LOCKED', 'Requested resource is locked', ['item-locked', 'item-only', 'retry-later']],
  [0x0d, 'CONFIG_ONLY', 'Bucket is in config-only mode', ['fetch-config', 'no-retry']],
  [0x1f, 'AUTH_STALE', 'Authentication context is stale', ['conn-state-invalidated', 'auth']],
  [0x20, 'AUTH_ERROR', 'Authentication failed', ['conn-state-invalidated', 'auth']],
  [0x21, 'AUTH_CONTINUE', 'Authentication continue', ['special-handling']],
  [0x22, 'ERANGE', 'Range error', ['invalid-input']],
  [0x24, 'EACCESS', 'No access', ['support', 'no-retry']],
  [0x25, 'NOT_INITIALIZED', 'Node not initialized', ['temp', 'retry-later']],
  [0x30, 'RATE_LIMITED_NETWORK_INGRESS', 'Rate limited: network ingress', ['rate-limit']],
  [0x32, 'RATE_LIMITED_MAX_CONNECTIONS', 'Rate limited: max connections', ['rate-limit']],
  [0x33, 'RATE_LIMITED_MAX_COMMANDS', 'Rate limited: max commands', ['rate-limit']],
  [0x34, 'SCOPE_SIZE_LIMIT_EXCEEDED', 'Scope size limit exceeded', ['system-constraint']],
  // Statuses a client does not know: it learns what to do from their attributes alone.
  [0x7e, 'UNKNOWN_TO_CLIENT', 'A status only the error map explains', ['internal']],
  [0x7f, 'RETRY_NOW', 'Try again at once', ['temp', 'retry-now']],
  [0x80, 'UNKNOWN_FRAME_INFO', 'Unknown frame info', ['support', 'invalid-input']],
  [0x81, 'UNKNOWN_COMMAND', 'Unknown command', ['support']],
  [0x82, 'ENOMEM', 'Out of memory', ['temp', 'retry-later']],
  [0x83, 'NOT_SUPPORTED', 'Not supported', ['support']],
  [0x84, 'EINTERNAL', 'Internal error', ['internal']],
  [0x85, 'EBUSY', 'System is busy', ['temp', 'retry-later']],
  [0x86, 'ETMPFAIL', 'Temporary failure', ['temp', 'retry-later']],
  [0x88, 'UNKNOWN_COLLECTION', 'Unknown collection', ['fetch-config', 'item-only']],
  [0x8c, 'UNKNOWN_SCOPE', 'Unknown scope', ['fetch-config', 'item-only']],
  [0xa0, 'DURABILITY_INVALID_LEVEL', 'Invalid durability level', ['invalid-input', 'item-only']],
  [0xa1, 'DURABILITY_IMPOSSIBLE', 'Durability impossible', ['item-only']],
  [0xa2, 'SYNC_WRITE_IN_PROGRESS', 'Sync write in progress', ['item-only', 'retry-later']],
  [0xa3, 'SYNC_WRITE_AMBIGUOUS', 'Sync write ambiguous', ['item-only']],
  [0xc0, 'SUBDOC_PATH_ENOENT', 'Subdoc: path not found', ['subdoc', 'item-only']],
];

export function buildErrorMap(revision = 1) {
  const errors = {};
  for (const [code, name, desc, attrs] of ENTRIES) {
    errors[code.toString(16)] = { name, desc, attrs };
  }
  return { version: 2, revision, errors };
}
