// Drives `lorvex mcp` and `lorvex serve` with the official MCP TypeScript SDK
// client: the 33 tools listed with schemas the client accepts, one successful
// call and one refused call per tool family, and an edited source answered
// from the refreshed index.
//   node sdk_tools.mjs <path of the lorvex binary>
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const lorvex = process.argv[2];
if (!lorvex) {
  console.error('usage: node sdk_tools.mjs <lorvex>');
  process.exit(2);
}

const dir = mkdtempSync(join(tmpdir(), 'lorvex-sdk-'));
const root = join(dir, 'project');
const config = join(dir, 'config');
mkdirSync(join(root, 'src'), { recursive: true });
mkdirSync(config);
const env = {
  ...process.env,
  XDG_CONFIG_HOME: config,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Test',
  GIT_AUTHOR_EMAIL: 'test@example.invalid',
  GIT_COMMITTER_NAME: 'Test',
  GIT_COMMITTER_EMAIL: 'test@example.invalid',
};
delete env.LORVEX_CLI;

function run(command, args, extra = {}) {
  const done = spawnSync(command, args, { cwd: root, env: { ...env, ...extra }, encoding: 'utf8' });
  assert.equal(done.status, 0, `${command} ${args.join(' ')}: ${done.stderr}`);
}

writeFileSync(join(root, 'Cargo.toml'), '[package]\nname = "counter"\nversion = "0.1.0"\n');
writeFileSync(join(root, 'src/lib.rs'), '/// Adds one.\npub fn bump(n: u32) -> u32 { n + 1 }\n');
run('git', ['init', '-q', '-b', 'main']);
run('git', ['add', '-A']);
run('git', ['commit', '-qm', 'counter']);
run(lorvex, ['generate', '--purpose', 'A tiny counter'], { LORVEX_CLI: '1' });

async function refused(client, name, args, pattern, label) {
  let error;
  try {
    await client.callTool({ name, arguments: args });
  } catch (e) {
    error = e;
  }
  assert.ok(error instanceof McpError, `${label}: ${name} is refused with an McpError`);
  assert.equal(error.code, -32602, `${label}: ${name} error code`);
  assert.match(error.message, pattern, `${label}: ${name} error message`);
}

async function text(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name} succeeded`);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function exercise(label, transport, withRoot) {
  const client = new Client({ name: 'lorvex-conformance', version: '1.0.0' });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'lorvex', `${label}: server name`);
  assert.match(client.getServerVersion().version, /^0\.6\.0\+[0-9a-f]{40}$|^0\.6\.0\+$/, `${label}: version`);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 33, `${label}: 33 tools`);
  assert.equal(tools[0].name, 'lorvex_brief');
  assert.equal(tools[32].name, 'lorvex_override_cat');
  for (const tool of tools) assert.equal(tool.inputSchema.type, 'object', `${label}: ${tool.name} schema`);

  const a = (args) => (withRoot ? { ...args, root } : args);
  // Maintenance.
  assert.match(await text(client, 'lorvex_brief', {}), /^# lorvex navigation protocol/);
  await refused(client, 'lorvex_generate', a({ output: join(dir, 'MAP.md') }), /lies outside the project root/, label);
  // Orientation and search.
  assert.match(await text(client, 'lorvex_find', a({ query: 'bump' })), /bump/);
  await refused(client, 'lorvex_context', a({ task: '   ' }), /field 'task' must not be empty/, label);
  // Reading.
  assert.match(await text(client, 'lorvex_cat', a({ file: 'src/lib.rs' })), /Exports: bump/);
  await refused(client, 'lorvex_cat', a({ symbol: 'bump' }), /provide either 'file' or 'region'/, label);
  // Graph.
  assert.ok((await text(client, 'lorvex_tree', a({ depth: 2 }))).includes('lib.rs'));
  await refused(client, 'lorvex_path', a({ from: 'src/lib.rs' }), /missing required field 'to'/, label);
  // Architecture.
  assert.match(await text(client, 'lorvex_chapters', a({})), /lorvex-chapters\/1/);
  await refused(client, 'lorvex_architecture_print', a({ profile: 'loud' }), /unsupported architecture profile 'loud'/, label);

  // The edited source is answered from the refreshed index.
  const added = `fn ${label}_helper() {}\n`;
  writeFileSync(join(root, 'src/lib.rs'), '/// Adds one.\npub fn bump(n: u32) -> u32 { n + 1 }\n' + added);
  assert.match(await text(client, 'lorvex_where', a({ symbol: `${label}_helper` })), /src\/lib\.rs/);

  await client.close();
  console.log(`${label}: ok`);
}

async function startHub() {
  const child = spawn(lorvex, ['serve', '--port', '0', '--root', root], { cwd: root, env, stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the hub did not report its address')), 10000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /http:\/\/127\.0\.0\.1:(\d+)\/mcp/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`the hub exited with ${code}`)));
  });
  return { child, port, token: readFileSync(join(config, 'lorvex', 'serve-token'), 'utf8').trim() };
}

let hub;
try {
  await exercise('stdio', new StdioClientTransport({ command: lorvex, args: ['mcp', '--root', root], env, stderr: 'ignore' }), false);
  hub = await startHub();
  const url = new URL(`http://127.0.0.1:${hub.port}/mcp`);
  const anonymous = await fetch(url, { method: 'POST', body: '{}' });
  assert.equal(anonymous.status, 401, 'http: a request without the token is refused');
  await exercise('http', new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${hub.token}` } },
  }), true);
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  hub?.child.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
