// A whole agent session through `kavel mcp`, driven by the official MCP
// TypeScript SDK client in a temporary repository with a bare "origin":
// file, read, list with filters, edit, comment, plan, decide, pick a person,
// start, land from the worktree behind a recorded check, land a shared-tree
// issue, the maintenance reads; then two clients filing at the same moment,
// every filing kept.
//   node sdk_flow.mjs <kavel>
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { shutdownOwner } from './owner_control.mjs';

const [kavel] = process.argv.slice(2);
if (!kavel) {
  console.error('usage: node sdk_flow.mjs <kavel>');
  process.exit(2);
}

const base = mkdtempSync(join(tmpdir(), 'kavel-sdk-flow-'));
const repo = join(base, 'repo');
const remote = join(base, 'remote.git');
const env = {
  ...process.env,
  KAVEL_DATA_DIR: join(base, 'data'),
  XDG_CONFIG_HOME: join(base, 'config'),
  XDG_DATA_HOME: join(base, 'share'),
  XDG_CACHE_HOME: join(base, 'cache'),
  KAVEL_OWNER_IDLE_TIMEOUT_MS: '60000',
  GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com',
  GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com',
};
const git = (...args) => execFileSync('git', ['-C', repo, ...args], { env, encoding: 'utf8' });
const run = (...args) => execFileSync(kavel, ['--path', repo, ...args], { env, encoding: 'utf8' });

async function front(name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: kavel, args: ['--path', repo, 'mcp'], env, stderr: 'ignore' }));
  return client;
}

// The tool's structured result; its text content holds the same object.
async function tool(client, name, args) {
  const answer = await client.callTool({ name, arguments: args });
  assert.equal(answer.isError, false, `${name}: ${JSON.stringify(answer)}`);
  assert.deepEqual(JSON.parse(answer.content[0].text), answer.structuredContent, `${name}: text and structure agree`);
  return answer.structuredContent;
}

async function refusal(client, name, args) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (error) {
    assert.ok(error instanceof McpError, `${name}: ${error}`);
    return { code: error.code, message: error.message.replace(/^MCP error -?\d+: /, ''), data: error.data };
  }
  assert.fail(`${name} ${JSON.stringify(args)} was not refused`);
}

const scope = (title, extra = {}) => ({
  title, plan: 'Sprint', concrete_change: `build ${title}`, main_surface: 'src/widget.cpp',
  proof_of_done: 'the widget test passes', out_of_scope: 'the gadget', decisions: [], depends_on: ['none'], ...extra,
});

