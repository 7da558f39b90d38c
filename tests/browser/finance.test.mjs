// The finance page in a real browser against the real server: recording
// entries changes the balances, a refusal shows the server's message, a backup
// exported from the page restores in two steps, and a save from a stale second
// tab is turned into a prompt to reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { TIMEOUT, binDir, openFinance as openFinanceAt, seedAccount, startServer } from './finance-fixture.mjs';

let home, server, browser, base;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'orvane-finance-'));
  seedAccount(home);
  ({ child: server, url: base } = await startServer(home));
  browser = await chromium.launch({
    // A fresh temporary profile is playwright's default for launch().
    executablePath: process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true,
  });
});

after(async () => {
  await browser?.close();
  server?.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
});

const openFinance = (context) => openFinanceAt(context, base);

const balance = (page, account) => page.locator(`#balances [data-account="${account}"] .num`);
const owes = (page, id) => page.locator(`#players tr[data-player="${id}"] td.owes`);

async function record(page, type, fill) {
  await page.selectOption('#entry-type', type);
  await fill(page.locator('#entry-fields'));
  await page.click('#entry-submit');
}

async function recordOk(page, type, fill) {
  await record(page, type, fill);
  await page.locator('#entry-ok').filter({ hasText: 'Recorded' }).waitFor();
}

test('record, refuse, back up, restore, and stale-tab prompt', async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await openFinance(context);
  await page.locator('#team-name').filter({ hasText: 'Lions U12' }).waitFor();

  // An opening, a payment and an expense split over the families.
  await recordOk(page, 'opening', async (f) => {
    await f.locator('[name=account]').selectOption('Bank');
    await f.locator('[name=amount]').fill('500');
  });
  assert.equal(await balance(page, 'Bank').textContent(), '$500.00');
  await recordOk(page, 'payment', async (f) => {
    await f.locator('[name=playerId]').selectOption('p1');
    await f.locator('[name=account]').selectOption('Venmo');
    await f.locator('[name=amount]').fill('120.00');
  });
  assert.equal(await balance(page, 'Venmo').textContent(), '$120.00');
  await recordOk(page, 'expense', async (f) => {
    await f.locator('[name=account]').selectOption('Bank');
    await f.locator('[name=category]').selectOption('Team Meals');
    await f.locator('[name=payee]').fill('Pizza Place');
    await f.locator('[name=amount]').fill('90');
    await f.locator('[name=receipt]').fill('R-1');
    await f.locator('#split-even').click();
  });
  assert.equal(await balance(page, 'Bank').textContent(), '$410.00');
  assert.equal(await owes(page, 'p1').textContent(), '$90.00 credit');
  assert.equal(await owes(page, 'p2').textContent(), '$30.00');
  assert.match(await page.locator('#chart [data-category="Team Meals"]').textContent(), /\$90\.00 of \$0\.00/);

  // The form allows it, the server refuses it: its own words are shown.
  await record(page, 'transfer', async (f) => {
    await f.locator('[name=from]').selectOption('Zelle');
    await f.locator('[name=account]').selectOption('Bank');
    await f.locator('[name=amount]').fill('10');
  });
  await page.locator('#entry-error').filter({ hasText: 'Transfer exceeds the recorded source balance on that date.' }).waitFor();
  assert.equal(await balance(page, 'Bank').textContent(), '$410.00');

  // A correction marks the payment reversed and takes it out of the balances.
  await recordOk(page, 'reversal', async (f) => {
    const payment = await page.evaluate(() => [...document.querySelectorAll('#history tr')]
      .find((tr) => tr.textContent.includes('Payment from Ann Lee')).dataset.id);
    await f.locator('[name=reversalOf]').selectOption(payment);
    await f.locator('[name=note]').fill('Entered twice');
  });
  assert.equal(await balance(page, 'Venmo').textContent(), '$0.00');
  await page.locator('#history tr.reversed .tag.reversed').first().waitFor();

  // Export, change the ledger, then restore the export: preview, then apply.
  const [exported] = await Promise.all([page.waitForEvent('download'), page.click('#export')]);
  const backupPath = path.join(home, 'backup.json');
  await exported.saveAs(backupPath);
  const backup = JSON.parse(readFileSync(backupPath, 'utf8'));
  assert.equal(backup.format, 'halvik-finance-v1');
  assert.equal(backup.state.book.entries.length, 4);
  await recordOk(page, 'charge', async (f) => {
    await f.locator('[name=playerId]').selectOption('p3');
    await f.locator('[name=amount]').fill('25');
  });
  assert.equal(await owes(page, 'p3').textContent(), '$55.00');
  await page.setInputFiles('#restore-file', backupPath);
  await page.locator('#restore-summary').filter({ hasText: '4 entries in the backup, 5 entries in the ledger now' }).waitFor();
  await page.click('#restore-apply');
  await page.locator('#restore-ok').filter({ hasText: 'Backup restored' }).waitFor();
  assert.equal(await owes(page, 'p3').textContent(), '$30.00');
  const [recovered] = await Promise.all([page.waitForEvent('download'), page.click('#recovery')]);
  const replaced = JSON.parse(readFileSync(await recovered.path(), 'utf8'));
  assert.equal(replaced.format, 'halvik-finance-v1');
  assert.equal(replaced.state.book.entries.length, 5);

  // Two tabs: the second saves after the first and is asked to reload.
  const second = await openFinance(context);
  await recordOk(page, 'charge', async (f) => {
    await f.locator('[name=playerId]').selectOption('p2');
    await f.locator('[name=amount]').fill('5');
  });
  await record(second, 'charge', async (f) => {
    await f.locator('[name=playerId]').selectOption('p1');
    await f.locator('[name=amount]').fill('7.50');
  });
  await second.locator('#banner.show').filter({ hasText: 'Another tab changed this ledger. Reload Finance before recording more changes.' }).waitFor();
  assert.equal(await second.locator('#entry-fields [name=amount]').inputValue(), '7.50');
  await second.click('#reload');
  await second.locator('#workspace').waitFor({ state: 'visible' });
  await second.locator('#banner').waitFor({ state: 'hidden' });
  assert.equal(await owes(second, 'p2').textContent(), '$35.00');
  await context.close();
});

