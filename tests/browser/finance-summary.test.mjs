// What the finance page derives from a known ledger, in a real browser against
// the real server: the summary strip, what each family owes (payment plan,
// overpayment, fundraising credit), charging every family in one save, a
// family's statement and the spreadsheet exports, the refusal of a file that is
// not a backup, and screenshots at laptop and phone size under build/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { TIMEOUT, binDir, openFinance, seedAccount, startServer } from './finance-fixture.mjs';

const shots = path.join(binDir, '..', 'screenshots');
let home, server, browser, base;

const share = (amount) => [{ playerId: 'p1', amount }, { playerId: 'p2', amount }, { playerId: 'p3', amount }];
// Plan $150 up front + $100 later. Ann paid the up-front part, Ben paid more
// than everything, Cara's payment bounced (reversed) and she has a fundraising
// credit and a tournament charge. One out-of-pocket claim is waiting.
const ENTRIES = [
  { id: 'o1', type: 'opening', amount: 50000, date: '2025-01-05', account: 'Bank' },
  { id: 'pay1', type: 'payment', amount: 15000, date: '2025-01-10', account: 'Venmo', playerId: 'p1' },
  { id: 'pay2', type: 'payment', amount: 33357, date: '2025-01-11', account: 'Bank', playerId: 'p2', method: 'check 1042' },
  { id: 'pay3', type: 'payment', amount: 5000, date: '2025-01-12', account: 'Zelle', playerId: 'p3' },
  { id: 'rev1', type: 'reversal', amount: 5000, date: '2025-01-13', reversalOf: 'pay3', note: 'Bounced' },
  { id: 'ex1', type: 'expense', amount: 9000, date: '2025-02-01', account: 'Bank', category: 'Team Meals', payee: 'Pizza Place', allocations: share(3000), receiptRequired: true, receipt: 'R-1' },
  { id: 'fr1', type: 'fundraising', amount: 6000, date: '2025-02-02', account: 'Cash App', source: 'Car wash' },
  { id: 'al1', type: 'allocation', amount: 2000, date: '2025-02-03', playerId: 'p3', source: 'Car wash', note: '=SUM(A1)' },
  { id: 'ch1', type: 'charge', amount: 4000, date: '2025-02-04', playerId: 'p3', note: 'Tournament, spring' },
  { id: 'ex2', type: 'expense', amount: 4500, date: '2025-02-05', account: 'Payable', category: 'Referee Fees', payee: 'Ref assoc', allocations: share(1500), receiptRequired: true, receipt: 'R-2' },
];

// Saves the known ledger through the page's own origin and token, then reloads.
async function seedLedger(page) {
  await page.evaluate(async (entries) => {
    const read = await (await fetch('/api/finance')).json();
    const state = read.state;
    state.paymentPlan = { upfront: 15000, later: 10000 };
    state.budget['Team Meals'] = 10000;
    state.budget['Referee Fees'] = 3000;
    state.book.entries = entries;
    const answer = await fetch('/api/finance', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Halvik-Token': window.__HALVIK_TOKEN },
      body: JSON.stringify({ scope: read.scope, revision: read.revision, state }),
    });
    if (!answer.ok) throw new Error(await answer.text());
  }, ENTRIES);
  await page.reload();
  await page.locator('#workspace').waitFor({ state: 'visible' });
}

const stored = (page) => page.evaluate(async () => (await fetch('/api/finance')).json());
const text = (page, selector) => page.locator(selector).innerText();
const family = async (page, id) => {
  const row = page.locator(`#players tr[data-player="${id}"]`);
  const cell = async (name) => (await row.locator(`td.${name}`).textContent()).trim();
  return { owes: await cell('owes'), later: await cell('later'), charged: await cell('charged'), paid: await cell('paid'), credits: await cell('credits') };
};

async function downloadText(page, selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: file.suggestedFilename(), text: readFileSync(await file.path(), 'utf8') };
}

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'orvane-finance-summary-'));
  seedAccount(home);
  ({ child: server, url: base } = await startServer(home));
  browser = await chromium.launch({ executablePath: process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true });
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
});

