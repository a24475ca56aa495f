// Test certificates made at start-up with the openssl command: a CA, one
// certificate for every node (loopback SANs) and a client certificate.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

function newKeyAndRequest(dir, name, subject) {
  openssl(['req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', subject], dir);
}

function sign(dir, name, extensions) {
  fs.writeFileSync(path.join(dir, `${name}.ext`), extensions);
  openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-days', '2', '-sha256', '-out', `${name}.pem`, '-extfile', `${name}.ext`], dir);
}

// extraAddresses: further IP addresses the node certificate names.
export function generateCertificates(dir, { clientUser, extraAddresses = [] }) {
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-sha256', '-subj', '/CN=Tarnwick Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  newKeyAndRequest(dir, 'node', '/CN=localhost');
  sign(dir, 'node', [
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    `subjectAltName=${['IP:127.0.0.1', 'IP:::1', ...extraAddresses.map((a) => `IP:${a}`), 'DNS:localhost'].join(',')}`,
    '',
  ].join('\n'));
  newKeyAndRequest(dir, 'client', `/CN=${clientUser}`);
  sign(dir, 'client', [
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=clientAuth',
    '',
  ].join('\n'));
  const file = (name) => path.join(dir, name);
  return {
    caFile: file('ca.pem'),
    certFile: file('node.pem'),
    keyFile: file('node.key'),
    clientCertFile: file('client.pem'),
    clientKeyFile: file('client.key'),
    ca: fs.readFileSync(file('ca.pem')),
    cert: fs.readFileSync(file('node.pem')),
    key: fs.readFileSync(file('node.key')),
  };
}
