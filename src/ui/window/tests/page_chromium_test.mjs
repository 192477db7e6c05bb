// The desktop page in headless Chromium, driven by real DOM events through
// the test host. Usage: node page_chromium_test.mjs <page host program>
// Exit 77 (skipped) when Chromium or playwright-core is missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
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
async function startHost(args, extraEnv = {}) {
  const proc = spawn(process.argv[2], args,
                     { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, TMPDIR: scratch, ...extraEnv } });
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
// The board layout first: its title bar, search box and list.
const first = await startHost([], { KAVEL_LEGACY: '1' });
const url = first.url;
let base = first.base;
const profile = mkdtempSync(join(scratch, 'profile-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
// Every visible text of the page whose contrast against the colour painted
// under it (the backgrounds of its ancestors, composed over white) is under
// 4.5:1, the text's own transparency and its ancestors' opacity included.
// Text over a background image and text of disabled controls are left out.
function lowContrast() {
  const parse = (c) => {
    const m = /rgba?\(([^)]*)\)/.exec(c || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [top[0] * a + under[0] * (1 - a), top[1] * a + under[1] * (1 - a), top[2] * a + under[2] * (1 - a), 1];
  };
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ground = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.backgroundImage && s.backgroundImage !== 'none') return null;
      const b = parse(s.backgroundColor);
      if (b && b[3] > 0) { layers.push(b); if (b[3] >= 1) break; }
    }
    let c = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; i--) c = over(layers[i], c);
    return c;
  };
  const out = [];
  const walker = document.createTreeWalker(document.getElementById('app'), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    if (!text) continue;
    const el = n.parentElement;
    if (!el || el.closest('[disabled], option, script, style')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
    const s = getComputedStyle(el);
    const bg = ground(el);
    if (!bg) continue;
    let fg = parse(s.color);
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    fg = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
    const a = lum(fg), b = lum(bg);
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < 4.5) out.push({ text: text.slice(0, 40), cls: el.className && String(el.className).slice(0, 60),
                                tag: el.tagName, ratio: Math.round(ratio * 100) / 100, color: s.color,
                                ground: 'rgb(' + bg.slice(0, 3).map(Math.round).join(',') + ')' });
  }
  return out;
}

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
  const waitFor = async (what, test, limit = 15000) => {
    const end = Date.now() + limit;
    for (;;) {
      const value = await test();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await page.waitForTimeout(100);
    }
  };
  // The page is served with the body rendered so far: open it once the
  // project has loaded.
  const openLoaded = async (h, marker = 'issue-row', selector = '.issue-row') => {
    base = h.base;
    await waitFor('the project to load', async () => (await state()).html.includes(marker));
    await page.goto(h.url);
    await page.waitForSelector(selector, { timeout: 10000 });
  };
  const openHome = (h) => openLoaded(h, 'class="ev ', '.fhome .ev');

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

  await check('the changed elements alone bring the page to exactly the body the program rendered', async () => {
    await page.evaluate(() => { window.kavelPatches = { parts: 0, whole: 0 }; });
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

  await check('the new-issue dialog: typing enables Create, a click inside stays, Create files and closes', async () => {
    await page.locator('.new-issue-open').click();
    await settle();
    const title = page.locator('.modal .modal-input').first();
    const create = page.locator('.modal .btn-primary');
    assert.ok(await create.isDisabled(), 'Create is enabled for an empty title');
    await title.click();
    await page.keyboard.type('   ', { delay: 0 });
    await settle();
    assert.ok(await create.isDisabled(), 'Create is enabled for a blank title');
    await page.keyboard.type('Filed from the dialog', { delay: 0 });
    await settle();
    assert.equal(await title.inputValue(), '   Filed from the dialog');
    assert.ok(!(await create.isDisabled()), 'Create stays disabled after typing');
    // Enter does not submit; a click on a label inside the box keeps it open.
    await page.keyboard.press('Enter');
    await page.locator('.modal .flbl').first().click();
    await settle();
    assert.equal(await page.locator('.modal').count(), 1, 'the dialog closed on a click inside it');
    await create.click();
    await settle();
    assert.equal(await page.locator('.modal').count(), 0, 'the dialog stayed open after Create');
    await page.waitForSelector('.issue-row:has-text("Filed from the dialog")', { timeout: 5000 });
    // A click on the overlay closes a fresh one, which starts empty.
    await page.locator('.new-issue-open').click();
    await settle();
    assert.equal(await page.locator('.modal .modal-input').first().inputValue(), '');
    await page.mouse.click(60, 300);  // clear of the window's resize strips
    await settle();
    assert.equal(await page.locator('.modal').count(), 0, 'the overlay did not close the dialog');
  });

  // The Home page: the feed opens items in the inspector beside it.
  const homeFirst = await startHost([]);
  await openHome(homeFirst);

  await check('a keyed element survives patches and a new key re-creates it; Escape closes the inspector', async () => {
    await page.locator('.fhome .ev', { hasText: 'ABC-1' }).click();
    await settle();
    await page.waitForSelector('.inspector', { timeout: 5000 });
    await page.locator('.inspector').evaluate((e) => { e.__mark = 1; });
    await page.locator('.ceditor > :first-child').click();
    await page.keyboard.type(' now', { delay: 0 });
    await settle();
    assert.equal(await page.locator('.inspector').evaluate((e) => e.__mark), 1, 'patched in place');
    await page.locator('.fhome .ev', { hasText: 'ABC-2' }).click();
    await settle();
    assert.equal(await page.locator('.inspector .iid').textContent(), 'ABC-2');
    assert.equal(await page.locator('.inspector').evaluate((e) => e.__mark), undefined, 're-created');
    await page.keyboard.press('Escape');
    await settle();
    assert.equal(await page.locator('.inspector').count(), 0, 'Escape left the inspector open');
  });

  await check('the inspector yields width to the pane, and a closed one leaves no blank column', async () => {
    const widths = () => page.evaluate(() => ({
      main: document.querySelector('.fmain').getBoundingClientRect().width,
      pane: document.querySelector('.fmain > .fpane').getBoundingClientRect().width,
      slot: document.querySelector('.fmain > .inspector-slot').getBoundingClientRect().width,
    }));
    const size = page.viewportSize();
    await page.setViewportSize({ width: 1200, height: size.height });
    try {
      await page.locator('.fhome .ev', { hasText: 'ABC-1' }).click();
      await settle();
      await page.waitForSelector('.inspector', { timeout: 5000 });
      const open = await widths();
      assert.ok(open.pane >= 520, 'the pane was squeezed to ' + open.pane + 'px');
      assert.ok(open.slot >= 300, 'the inspector is ' + open.slot + 'px');
      // Nothing of the narrowed inspector is cut off by the window's edge,
      // and its body keeps room for the contract's lines: the comments go
      // under it instead of beside it.
      const cut = await page.evaluate(() => {
        const edge = document.documentElement.clientWidth;
        const out = [];
        for (const e of document.querySelectorAll('.fmain > .inspector-slot, .inspector *')) {
          const r = e.getBoundingClientRect();
          if (r.width > 0 && r.right > edge + 0.5) out.push((e.className || e.tagName) + ' ends at ' + r.right);
        }
        return out;
      });
      assert.deepEqual(cut, [], 'the inspector runs past the window edge');
      const body = await page.locator('.inspector .ibody').evaluate((e) => e.getBoundingClientRect().width);
      assert.ok(body >= 240, 'the inspector body is squeezed to ' + body + 'px');
      await page.keyboard.press('Escape');
      await settle();
      const closed = await widths();
      assert.equal(closed.slot, 0, 'the empty inspector slot keeps ' + closed.slot + 'px');
      assert.equal(closed.pane, closed.main);
    } finally {
      await page.setViewportSize(size);
    }
  });

  await check('the roadmap filter popover narrows, chooses and closes', async () => {
    await page.locator('.ftab', { hasText: 'Your plan' }).click();
    await settle();
    assert.equal(await page.locator('.rmap-up-name').textContent(), 'Login work');
    await page.locator('.rmap-filter-button').click();
    await settle();
    assert.equal(await page.locator('.rmap-modal').count(), 1);
    const facet = page.locator('.rmap-facet-button').first();
    assert.equal(await facet.textContent(), 'ID prefix\u25be');
    await facet.click();
    await settle();
    assert.equal(await page.locator('.rmap-facet.is-open').count(), 1);
    const find = page.locator('.rmap-facet-list input[type="search"]');
    assert.equal(await find.getAttribute('placeholder'), 'Find id prefix\u2026');
    await find.fill('zz');
    await settle();
    assert.equal(await page.locator('.rmap-facet-option').count(), 1, 'only "All" for a search that matches nothing');
    await page.locator('.rmap-facet-list input[type="search"]').fill(' ab ');
    await settle();
    assert.equal(await page.locator('.rmap-facet-option').count(), 2);
    await page.locator('.rmap-facet-option', { hasText: 'ABC' }).click();
    await settle();
    assert.equal(await page.locator('.rmap-facet-list').count(), 0, 'a choice closes the panel');
    assert.equal(await page.locator('.rmap-facet-button').first().textContent(), 'ABC\u25be');
    assert.equal(await page.locator('.rmap-filter-count').textContent(), '1');
    await page.locator('.rmap-modal-done').click();
    await settle();
    assert.equal(await page.locator('.rmap-modal').count(), 0);
    // Filtering opens the plan with its matching issues.
    assert.equal(await page.locator('.rmap-issue').count(), 2);
    await page.locator('.rmap-filter-button').click();
    await settle();
    await page.locator('.rmap-clear').click();
    await settle();
    await page.locator('.rmap-modal-scrim').click({ position: { x: 120, y: 300 } });
    await settle();
    assert.equal(await page.locator('.rmap-issue').count(), 0, 'without a filter the plan starts closed');
  });

  await check('a decision is created, edited and saved through its form', async () => {
    await page.locator('.ftab', { hasText: 'Project decisions' }).click();
    await settle();
    assert.equal(await page.locator('.decision-empty-history').textContent(), 'No decision records yet.');
    await page.locator('.decision-history-action', { hasText: 'New Decision' }).click();
    await settle();
    assert.equal(await page.locator('.focus-briefing-id').textContent(), 'DEC-NEW');
    await page.locator('.decision-form-grid .decision-input').first().fill('Use flock');
    await page.locator('.decision-textarea').first().fill('Use **flock** for [locks](https://example.org).');
    await settle();
    await page.locator('.decision-primary').click();
    await settle();
    await page.waitForSelector('.decision-rendered-markdown', { timeout: 5000 });
    assert.equal(await page.locator('.focus-briefing-title').textContent(), 'Use flock');
    assert.equal(await page.locator('.decision-rendered-markdown strong').first().textContent(), 'flock');
    assert.equal(await page.locator('.decision-rendered-markdown a').first().getAttribute('href'), 'https://example.org');
    await page.locator('.decision-mode-toggle .decision-action', { hasText: 'Edit' }).click();
    await settle();
    assert.equal(await page.locator('.decision-form-grid .decision-input').first().inputValue(), 'Use flock');
    await page.locator('.decision-form-grid .decision-input').first().fill('Use flock everywhere');
    await page.locator('.decision-select').selectOption('accepted');
    await settle();
    await page.locator('.decision-primary', { hasText: 'Save Decision' }).click();
    await settle();
    await page.waitForSelector('.decision-focus-title', { timeout: 5000 });
    assert.equal(await page.locator('.decision-focus-title').textContent(), 'Use flock everywhere');
    assert.equal(await page.locator('.decision-focus-chips .decision-status-chip').textContent(), 'ACCEPTED');
    assert.equal(await page.locator('.decision-history-card').count(), 1);
    await page.locator('.ftab', { hasText: 'Home' }).click();
    await settle();
  });

  await stopHost(homeFirst);

  await check('a long list keeps its scroll height and shows the rows where it is scrolled', async () => {
    const long = await startHost(['400'], { KAVEL_LEGACY: '1' });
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

  const stored = async () => (await fetch(base + 'store')).json();
  // The test host answers events only: a key the Home page ignores brings
  // the page what background work changed.
  const catchUp = async () => {
    await page.locator('.v3shell').evaluate((e) => e.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', bubbles: true })));
    await settle();
  };
  // The board layout shows issues in the dialog.
  const board = await startHost(['views'], { KAVEL_LEGACY: '1' });
  await openLoaded(board);

  await check('the issue dialog takes the focus and the arrow keys move between issues', async () => {
    await page.locator('.issue-row', { hasText: 'ABC-1' }).click();
    await settle();
    await page.waitForSelector('.modal', { timeout: 5000 });
    assert.ok(await page.locator('.modal').evaluate((e) => document.activeElement === e), 'the dialog has no focus');
    const title = async () => (await page.locator('.m-title').textContent());
    assert.equal(await title(), 'Login form');
    for (const [key, want] of [['ArrowDown', 'Logout button'], ['ArrowRight', 'Session timeout'],
                               ['ArrowDown', 'Session timeout'], ['ArrowUp', 'Logout button'],
                               ['ArrowLeft', 'Login form'], ['ArrowLeft', 'Login form']]) {
      await page.keyboard.press(key);
      await settle();
      assert.equal(await title(), want, 'after ' + key);
    }
    assert.equal(await page.locator('#issue-modal-ABC-1').count(), 1);
    await page.keyboard.press('Escape');
    await settle();
    assert.equal(await page.locator('.modal').count(), 0, 'Escape left the dialog open');
  });

  await check('an edit typed in the dialog is saved once, with the text as typed', async () => {
    await page.locator('.issue-row', { hasText: 'ABC-1' }).click();
    await settle();
    await page.locator('.m-edit-btn', { hasText: 'Edit' }).click();
    await settle();
    const before = Number((await stored()).store_commits);
    const typed = '**What changed:** the caret  stays\nput';
    await page.locator('.res-input').click();
    await page.keyboard.type('**What changed:** the caret  stays', { delay: 0 });
    await page.keyboard.press('Enter');
    await page.keyboard.type('put', { delay: 0 });
    // The arrow keys move the caret in the field; the dialog stays on ABC-1.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowRight');
    await settle();
    assert.equal(await page.locator('.m-title').textContent(), 'Login form');
    const saved = await waitFor('the resolution in the store',
                                async () => ((await stored()).issues['ABC-1'].resolution === typed ? true : null));
    assert.ok(saved);
    await page.waitForTimeout(1500);
    const after = await stored();
    assert.equal(after.issues['ABC-1'].resolution, typed);
    assert.equal(Number(after.store_commits) - before, 1, 'one commit for the whole edit');
    assert.equal(await page.locator('.res-input').inputValue(), typed);
    await page.keyboard.press('Escape');
    await settle();
  });
  await check('a refused status change shows the stored status again and says why', async () => {
    // ABC-2 has no Resolution Contract, so it cannot be done; ABC-3's record
    // is kept under another file name, so the store refuses to change it.
    const records = join((await stored()).root, '.kavel', 'records', 'issues');
    const shard = readdirSync(records).find((f) => f.startsWith('ABC-3.'));
    assert.ok(shard, 'no record file for ABC-3 in ' + readdirSync(records).join(', '));
    renameSync(join(records, shard), join(records, 'moved-' + shard));
    for (const [id, choice, why] of [['ABC-2', 'DONE', "Can't mark ABC-2 done: it has no Resolution Contract."],
                                     ['ABC-3', 'ACTIVE', 'Save failed: Issue ABC-3 is stored in .kavel/']]) {
      await waitFor('the dialog to close', async () => {
        if ((await page.locator('.modal').count()) === 0) return true;
        await page.locator('.modal').evaluate((e) => e.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', bubbles: true })));
        await settle();
        return false;
      });
      await page.locator('.issue-row', { hasText: id }).click();
      await settle();
      await page.locator('.m-edit-btn', { hasText: 'Edit' }).click();
      await settle();
      const select = page.locator('.modal select.sel');
      assert.equal(await select.inputValue(), 'BACKLOG', id);
      await select.selectOption(choice);
      await settle();
      await page.waitForTimeout(100);
      await settle();
      assert.equal((await stored()).issues[id].status, 'backlog', id + ' changed in the store');
      assert.equal(await select.inputValue(), 'BACKLOG', id + ': the select shows the refused ' + choice);
      const toasts = await page.locator('.toast-error').allTextContents();
      assert.ok(toasts.some((t) => t.startsWith(why)), id + ': no toast says why: ' + JSON.stringify(toasts));
      await page.keyboard.press('Escape');
      await settle();
      for (const toast of await page.locator('.toast-error').all()) await toast.click();
      await settle();
    }
  });
  await stopHost(board);

  // The Home page shows the inspector beside the feed.
  const home = await startHost(['views']);
  await openHome(home);

  await check('Start in the inspector makes the issue yours in the store, with its worktree', async () => {
    await page.locator('.fhome .ev', { hasText: 'ABC-3' }).click();
    await settle();
    await page.waitForSelector('.inspector .ownership-state', { timeout: 5000 });
    assert.equal(await page.locator('.ownership-state').textContent(), 'Available');
    assert.equal((await stored()).issues['ABC-3'].owner, null);
    await page.locator('.ownership-action', { hasText: 'Start' }).click();
    await settle();
    const issue = await waitFor('the start in the store', async () => {
      const s = (await stored()).issues['ABC-3'];
      return s.owner === 'orla' && s.worktree ? s : null;
    });
    assert.equal(issue.owner, 'orla');
    await waitFor('the inspector to show the new owner', async () => {
      await catchUp();
      return (await page.locator('.ownership-state').textContent()) === 'You are working on this';
    });
    assert.equal(await page.locator('.ownership-action', { hasText: 'Stop' }).count(), 1);
    await page.locator('.ownership-action', { hasText: 'Hand off' }).click();
    await settle();
    await waitFor('the hand-off in the store', async () => (await stored()).issues['ABC-3'].owner === 'bosk');
  });
  await stopHost(home);
  await check('the topics overlay: focused on opening, chips select, Escape and the backdrop close it', async () => {
    const labelled = await startHost(['labels'], { KAVEL_LEGACY: '1' });
    base = labelled.base;
    await waitFor('the labelled project to load', async () => (await state()).html.includes('topic-more'));
    await page.goto(labelled.url);
    await page.waitForSelector('.topic-more', { timeout: 10000 });
    assert.equal(await page.locator('.topic-more').textContent(), '\u2193 2 more');
    await page.locator('.topic-more').click();
    await settle();
    await page.waitForSelector('#topics-overlay-panel', { timeout: 5000 });
    assert.ok(await page.evaluate(() => document.activeElement && document.activeElement.id === 'topics-overlay-panel'),
              'the panel did not take the focus');
    assert.equal(await page.locator('.topics-overlay-grid .topic-chip').count(), 8);
    // A click inside the panel, off any button, keeps it open.
    const head = await page.locator('.topics-overlay-meta').boundingBox();
    await page.mouse.click(head.x + 2, head.y + 2);
    await settle();
    assert.equal(await page.locator('#topics-overlay-panel').count(), 1, 'a click inside closed the overlay');
    // A chip selects, the overlay stays, and the board follows.
    await page.locator('.topics-overlay-grid .topic-chip', { hasText: 'perf' }).click();
    await settle();
    assert.match(await page.locator('.topics-overlay-grid .topic-chip', { hasText: 'perf' }).getAttribute('class'), /active/);
    assert.equal(await page.locator('.plan-strip-host .issue-row').count(), 1);
    // Its star pins it without changing the selection.
    await page.locator('.topics-overlay-grid .topic-chip', { hasText: 'docs' }).locator('.topic-star').click();
    await settle();
    assert.match(await page.locator('.topics-overlay-grid .topic-chip', { hasText: 'docs' }).getAttribute('class'), /pinned/);
    assert.equal(await page.locator('.plan-strip-host .issue-row').count(), 1);
    await page.keyboard.press('x');
    await settle();
    assert.equal(await page.locator('#topics-overlay-panel').count(), 1, 'another key closed the overlay');
    await page.keyboard.press('Escape');
    await settle();
    assert.equal(await page.locator('#topics-overlay-panel').count(), 0, 'Escape did not close the overlay');
    await page.locator('.topic-more').click();
    await settle();
    await page.mouse.click(60, 400);
    await settle();
    assert.equal(await page.locator('#topics-overlay-panel').count(), 0, 'the backdrop did not close the overlay');
    await stopHost(labelled);
  });
  await check('the plan strip: a card leaves through its menu and comes back through the "Add To Plan" picker', async () => {
    const strip = await startHost([], { KAVEL_LEGACY: '1' });
    base = strip.base;
    await waitFor('the plan strip', async () => (await state()).html.includes('plan-card-ghost'));
    await page.goto(strip.url);
    await page.waitForSelector('.plan-card-ghost', { timeout: 10000 });
    const cards = () => page.locator('.plan-card[data-id]').evaluateAll((es) => es.map((e) => e.dataset.id));
    assert.deepEqual(await cards(), ['ABC-1', 'ABC-2']);
    assert.equal(await page.locator('.lane-progress .pos').textContent(), '00 / 02');
    assert.equal(await page.locator('.plan-card .status-ring svg circle.fill').count(), 2);
    await page.locator('.plan-card[data-id="ABC-2"] .plan-card-more').click();
    await settle();
    // Every item of the menu shows at once, over the lane, not clipped by it.
    const hidden = await page.locator('.plan-card-menu-item').evaluateAll((items) => items.filter((item) => {
      const r = item.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(hit && item.contains(hit));
    }).map((item) => item.textContent));
    assert.deepEqual(hidden, [], 'menu items clipped by the lane');
    const at = await page.evaluate(() => {
      const button = document.querySelector('.plan-card[data-id="ABC-2"] .plan-card-more').getBoundingClientRect();
      const menu = document.querySelector('.plan-card-menu').getBoundingClientRect();
      return { right: menu.right - button.right, gap: menu.top - button.bottom };
    });
    assert.ok(Math.abs(at.right) < 2 && at.gap >= -1 && at.gap < 12, 'the menu is not under its button: ' + JSON.stringify(at));
    await page.locator('.plan-card-menu-remove').click();
    await settle();
    assert.deepEqual(await cards(), ['ABC-1']);
    await page.locator('.plan-card-ghost').click();
    await settle();
    assert.equal(await page.locator('.Plan-modal .m-title').textContent(), 'Add To Plan');
    await page.locator('.Plan-modal .modal-input').fill('LOGOUT');
    await settle();
    assert.equal(await page.locator('.Plan-picker-item').count(), 1);
    await page.locator('.Plan-modal .m-title').click();
    await settle();
    assert.equal(await page.locator('.Plan-modal').count(), 1, 'a click inside the box closed the picker');
    await page.locator('.Plan-picker-item').click();
    await settle();
    assert.equal(await page.locator('.Plan-modal').count(), 0);
    assert.deepEqual(await cards(), ['ABC-1', 'ABC-2']);
    await stopHost(strip);
  });
  // A wheel event the page dispatches: false when its default was prevented.
  const wheel = (selector, deltaX, deltaY) => page.evaluate(([sel, x, y]) => {
    const target = document.querySelector(sel);
    return target.dispatchEvent(new WheelEvent('wheel', { deltaX: x, deltaY: y, bubbles: true, cancelable: true }));
  }, [selector, deltaX, deltaY]);

  // The page takes the body the host has when it loads: wait until the
  // host's project is on it (a loaded machine may take its time).
  const openWhenReady = async (h, marker) => {
    for (let i = 0; i < 200 && !(await state()).html.includes(marker); i++) await page.waitForTimeout(50);
    await page.goto(h.url);
  };

  await check('a short plan leaves the wheel to the page', async () => {
    const short = await startHost([]);
    base = short.base;
    await openWhenReady(short, 'trackwrap');
    await page.waitForSelector('.trackwrap', { state: 'attached', timeout: 10000 });
    assert.ok(await page.locator('.pnode').count() <= 7);
    assert.equal(await wheel('.trackwrap', 0, 240), true, 'the wheel was taken by a track with nothing to step');
    await stopHost(short);
  });

  await check('the plan rail steps on the wheel and takes it only over its track', async () => {
    const home = await startHost(['home']);
    base = home.base;
    await openWhenReady(home, 'pnode');
    await page.waitForSelector('.pnode', { timeout: 10000 });
    assert.equal(await page.locator('.pnode').count(), 7);
    const labels = () => page.locator('.plabel').allTextContents();
    const before = await labels();
    // The window opens with the active card fourth (three cards before it).
    assert.equal(before[3], 'FIX-05', 'the window opens around the active card: ' + before.join(' '));
    // Under the threshold: taken, but no step yet.
    assert.equal(await wheel('.pnode .pdot', 0, 60), false, 'a wheel over the track kept its default');
    await settle();
    assert.deepEqual(await labels(), before);
    assert.equal(await wheel('.trackwrap', 0, 60), false);
    await settle();
    const after = await labels();
    assert.equal(after[0], before[1], 'two wheel events of 60 did not step: ' + after.join(' '));
    assert.match(await page.locator('.pnode').last().getAttribute('class'), / pop-[123]$/);
    assert.equal(await page.locator('.pnode').last().getAttribute('data-key'), 's6-1');
    // Sideways travel wins when it is larger.
    assert.equal(await wheel('.trackwrap', -150, 40), false);
    await settle();
    assert.equal((await labels())[0], before[0]);
    // Elsewhere on the page the wheel keeps its default.
    assert.equal(await wheel('.fhome', 0, 240), true, 'the feed lost its scroll');
    assert.equal(await wheel('.hero-tiles', 0, 240), true, 'the rail switcher lost its scroll');
  });

  await check('the full timeline filters by kind and searches ids and titles as typed', async () => {
    await page.locator('.feed-tl-open').click();
    await settle();
    await page.waitForSelector('.ftl-search', { timeout: 5000 });
    assert.ok(await page.locator('.ftl-search').evaluate((e) => document.activeElement === e),
              'the search field has no focus');
    const all = await page.locator('.ftl .ev').count();
    assert.ok(all > 12, 'the timeline holds every event: ' + all);
    const search = page.locator('.ftl-search');
    await search.click();
    await page.keyboard.type('  fix-0', { delay: 0 });
    await settle();
    await page.waitForTimeout(100);
    await settle();
    assert.equal(await search.inputValue(), '  fix-0');
    const refs = await page.locator('.ftl .ev .ref').allTextContents();
    assert.ok(refs.length > 0 && refs.every((r) => r.startsWith('FIX-0')), 'refs: ' + refs.join(' '));
    await page.locator('.fchip', { hasText: 'landed' }).click();
    await settle();
    assert.equal(await page.locator('.ftl .ev').count(), 4);
    assert.equal(await page.locator('.feed-honest').textContent(), '4 events \u00b7 4 landed \u00b7 0 pellisk-cleared');
    assert.equal(await page.locator('.fchip.on').textContent(), 'landed');
    await search.fill('sign-out');
    await settle();
    assert.equal(await page.locator('.ftl .ev').count(), 1);
    await search.fill('only in a detail: auth');
    await settle();
    assert.equal(await page.locator('.feed-empty').textContent(), 'No events match this filter.');
    await page.locator('.ftl-back').click();
    await settle();
    assert.equal(await page.locator('.ftl').count(), 0);
  });

  await check('on the Home feed the arrow keys move a mark and Enter opens the marked row', async () => {
    await page.locator('.fhome .lbl').click();  // the page takes the keys
    await page.keyboard.press('ArrowDown');
    await settle();
    await page.keyboard.press('ArrowDown');
    await settle();
    const marked = page.locator('.fhome .ev.is-browsed');
    assert.equal(await marked.count(), 1);
    const rows = await page.locator('.fhome .ev').evaluateAll((all) => all.map((e) => e.classList.contains('is-browsed')));
    assert.equal(rows.indexOf(true), 1, 'marks: ' + rows.join(' '));
    const ref = await marked.locator('.ref').textContent();
    await page.keyboard.press('Enter');
    await settle();
    await page.waitForSelector('.inspector', { timeout: 5000 });
    assert.equal(await page.locator('.inspector .iid').textContent(), ref);
    // Keys typed into a field stay there.
    const field = page.locator('.inspector [contenteditable], .inspector input, .inspector textarea').first();
    if (await field.count()) {
      await field.click();
      await page.keyboard.press('ArrowUp');
      await settle();
      const again = await page.locator('.fhome .ev').evaluateAll((all) => all.map((e) => e.classList.contains('is-browsed')));
      assert.equal(again.indexOf(true), 1, 'a key in a field moved the mark');
    }
    await page.locator('.fhome .lbl').click();
    await page.keyboard.press('Escape');
    await settle();
    assert.equal(await page.locator('.inspector').count(), 0);
  });
  for (const theme of ['light', 'dark']) {
    await check('every text of the Home views reads at 4.5:1 at least in the ' + theme + ' theme', async () => {
      const h = await startHost(['home'], { KAVEL_PAGE_THEME: theme });
      try {
        await openHome(h);
        assert.equal(await page.locator('.v3shell.dark').count(), theme === 'dark' ? 1 : 0);
        const views = [
          ['the feed', async () => {}],
          ['the inspector', async () => { await page.locator('.fhome .ev').first().click(); }],
          ['the plan', async () => {
            await page.keyboard.press('Escape');
            await page.locator('.ftab', { hasText: 'Your plan' }).click();
          }],
          ['the decisions', async () => { await page.locator('.ftab', { hasText: 'Project decisions' }).click(); }],
          ['the project switcher', async () => {
            await page.locator('.ftab', { hasText: 'Home' }).click();
            await settle();
            await page.locator('.projsw').click();
          }],
          ['the full history', async () => {
            await page.locator('.projsw-scrim').click();
            await settle();
            await page.locator('.feed-tl-open').click();
          }],
        ];
        const low = [];
        for (const [name, go] of views) {
          await go();
          await settle();
          // A view fades in when it mounts: its texts are read once it has.
          await page.evaluate(() => Promise.all(document.getAnimations()
            .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
            .map((a) => a.finished.catch(() => {}))));
          for (const text of await page.evaluate(lowContrast)) low.push(name + ': ' + JSON.stringify(text));
        }
        assert.deepEqual(low, []);
      } finally {
        await settle();
        await stopHost(h);
      }
    });
  }
} finally {
  await context.close();
  for (const h of hosts) await stopHost({ proc: h });
  rmSync(scratch, { recursive: true, force: true });
}
if (failures.length) {
  console.log(failures.length + ' failed');
  process.exit(1);
}
