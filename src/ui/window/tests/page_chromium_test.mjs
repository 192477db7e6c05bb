// The desktop page in headless Chromium, driven by real DOM events through
// the test host. Usage: node page_chromium_test.mjs <page host program>
// Exit 77 (skipped) when Chromium or playwright-core is missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';

const chromiumPath = '/usr/bin/chromium';
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed');
  process.exit(77);
}
if (!existsSync(chromiumPath)) {
  console.log('skipped: no Chromium at ' + chromiumPath);
  process.exit(77);
}

// Everything the run writes (the host's fixture, the browser profile, the
// browser's and playwright's temporary files) goes into one private folder,
// removed at the end.
const scratch = mkdtempSync(join(tmpdir(), 'kavel-page-test-'));
process.env.TMPDIR = scratch;
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));
const hosts = [];
process.on('exit', () => { for (const h of hosts) if (h.exitCode === null && h.signalCode === null) h.kill(); });
async function startHost(args) {
  const proc = spawn(process.argv[2], args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, TMPDIR: scratch } });
  hosts.push(proc);
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', (code) => reject(new Error('page host ended: ' + code)));
  });
  return { proc, url: address, base: address.slice(0, address.length - 'index.html'.length) };
}
async function stopHost(h) {
  if (h.proc.exitCode !== null || h.proc.signalCode !== null) return;
  const ended = new Promise((r) => h.proc.once('exit', r));
  h.proc.stdin.end();
  await ended;
}
const first = await startHost([]);
const url = first.url;
let base = first.base;
const profile = mkdtempSync(join(scratch, 'profile-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log('ok   ' + name);
  } catch (error) {
    failures.push(name);
    console.log('FAIL ' + name + '\n' + (error.stack || error));
  }
}