// The size text is drawn at on screen: its CSS size, times the scale of an
// SVG it sits in.
function renderedTextSizes(selector) {
  return [...document.querySelectorAll(selector)].filter((el) => el.textContent.trim() && !el.children.length)
    .map((el) => {
      const svg = el.closest('svg');
      const scale = svg && svg.getScreenCTM() ? svg.getScreenCTM().a : 1;
      return parseFloat(getComputedStyle(el).fontSize) * scale;
    });
}

test('a phone shows one column, what a family owes first, and readable chart text', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await openFinance(context);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'no sideways scroll');
  // Each family reads as a card: name and what it owes on the first line,
  // the figures behind it below.
  const row = page.locator('#players tr[data-player="p2"]');
  const owed = await row.locator('td.owes').boundingBox();
  assert.ok(owed.x + owed.width <= 390, 'what is owed is on screen');
  for (const cell of ['later', 'charged', 'paid', 'credits']) {
    const box = await row.locator(`td.${cell}`).boundingBox();
    assert.ok(box.y >= owed.y + owed.height - 1 && box.x + box.width <= 390, `${cell} below what is owed, on screen`);
  }
  const sizes = await page.evaluate(renderedTextSizes, '#chart *');
  assert.ok(sizes.length > 0);
  assert.ok(Math.min(...sizes) >= 12, `chart text sizes ${sizes}`);
  await context.close();
});

test('unavailable before a live refresh: the page says so', async () => {
  const other = mkdtempSync(path.join(tmpdir(), 'orvane-finance-empty-'));
  const { child, url } = await startServer(other);
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${url}finance`);
    await page.locator('#unavailable-text').filter({ hasText: 'Refresh your PlayMetrics dashboard before opening Finance.' }).waitFor({ timeout: TIMEOUT });
    // Only the explanation: nothing of the ledger can be used or exported.
    for (const hidden of ['#workspace', '#export', '#entry-submit']) {
      assert.equal(await page.locator(hidden).isVisible(), false, `${hidden} is hidden`);
    }
    await page.screenshot({ path: path.join(binDir, '..', 'screenshots', 'finance-unavailable.png') });
    await context.close();
  } finally {
    child.kill('SIGTERM');
    rmSync(other, { recursive: true, force: true });
  }
});
