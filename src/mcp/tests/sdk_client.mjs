// Drives kavel's tool table, served over standard input/output, with the
// official MCP TypeScript SDK client: initialize, tools/list (checked
// against the golden answer, every input schema compiled by a strict JSON
// Schema validator and tried on good and bad arguments), then malformed
// calls answered with their typed errors.
//   node sdk_client.mjs <kavel_mcp_table_server> <golden tools_list.json>
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import Ajv from 'ajv';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const [serverPath, goldenPath] = process.argv.slice(2);
if (!serverPath || !goldenPath) {
  console.error('usage: node sdk_client.mjs <table server> <golden tools_list.json>');
  process.exit(2);
}

// Arguments each schema must accept (`root` included, as every tool takes it)
// and, for some, arguments it must refuse.
const accepted = {
  kavel_status: {},
  kavel_new: {
    title: 'Fix it', plan: 'new:"Sprint"', concrete_change: 'a', main_surface: 'b', proof_of_done: 'c',
    out_of_scope: 'd', decisions: [], depends_on: ['ISS-1'], execution: 'mechanical', labels: ['mid'],
  },
  kavel_hero_signal: { operation_id: 'op-1', kind: 'working', source: 'agent', ttl_secs: 3600 },
  kavel_plan: { op: 'add', ref: 'ISS-1', after: 'ISS-2' },
  kavel_decompose: {
    parent: 'ISS-1',
    children: [{ title: 't', concrete_change: 'a', main_surface: 'b', proof_of_done: 'c', out_of_scope: 'd',
                 decisions: [], depends_on: [], acceptance: 'review_needed' }],
  },
  kavel_resolve: {
    id: 'ISS-1', what_changed: 'a', why: 'b', verification: 'c', handoff: 'd',
    review: { reviewer: 'ana', verdict: 'approve', findings_fixed: 0 },
  },
  kavel_verification: { op: 'configure', id: 'ISS-1', requirements: [{ name: 'lint', class: 'required' }] },
  kavel_admin: { op: 'resolve-store', side: 'newest' },
  kavel_hotfix: { title: 't', what_changed: 'a', why: 'b', verification: 'c', handoff: 'd', files: ['x.cpp'] },
};
const refused = {
  kavel_status: { extra: 1 },
  kavel_new: { title: 'no contract' },
  kavel_hero_signal: { operation_id: 'op-1', kind: 'Working', source: 'agent' },
  kavel_decompose: { parent: 'ISS-1', children: [] },
  kavel_resolve: {
    id: 'ISS-1', what_changed: 'a', why: 'b', verification: 'c', handoff: 'd',
    review: { reviewer: 'a;b', verdict: 'ok', findings_fixed: 0 },
  },
  kavel_comment: { op: 'remove', id: 'ISS-1', index: -1 },
  kavel_hotfix: { title: 't', what_changed: 'a', why: 'b', verification: 'c', handoff: 'd', files: [] },
};

async function expectError(client, name, args, code, message, data = undefined) {
  let failure;
  try {
    await client.callTool({ name, arguments: args });
  } catch (error) {
    failure = error;
  }
  assert.ok(failure instanceof McpError, `${name}: the call throws an McpError`);
  assert.equal(failure.code, code, `${name}: error code`);
  assert.equal(failure.message, `MCP error ${code}: ${message}`, `${name}: error message`);
  assert.deepEqual(failure.data, data, `${name}: error data`);
}

const dir = mkdtempSync(join(tmpdir(), 'kavel-mcp-sdk-'));
let client;
try {
  execFileSync('git', ['init', '-q', dir]);
  mkdirSync(join(dir, '.kavel'));
  writeFileSync(join(dir, '.kavel', 'store.meta'), 'marker\n');

  client = new Client({ name: 'kavel-table-conformance', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: serverPath, args: ['--root', dir], stderr: 'inherit' }));
  assert.equal(client.getServerVersion().name, 'kavel');
  assert.ok(client.getServerCapabilities().tools, 'tools capability');

  const { tools } = await client.listTools();
  const golden = JSON.parse(readFileSync(goldenPath, 'utf8')).tools;
  assert.equal(tools.length, 31, 'tools/list holds 31 tools');
  assert.deepEqual(tools.map((t) => t.name), golden.map((t) => t.name), 'tool order');

  const ajv = new Ajv({ strict: true, strictTypes: true, allErrors: true });
  for (const [i, tool] of tools.entries()) {
    assert.deepEqual(tool.inputSchema, golden[i].inputSchema, `${tool.name}: schema as published`);
    assert.equal(tool.description, golden[i].description, `${tool.name}: description`);
    assert.equal(typeof tool.annotations.readOnlyHint, 'boolean', `${tool.name}: readOnlyHint`);
    assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: a valid JSON Schema: ${ajv.errorsText()}`);
    const validate = ajv.compile(tool.inputSchema);
    if (tool.name in accepted) {
      assert.ok(validate({ root: dir, ...accepted[tool.name] }),
                `${tool.name}: accepts its sample: ${ajv.errorsText(validate.errors)}`);
    }
    if (tool.name in refused) assert.ok(!validate(refused[tool.name]), `${tool.name}: refuses its bad sample`);
    assert.ok(!validate({ ...(accepted[tool.name] ?? {}), root_path: dir }), `${tool.name}: refuses unknown keys`);
  }
  assert.equal(tools.find((t) => t.name === 'kavel_admin').annotations.readOnlyHint, false, 'admin may write');
  assert.equal(tools.find((t) => t.name === 'kavel_show').annotations.readOnlyHint, true, 'show only reads');

  await expectError(client, 'kavel_plan', {}, -32602, 'kavel_plan requires an `op` field');
  await expectError(client, 'kavel_project', { op: 'Discover' }, -32602,
                    "project: unknown op 'Discover'; expected one of discover/list/link/relink/unlink");
  await expectError(client, 'kavel_verification', { op: 'Configure', id: 'X' }, -32602,
                    "verification: unknown op 'Configure'; expected one of configure/record/waive");
  await expectError(client, 'kavel_show', { id: 'ISS-1', root: null }, -32602,
                    'root must be a non-empty repository path');
  await expectError(client, 'kavel_done', {}, -32602, "missing required field 'id' (received keys: none)");
  await expectError(client, 'no_such_tool', {}, -32602, 'Unknown tool: no_such_tool',
                    { kind: 'invalid_input', tool: 'no_such_tool' });

  await client.ping();
  console.log('kavel tool table: ok');
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await client?.close();
  rmSync(dir, { recursive: true, force: true });
}