try {
  const page = context.pages()[0] || await context.newPage();
  // The page's bridge, as WebKit provides it, forwarded to the host.
  let inFlight = Promise.resolve();
  let lastHtml = '';
  await page.exposeFunction('kavelBridgePost', (text) => {
    const message = JSON.parse(text);
    inFlight = inFlight.then(async () => {
      if (message.op !== 'event') return;
      // A little latency, so typing runs ahead of the answers as it can in the window.
      await new Promise((r) => setTimeout(r, 15));
      const answer = await (await fetch(base + 'event', { method: 'POST', body: text })).json();
      lastHtml = answer.html;
      await page.evaluate(([html, parts, answered]) => {
        window.kavelPatches = window.kavelPatches || { parts: 0, whole: 0 };
        if (parts !== null && window.kavelPatchParts(parts, answered) === 'patched') {
          window.kavelPatches.parts += 1;
          return;
        }
        window.kavelPatches.whole += 1;
        window.kavelPatch(html, answered);
      }, [answer.html, answer.parts, answer.answered]);
    });
  });
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { bridge: { postMessage: (m) => window.kavelBridgePost(m) } } };
  });
  const state = async () => (await fetch(base + 'state')).json();
  const settle = async () => { await page.waitForTimeout(50); await inFlight; };

  await page.goto(url);
  await page.waitForSelector('.issue-row', { timeout: 10000 });

  await check('a press on the zoom control stops before the title bar; a press on the bar moves', async () => {
    const zoom = await page.locator('.titlebar .zoom span').boundingBox();
    await page.mouse.move(zoom.x + 2, zoom.y + 2);
    await page.mouse.down();
    await page.mouse.up();
    await settle();
    assert.ok(!(await state()).calls.includes('move'), 'the zoom control let the press through');
    // The middle of the title: its top edge lies under the window's resize strip.
    const title = await page.locator('.titlebar .title').boundingBox();
    await page.mouse.move(title.x + title.width / 2, title.y + title.height - 4);
    await page.mouse.down();
    await page.mouse.up();
    await settle();
    const calls = (await state()).calls;
    assert.equal(calls[calls.length - 1], 'move', 'the bar did not start a move: ' + calls.join(', '));
  });

  await check('typing into the controlled search box keeps every key and the caret', async () => {
    const box = page.locator('.search-input');
    await box.click();
    await page.keyboard.type('logout', { delay: 0 });
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('XY', { delay: 0 });
    await settle();
    await page.waitForTimeout(100);
    await settle();
    assert.equal(await box.inputValue(), 'logoXYut');
    assert.equal(await box.evaluate((e) => e.selectionStart), 6);
    assert.ok(await box.evaluate((e) => document.activeElement === e));
    await box.fill('');
    await settle();
    assert.equal(await page.locator('.issue-row').count(), 2);
  });

  await check('a keyed element survives patches and a new key re-creates it', async () => {
    await page.locator('.issue-row', { hasText: 'ABC-1' }).click();
    await settle();
    await page.locator('.issue-detail').evaluate((e) => { e.dataset.mark = 'kept'; e.__mark = 1; });
    await page.locator('.issue-title-input').click();
    await page.keyboard.type(' now', { delay: 0 });
    await settle();
    assert.equal(await page.locator('.issue-detail').evaluate((e) => e.__mark), 1, 'patched in place');
    await page.locator('.issue-row', { hasText: 'ABC-2' }).click();
    await settle();
    assert.equal(await page.locator('.issue-detail-id').textContent(), 'ABC-2');
    assert.equal(await page.locator('.issue-detail').evaluate((e) => e.__mark), undefined, 're-created');
  });

  await check('the changed elements alone bring the page to exactly the body the program rendered', async () => {
    await page.evaluate(() => { window.kavelPatches = { parts: 0, whole: 0 }; });
    await page.locator('.issue-row', { hasText: 'ABC-1' }).click();
    await settle();
    await page.locator('.search-input').click();
    await page.keyboard.type('log', { delay: 0 });
    await settle();
    await page.locator('.titlebar .zoom button', { hasText: '+' }).click();
    await settle();
    await page.locator('.search-input').fill('');
    await settle();
    const patches = await page.evaluate(() => window.kavelPatches);
    assert.ok(patches.parts > 0, 'no parts were applied');
    assert.equal(patches.whole, 0, 'a whole body was needed');
    const same = await page.evaluate((html) => {
      const shown = document.getElementById('app');
      const fresh = document.createElement('div');
      fresh.innerHTML = html;
      return fresh.innerHTML === shown.innerHTML;
    }, lastHtml);
    assert.ok(same, 'the patched page differs from the rendered body');
  });

  await check('a long list keeps its scroll height and shows the rows where it is scrolled', async () => {
    const long = await startHost(['400']);
    await stopHost(first);
    base = long.base;
    await page.goto(long.url);
    await page.waitForSelector('.issue-row', { timeout: 10000 });
    const list = page.locator('.issue-list');
    assert.ok(await page.locator('.issue-row').count() < 400, 'every row was rendered');
    const height = await list.evaluate((e) => e.scrollHeight);
    assert.ok(height >= 400 * 34, 'the list is shorter than its rows: ' + height);
    await list.evaluate((e) => { e.scrollTop = e.scrollHeight / 2; });
    // The window follows: rows above it are one spacer, and the rows in
    // view are those around the middle of the list.
    await page.waitForSelector('.issue-list [data-key="spacer-top"]', { timeout: 5000 });
    const seen = await page.evaluate(() => {
      const list = document.querySelector('.issue-list');
      const box = list.getBoundingClientRect();
      const rows = [...list.querySelectorAll('.issue-row')];
      const rowHeight = rows[0].getBoundingClientRect().height;
      const start = Math.round(list.querySelector('[data-key="spacer-top"]').getBoundingClientRect().height / rowHeight);
      const inView = rows.map((r, i) => [r.getBoundingClientRect(), start + i])
        .filter(([b]) => b.bottom > box.top && b.top < box.bottom).map(([, i]) => i);
      return { inView, rowHeight };
    });
    assert.equal(seen.rowHeight, 34);
    assert.ok(seen.inView.length > 0, 'no row is in view after the scroll');
    assert.ok(seen.inView[0] > 150 && seen.inView[0] < 250, 'first row in view: ' + seen.inView[0]);
    await stopHost(long);
  });
} finally {
  await context.close();
  for (const h of hosts) await stopHost({ proc: h });
  rmSync(scratch, { recursive: true, force: true });
}
if (failures.length) {
  console.log(failures.length + ' failed');
  process.exit(1);
}