test('summary, families, statement and exports of a known ledger; bulk charge in one save', async () => {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1366, height: 768 } });
  const page = await openFinance(context, base);
  await seedLedger(page);

  // The summary strip.
  assert.equal(await text(page, '#sum-cash-total'), '$953.57');
  assert.deepEqual(await page.locator('#balances li').evaluateAll((lis) => lis.map((li) => li.innerText.replace(/\s+/g, ' '))),
    ['Bank $743.57', 'Venmo $150.00', 'Zelle $0.00', 'Cash App $60.00']);
  assert.equal(await text(page, '#sum-spent-total'), '$135.00');
  assert.equal(await text(page, '#sum-spent-detail'), 'of $130.00 budgeted (104%). Over budget: Referee Fees by $15.00.');
  assert.equal(await text(page, '#sum-owe-now'), '$260.00');
  assert.equal(await text(page, '#sum-owe-detail'), '2 families owe this now. $200.00 more is due later from 2 families. 1 family has a credit.');
  assert.equal(await text(page, '#sum-claims-total'), '$45.00');
  assert.equal(await text(page, '#sum-claims-detail'), '1 claim is waiting to be paid back.');
  assert.equal(await text(page, '#sum-next-text'), 'Pay back 1 out-of-pocket claim ($45.00).');

  // Per family, sorted by what is owed; the plan counts, an overpayment is a credit.
  assert.deepEqual(await page.locator('#players tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.player)), ['p3', 'p1', 'p2']);
  assert.deepEqual(await family(page, 'p3'), { owes: '$215.00', later: '$100.00', charged: '$335.00', paid: '$0.00', credits: '$20.00' });
  assert.deepEqual(await family(page, 'p1'), { owes: '$45.00', later: '$100.00', charged: '$295.00', paid: '$150.00', credits: '$0.00' });
  assert.deepEqual(await family(page, 'p2'), { owes: '$38.57 credit', later: '$0.00', charged: '$295.00', paid: '$333.57', credits: '$0.00' });

  // A family's own button opens the payment form with what it owes now.
  await page.click('#players tr[data-player="p3"] .payment-open');
  assert.equal(await page.inputValue('#entry-type'), 'payment');
  assert.equal(await page.inputValue('#entry-fields [name=playerId]'), 'p3');
  assert.equal(await page.inputValue('#entry-fields [name=amount]'), '215.00');

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(shots, 'finance-1366x768.png'), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, 'no sideways scroll on a phone');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(shots, 'finance-390x844.png'), fullPage: true });
  await page.setViewportSize({ width: 1366, height: 768 });

  // The whole book for a spreadsheet: every entry, its status, formulas defused.
  const book = await downloadText(page, '#export-csv');
  assert.match(book.name, /^finance-entries-Lions-U12-\d{4}-\d{2}-\d{2}\.csv$/);
  const lines = book.text.trimEnd().split('\r\n');
  assert.equal(lines.length, ENTRIES.length + 1);
  assert.equal(lines[0], 'Date,Type,Description,Amount,Cash effect,Account,From,Family,Category,Payee,Source,Receipt,Note,Status,Entry id,Reverses,Claim');
  assert.equal(lines[4], '2025-01-12,Family payment,Payment from Cara Diaz into Zelle,50.00,0.00,Zelle,,Cara Diaz,,,,,,Reversed 2025-01-13,pay3,,');
  assert.equal(lines[8], `2025-02-03,Fundraising credit to a player,"Credit from ""Car wash"" to Cara Diaz",20.00,0.00,,,Cara Diaz,,,Car wash,,'=SUM(A1),Active,al1,,`);
  assert.equal(lines[10], '2025-02-05,Expense,Referee Fees: Ref assoc (paid out of pocket),45.00,0.00,Payable,,,Referee Fees,Ref assoc,,R-2,,Active,ex2,,');

  // Cara's statement: a printable page and its CSV, from the state in the page.
  await page.click('#players tr[data-player="p3"] .statement-open');
  await page.locator('#statement').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#workspace').isVisible(), false);
  assert.equal(await text(page, '#statement-name'), 'Statement for Cara Diaz');
  assert.deepEqual(await page.locator('#statement-due > div').evaluateAll((ds) => ds.map((d) => d.innerText.replace(/\s+/g, ' '))),
    ['Charged so far $235.00', 'Paid or credited $20.00', 'Due now $215.00', 'Due later (payment plan) $100.00']);
  assert.deepEqual(await page.locator('#statement-lines tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.innerText.replace(/\s+/g, ' ').trim()).join(' | '))), [
    ' | Payment plan, up front (due now) | $150.00 |  | $150.00',
    '2025-02-01 | Share of Team Meals: Pizza Place | $30.00 |  | $180.00',
    '2025-02-03 | Fundraising credit: Car wash =SUM(A1) |  | $20.00 | $160.00',
    '2025-02-04 | Charge Tournament, spring | $40.00 |  | $200.00',
    '2025-02-05 | Share of Referee Fees: Ref assoc | $15.00 |  | $215.00',
  ]);
  const csv = await downloadText(page, '#statement-csv');
  assert.match(csv.name, /^statement-Cara-Diaz-\d{4}-\d{2}-\d{2}\.csv$/);
  assert.equal(csv.text, [
    'Date,Description,Note,Charged,Paid or credited,Balance',
    ',"Payment plan, up front (due now)",,150.00,0.00,150.00',
    '2025-02-01,Share of Team Meals: Pizza Place,,30.00,0.00,180.00',
    "2025-02-03,Fundraising credit: Car wash,'=SUM(A1),0.00,20.00,160.00",
    '2025-02-04,Charge,"Tournament, spring",40.00,0.00,200.00',
    '2025-02-05,Share of Referee Fees: Ref assoc,,15.00,0.00,215.00',
    ',Due now,,,,215.00',
    ',Due later (payment plan),,,,100.00',
    ',Credit,,,,0.00',
    '',
  ].join('\r\n'));
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: path.join(shots, 'finance-statement-390x844.png'), fullPage: true });
  await page.setViewportSize({ width: 1366, height: 768 });
  // Printed, the statement stands alone: no buttons, no page title, no ledger.
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('#statement-lines').isVisible(), true);
  for (const gone of ['#statement-print', '#team-name', '#workspace']) {
    assert.equal(await page.locator(gone).isVisible(), false, `${gone} is not printed`);
  }
  await page.screenshot({ path: path.join(shots, 'finance-statement-print.png'), fullPage: true });
  await page.emulateMedia({ media: 'screen' });
  await page.click('#statement-back');
  await page.locator('#workspace').waitFor({ state: 'visible' });

  // Charge every family the plan's up-front part: previewed, then three
  // charges in one save. The plan part is now in the book, so nobody owes more.
  const before = await stored(page);
  await page.click('#bulk-open');
  await page.selectOption('#bulk-what', 'upfront');
  await page.click('#bulk-preview-button');
  assert.match(await text(page, '#bulk-summary'), /^3 charges of \$150\.00, \$450\.00 in all, dated \d{4}-\d{2}-\d{2}: Ann Lee, Ben Ortiz, Cara Diaz\. Nothing is saved until you press Save\.$/);
  assert.equal((await stored(page)).revision, before.revision, 'a preview saves nothing');
  await page.locator('#families').screenshot({ path: path.join(shots, 'finance-charge-preview-1366x768.png') });
  await page.click('#bulk-save');
  await page.locator('#bulk-ok').filter({ hasText: 'Recorded 3 charges of $150.00 in one save.' }).waitFor();
  const after1 = await stored(page);
  assert.equal(after1.revision, before.revision + 1);
  const added = after1.state.book.entries.slice(ENTRIES.length);
  assert.deepEqual(added.map((e) => [e.type, e.amount, e.playerId]), [['charge', 15000, 'p1'], ['charge', 15000, 'p2'], ['charge', 15000, 'p3']]);
  assert.ok(added.every((e) => e.id.startsWith('plan-upfront-')));
  assert.equal((await family(page, 'p3')).owes, '$215.00');
  assert.equal((await family(page, 'p2')).owes, '$38.57 credit');

  // The same part again is refused before anything is saved.
  await page.click('#bulk-open');
  await page.selectOption('#bulk-what', 'upfront');
  await page.click('#bulk-preview-button');
  await page.locator('#bulk-error').filter({ hasText: 'Every family has already been charged that part of the payment plan.' }).waitFor();

  // A typed amount for everyone.
  await page.selectOption('#bulk-what', 'other');
  await page.fill('#bulk-amount', '12.50');
  await page.fill('#bulk-note', 'Photo day');
  await page.click('#bulk-preview-button');
  await page.click('#bulk-save');
  await page.locator('#bulk-ok').filter({ hasText: 'Recorded 3 charges of $12.50 in one save.' }).waitFor();
  const after2 = await stored(page);
  assert.equal(after2.revision, after1.revision + 1);
  assert.deepEqual(after2.state.book.entries.slice(-3).map((e) => [e.amount, e.note, e.playerId]), [[1250, 'Photo day', 'p1'], [1250, 'Photo day', 'p2'], [1250, 'Photo day', 'p3']]);
  assert.equal((await family(page, 'p3')).owes, '$227.50');
  assert.equal((await family(page, 'p2')).owes, '$26.07 credit');
  await context.close();
});

