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
const host = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, TMPDIR: scratch } });
process.on('exit', () => { if (host.exitCode === null && host.signalCode === null) host.kill(); });
const url = await new Promise((resolve, reject) => {
  createInterface({ input: host.stdout }).once('line', resolve);
  host.once('exit', (code) => reject(new Error('page host ended: ' + code)));
});
const base = url.slice(0, url.length - 'index.html'.length);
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
} finally {
  await context.close();
  if (host.exitCode === null && host.signalCode === null) {
    const ended = new Promise((r) => host.once('exit', r));
    host.stdin.end();
    await ended;
  }
  rmSync(scratch, { recursive: true, force: true });
}
if (failures.length) {
  console.log(failures.length + ' failed');
  process.exit(1);
}