async function flow() {
  const agent = await front('agent');
  try {
    // Filing: the first issue makes its plan; a bad call is refused whole.
    const first = await tool(agent, 'kavel_new',
      scope('Widget crash', { plan: 'new:"Sprint"', category: 'fix', labels: ['fix', 'ux', 'nonsense'] }));
    assert.equal(first.id, 'FIX-01');
    assert.equal(first.mutation.status, 'created');
    assert.deepEqual(first.stripped_labels, ['nonsense']);
    assert.equal(first.publish.store_ref, 'refs/kavel/store', 'the filing is committed to the store ref');
    const second = await tool(agent, 'kavel_new', scope('Widget docs', { labels: ['docs'] }));
    assert.equal(second.id, 'ISS-01');
    const refused = await refusal(agent, 'kavel_new', scope('x'.repeat(301), { depends_on: ['ISS-99'] }));
    assert.equal(refused.code, -32602);
    assert.equal(refused.data.kind, 'validation_failed');
    assert.deepEqual(refused.data.violations.map((v) => v.field), ['title', 'depends_on']);
    const replay = await tool(agent, 'kavel_new',
      scope('Widget crash', { plan: 'new:"Sprint"', category: 'fix', labels: ['fix'] }));
    assert.deepEqual({ id: replay.id, status: replay.mutation.status }, { id: 'FIX-01', status: 'already_created' });

    // Reading and listing.
    const shown = await tool(agent, 'kavel_show', { id: 'FIX-01' });
    assert.equal(shown.issue.title, 'Widget crash');
    assert.equal(shown.scope_complete, true);
    assert.equal(shown.issue.export_metadata.document, 'issues-active.md');
    assert.deepEqual((await tool(agent, 'kavel_list', { label: 'ux' })).issues.map((i) => i.id), ['FIX-01']);
    assert.deepEqual((await tool(agent, 'kavel_list', { prefix: 'iss', status: 'backlog' })).issues.map((i) => i.id),
                     ['ISS-01']);
    const compact = await tool(agent, 'kavel_list', { compact: true, text: 'widget' });
    assert.equal(compact.total, 2);
    assert.ok(compact.issues.every((row) => row.plan === 'Sprint' && row.status === 'BACKLOG'));
    assert.equal((await refusal(agent, 'kavel_list', { status: 'declined' })).message,
                 "Invalid status 'declined': expected active, backlog, or done");

    // Editing and commenting.
    assert.deepEqual((await tool(agent, 'kavel_edit', { id: 'ISS-01', title: 'Widget user docs' })).tier_invalidated,
                     false);
    assert.equal((await tool(agent, 'kavel_show', { id: 'ISS-01' })).issue.title, 'Widget user docs');
    const comment = await tool(agent, 'kavel_comment', { op: 'add', id: 'FIX-01', text: 'seen on release builds' });
    assert.equal(comment.text, 'seen on release builds');
    assert.deepEqual((await tool(agent, 'kavel_comment', { op: 'list', id: 'FIX-01' })).comments.map((c) => c.text),
                     ['seen on release builds']);

    // The plan.
    const moved = await tool(agent, 'kavel_plan', { op: 'move', ref: 'ISS-01', before: 'FIX-01' });
    assert.equal(moved.ref, 'local/ISS-01');
    const plan = await tool(agent, 'kavel_plan', { op: 'show' });
    assert.equal(plan.active_plan, 'Sprint');
    assert.deepEqual(plan.items.map((i) => i.issue_id).sort(), ['FIX-01', 'ISS-01']);
    assert.ok(['FIX-01', 'ISS-01'].includes((await tool(agent, 'kavel_plan', { op: 'next' })).issue_id));
    assert.equal((await tool(agent, 'kavel_plan', { op: 'list' })).plans.length, 2);

    // A decision, accepted, now governs the issue that names it.
    const decision = await tool(agent, 'kavel_decision',
      { op: 'new', title: 'Widgets render on the GPU', decision: 'Render widgets on the GPU', problem: 'slow',
        tags: ['ui'] });
    assert.deepEqual(decision, { id: 'DEC-01', status: 'PROPOSED', stripped_labels: [], publish: decision.publish,
                                 target: decision.target });
    assert.equal((await tool(agent, 'kavel_decision', { op: 'accept', id: 'DEC-01' })).status, 'ACCEPTED');
    await tool(agent, 'kavel_edit', { id: 'FIX-01', decisions: ['DEC-01'] });
    assert.deepEqual((await tool(agent, 'kavel_show', { id: 'FIX-01' })).governing_decisions,
                     [{ decision_id: 'DEC-01', headline: 'Render widgets on the GPU' }]);

    // Who acts here, then the start of the issue in its own worktree.
    assert.equal((await tool(agent, 'kavel_people_whoami', {})).status, 'unselected');
    const person = await tool(agent, 'kavel_people_use', { user_id: 'ANA' });
    assert.deepEqual([person.user_id, person.display_label], ['ana', 'Ana Lee (ana)']);
    const started = await tool(agent, 'kavel_start', { id: 'FIX-01' });
    assert.equal(started.status, 'STARTED', JSON.stringify(started));
    assert.equal(started.blocked, false);
    assert.ok(existsSync(started.worktree), 'the execution worktree exists');
    assert.match(started.guidance, /Out of scope: the gadget\nProof of done: the widget test passes\n/);
    assert.deepEqual(started.governing_decisions, [{ decision_id: 'DEC-01', headline: 'Render widgets on the GPU' }]);
    assert.equal((await tool(agent, 'kavel_start', { id: 'FIX-01' })).status, 'ATTACHED');
    assert.equal((await tool(agent, 'kavel_show', { id: 'FIX-01' })).ownership.state, 'mine');
    const takeover = await tool(agent, 'kavel_admin', { op: 'takeover', id: 'FIX-01', reason: 'mine already' });
    assert.deepEqual([takeover.status, takeover.reason], ['NOOP', 'already_yours']);

    // Resolution, a required check, then the land from the worktree: the
    // first done freezes a candidate, the recorded check lets it land.
    const resolved = await tool(agent, 'kavel_resolve',
      { id: 'FIX-01', what_changed: 'guarded the null', why: 'it crashed', verification: 'ctest: 1 passed, exit 0',
        handoff: 'none' });
    assert.equal(resolved.tier_invalidated, false);
    const configured = await tool(agent, 'kavel_verification',
      { op: 'configure', id: 'FIX-01', requirements: [{ name: 'build', class: 'required' }] });
    assert.deepEqual(configured.requirements, [{ name: 'build', class: 'required' }]);
    writeFileSync(join(started.worktree, 'widget.txt'), 'fixed\n');
    const pending = await tool(agent, 'kavel_done', { id: 'FIX-01' });
    assert.equal(pending.status, 'PENDING_VERIFICATION', JSON.stringify(pending));
    const candidate = pending.verification_candidate;
    assert.ok(candidate.commit && candidate.tree);
    const recorded = await tool(agent, 'kavel_verification',
      { op: 'record', id: 'FIX-01', name: 'build', passed: true, evidence: 'make: exit 0', ...candidate });
    assert.equal(recorded.result.passed, true);
    const landed = await tool(agent, 'kavel_done', { id: 'FIX-01' });
    assert.equal(landed.status, 'LANDED', JSON.stringify(landed));
    assert.ok(landed.guidance.startsWith(`Worktree removed: ${started.worktree} no longer exists.`));
    assert.ok(!existsSync(started.worktree));
    assert.equal(git('show', 'main:widget.txt'), 'fixed\n');
    assert.equal((await tool(agent, 'kavel_show', { id: 'FIX-01' })).issue.status, 'Done');

    // A shared-tree issue: made active in the primary checkout, resolved and
    // landed there, with no worktree of its own.
    assert.equal((await tool(agent, 'kavel_start', { id: 'ISS-01' })).status, 'STARTED');
    const stopped = await tool(agent, 'kavel_stop', { id: 'ISS-01' });
    assert.deepEqual([stopped.status, stopped.worktree_removed], ['FINISHED', true], JSON.stringify(stopped));
    const active = await tool(agent, 'kavel_set_active', { id: 'ISS-01' });
    assert.equal(active.status, 'ACTIVE', JSON.stringify(active));
    await tool(agent, 'kavel_resolve', { id: 'ISS-01', what_changed: 'wrote them', why: 'asked', verification: 'read',
                                         handoff: 'none' });
    const closed = await tool(agent, 'kavel_done', { id: 'ISS-01' });
    assert.equal(closed.status, 'LANDED', JSON.stringify(closed));
    assert.equal(closed.guidance, undefined);
    assert.equal((await tool(agent, 'kavel_show', { id: 'ISS-01' })).issue.status, 'Done');

    // The maintenance reads and the sweep.
    const inventory = await tool(agent, 'kavel_admin', { op: 'inventory' });
    assert.deepEqual(inventory.labels.map((l) => l.value), ['docs', 'fix', 'ux']);
    const lint = await tool(agent, 'kavel_admin', { op: 'lint' });
    assert.deepEqual({ ok: lint.ok, count: lint.count }, { ok: true, count: 0 });
    const swept = await tool(agent, 'kavel_admin', { op: 'gc' });
    assert.deepEqual({ status: swept.status, report: swept.report },
                     { status: 'CLEAN', report: { empty: true, removed_worktrees: [], removed_branches: [],
                                                  kept_unmerged_branches: [] } });
  } finally {
    await agent.close();
  }
  // What the tools wrote is on the store ref for the next clone.
  assert.match(git('log', '--format=%s', 'refs/kavel/store'), /chore\(kavel\): mcp kavel_new mutation/);
}

