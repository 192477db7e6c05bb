// `kavel mcp` driven by the official MCP TypeScript SDK client in a
// temporary repository: the first front starts the resident owner, a second
// front reuses it, both clients' calls are served by that one owner, and
// after the owner is killed the next call elects a new one. The repository
// has no remote, so a filing is committed to the store ref and says that
// there is nowhere to publish it.
//   node sdk_owner.mjs <kavel>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { ownerEndpoint, shutdownOwner } from './owner_control.mjs';

const [kavel] = process.argv.slice(2);
if (!kavel) {
  console.error('usage: node sdk_owner.mjs <kavel>');
  process.exit(2);
}

const base = mkdtempSync(join(tmpdir(), 'kavel-sdk-owner-'));
const repo = join(base, 'repo');
const env = {
  ...process.env,
  KAVEL_DATA_DIR: join(base, 'data'),
  XDG_CONFIG_HOME: join(base, 'config'),
  XDG_DATA_HOME: join(base, 'share'),
  KAVEL_OWNER_IDLE_TIMEOUT_MS: '60000',
  GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com',
  GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com',
};
const endpoint = () => ownerEndpoint(repo);
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A call for an issue the fresh store lacks: the owner's handler looked
// into the store and says so, which proves the call reached it.
async function callThroughOwner(client) {
  let failure;
  try {
    await client.callTool({ name: 'kavel_show', arguments: { id: 'A-01' } });
  } catch (error) {
    failure = error;
  }
  assert.ok(failure instanceof McpError, 'the call throws an McpError');
  assert.equal(failure.code, -32602, failure.message);
  assert.equal(failure.message, "MCP error -32602: issue 'A-01' not found");
}

async function front(name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: kavel, args: ['--path', repo, 'mcp'], env, stderr: 'inherit' }));
  return client;
}

const clients = [];
try {
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  execFileSync(kavel, ['--path', repo, 'init'], { env, stdio: 'ignore' });

  const first = await front('first');
  clients.push(first);
  assert.equal(first.getServerVersion().name, 'kavel');
  assert.match(first.getServerVersion().version, /^0\.8\.0\+[0-9a-f]{40}$/);
  await callThroughOwner(first);
  const owner = endpoint();
  assert.ok(alive(owner.pid), 'the owner runs');

  const second = await front('second');
  clients.push(second);
  const { tools } = await second.listTools();
  assert.equal(tools.length, 31);
  await Promise.all([callThroughOwner(first), callThroughOwner(second), callThroughOwner(first), callThroughOwner(second)]);
  assert.equal(endpoint().generation, owner.generation, 'both fronts use the one owner');

  process.kill(owner.pid, 'SIGKILL');
  for (let i = 0; i < 100 && alive(owner.pid); i++) await sleep(20);
  await callThroughOwner(second);
  const fresh = endpoint();
  assert.notEqual(fresh.generation, owner.generation, 'a new owner was elected');
  assert.ok(alive(fresh.pid), 'the new owner runs');
  await callThroughOwner(first);
  assert.equal(endpoint().generation, fresh.generation);

  const filed = await first.callTool({ name: 'kavel_new', arguments: {
    title: 'Widget crash', plan: 'new:"Sprint"', concrete_change: 'guard the widget', main_surface: 'src/widget.cpp',
    proof_of_done: 'the widget test passes', out_of_scope: 'the gadget', decisions: [], depends_on: ['none'],
  } });
  assert.ok(!filed.isError, JSON.stringify(filed));
  const answer = filed.structuredContent;
  assert.deepEqual(answer.publish, { state: 'no_remote', store_ref: 'refs/kavel/store' });
  const stored = execFileSync('git', ['-C', repo, 'ls-tree', '-r', '--name-only', 'refs/kavel/store'], { encoding: 'utf8' });
  assert.ok(stored.includes(answer.id), `the store ref holds ${answer.id}:\n${stored}`);

  await first.ping();
  console.log('kavel mcp with a resident owner: ok');
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  for (const client of clients) await client.close();
  await shutdownOwner(repo);
  rmSync(base, { recursive: true, force: true });
}
