// What the SDK scripts need of a repository's resident owner: its published
// endpoint, and asking it to end once a script is done.
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';

export const ownerEndpoint = (repo) =>
  JSON.parse(readFileSync(join(repo, '.kavel', 'cache', 'mcp-owner.json'), 'utf8'));

export function shutdownOwner(repo) {
  let owner;
  try {
    owner = ownerEndpoint(repo);
  } catch {
    return Promise.resolve();
  }
  const [host, port] = owner.addr.split(':');
  const gone = async () => {
    for (let i = 0; i < 250; i++) {
      try {
        process.kill(owner.pid, 0);
      } catch {
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  return new Promise((resolve) => {
    const socket = connect({ host, port: Number(port) }, () => {
      socket.end(JSON.stringify({ token: owner.token, line: '{"jsonrpc":"2.0","id":0,"method":"owner/shutdown"}' }) + '\n');
    });
    socket.on('data', () => {});
    socket.on('close', () => gone().then(resolve));
    socket.on('error', () => gone().then(resolve));
  });
}