test('a file that is not a backup of this ledger is refused in plain words', async () => {
  const context = await browser.newContext();
  const page = await openFinance(context, base);
  const expected = 'Choose a backup file made with \u201cExport backup\u201d on this page (a .json file whose \u201cformat\u201d is \u201chalvik-finance-v1\u201d).';
  for (const [label, content, message] of [
    ['unrelated JSON', '{"hello": 1}', `This file is not an Orvane Finance backup. ${expected}`],
    ['another format', '{"format": "prototype-v0", "state": {}}', `This file is not an Orvane Finance backup (its format is \u201cprototype-v0\u201d). ${expected}`],
    ['not JSON', 'Date,Amount\n2025-01-01,5\n', `This file is not an Orvane Finance backup. ${expected}`],
    ['another team', '{"format": "halvik-finance-v1", "scope": "0000", "team": "Hawks U10", "state": {}}',
      'This backup is of \u201cHawks U10\u201d, made under a different account or team. Choose a backup exported from this team\'s Finance page.'],
  ]) {
    await page.setInputFiles('#restore-file', { name: 'other.json', mimeType: 'application/json', buffer: Buffer.from(content) });
    await page.locator('#restore-error').filter({ hasText: message }).waitFor();
    assert.equal(await page.locator('#restore-preview').isVisible(), false, label);
  }
  await context.close();
});