// Two clients, each through its own front, file at the same moment: the
// owner serialises the writes and every one of them is kept.
async function concurrent() {
  const [one, two] = await Promise.all([front('one'), front('two')]);
  try {
    const filings = [];
    for (let i = 0; i < 5; i++) {
      filings.push(tool(one, 'kavel_new', scope(`Parallel one ${i}`)));
      filings.push(tool(two, 'kavel_new', scope(`Parallel two ${i}`)));
      filings.push(tool(i % 2 ? one : two, 'kavel_comment',
                        { op: 'add', id: 'ISS-01', text: `note ${i}`, author: i % 2 ? 'one' : 'two' }));
    }
    const results = await Promise.all(filings);
    const ids = results.filter((r) => r.mutation).map((r) => r.id);
    assert.equal(new Set(ids).size, 10, `ten distinct issues: ${ids}`);
    const listed = await tool(two, 'kavel_list', { compact: true, text: 'parallel', limit: 50 });
    assert.equal(listed.total, 10);
    const comments = await tool(one, 'kavel_comment', { op: 'list', id: 'ISS-01' });
    assert.equal(comments.comments.length, 5);
    const plan = await tool(one, 'kavel_plan', { op: 'show', name: 'Sprint' });
    for (const id of ids) assert.ok(plan.items.some((item) => item.issue_id === id), `${id} is in the plan`);
  } finally {
    await one.close();
    await two.close();
  }
}

try {
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', remote]);
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  git('commit', '-q', '--allow-empty', '-m', 'init');
  git('remote', 'add', 'origin', remote);
  git('push', '-q', 'origin', 'main');
  run('init');
  git('add', '-A');
  git('commit', '-q', '-m', 'store rules');
  git('push', '-q', 'origin', 'main');
  run('people', 'add', 'ana', 'Ana Lee');
  run('people', 'add', 'bo', 'Bo');
  await flow();
  await concurrent();
  console.log('kavel mcp agent flow and concurrent clients: ok');
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await shutdownOwner(repo);
  rmSync(base, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
