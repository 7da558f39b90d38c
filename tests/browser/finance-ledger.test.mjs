// The finance page's own arithmetic (resources/finance/ledger.js), run in
// node without a browser: what a family owes under a payment plan, charging
// every family, the spreadsheet cells and the restore-file check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const L = await import(pathToFileURL(path.join(here, '..', '..', 'resources', 'finance', 'ledger.js')));

const players = [{ id: 'a', name: 'Ann' }, { id: 'b', name: 'Ben' }];
const stateWith = (entries, paymentPlan) => ({
  version: 1, players, budget: Object.fromEntries(L.CATEGORIES.map((c) => [c, 0])),
  book: { version: 1, playerIds: ['a', 'b'], categories: L.CATEGORIES, entries },
  ...(paymentPlan ? { paymentPlan } : {}),
});
let n = 0;
const e = (type, amount, fields = {}) => ({ id: `${type}-${++n}`, type, amount, date: '2025-03-01', ...fields });
const pay = (amount) => e('payment', amount, { account: 'Bank', playerId: 'a' });
const plan = { upfront: 15000, later: 10000 };

test('what a family owes: plan parts, payments, credits, shares and reversals', () => {
  const charge = e('charge', 4000, { playerId: 'a' });
  const cases = [
    // [label, entries, plan, expected for Ann {owedNow, owedLater, credit, charged}]
    ['no plan, nothing recorded', [], null, { owedNow: 0, owedLater: 0, credit: 0, charged: 0 }],
    ['no plan, a charge partly paid', [charge, pay(1500)], null, { owedNow: 2500, owedLater: 0, credit: 0, charged: 4000 }],
    ['no plan, paid too much', [charge, pay(5000)], null, { owedNow: 0, owedLater: 0, credit: 1000, charged: 4000 }],
    ['plan, nothing paid', [], plan, { owedNow: 15000, owedLater: 10000, credit: 0, charged: 25000 }],
    ['plan, up front paid', [pay(15000)], plan, { owedNow: 0, owedLater: 10000, credit: 0, charged: 25000 }],
    ['plan, paid into the later part', [pay(20000)], plan, { owedNow: 0, owedLater: 5000, credit: 0, charged: 25000 }],
    ['plan, paid beyond it', [pay(30000)], plan, { owedNow: 0, owedLater: 0, credit: 5000, charged: 25000 }],
    ['plan, up front charged in the book', [e('charge', 15000, { id: 'plan-upfront-x', playerId: 'a' })], plan,
      { owedNow: 15000, owedLater: 10000, credit: 0, charged: 25000 }],
    ['plan, later part charged: due now', [e('charge', 10000, { id: 'plan-later-x', playerId: 'a' })], plan,
      { owedNow: 25000, owedLater: 0, credit: 0, charged: 25000 }],
    ['plan, reversed plan charge counts the plan again', [e('charge', 15000, { id: 'plan-upfront-y', playerId: 'a' }),
      e('reversal', 15000, { reversalOf: 'plan-upfront-y', note: 'x' })], plan, { owedNow: 15000, owedLater: 10000, credit: 0, charged: 25000 }],
    ['plan, fundraising credit and expense share', [
      e('expense', 3000, { account: 'Bank', category: 'Team Meals', payee: 'P', allocations: [{ playerId: 'a', amount: 1000 }, { playerId: 'b', amount: 2000 }], receiptRequired: true }),
      e('fundraising', 5000, { account: 'Bank', source: 'S' }), e('allocation', 5000, { playerId: 'a', source: 'S' })], plan,
      { owedNow: 11000, owedLater: 10000, credit: 0, charged: 26000 }],
  ];
  for (const [label, entries, withPlan, expected] of cases) {
    const ann = L.familyBalances(stateWith(entries, withPlan)).find((f) => f.id === 'a');
    const got = Object.fromEntries(Object.keys(expected).map((k) => [k, ann[k]]));
    assert.deepEqual(got, expected, label);
  }
});

test('families are sorted by what is due now, then later, credits last', () => {
  const state = stateWith([pay(30000), e('payment', 1000, { account: 'Bank', playerId: 'b' })], plan);
  assert.deepEqual(L.familyBalances(state).map((f) => [f.name, f.owedNow, f.credit]), [['Ben', 14000, 0], ['Ann', 0, 5000]]);
});

test('charging every family: plan parts once each, typed amounts, refusals', () => {
  const state = stateWith([e('charge', 15000, { id: 'plan-upfront-1', playerId: 'a' })], plan);
  const upfront = L.bulkCharges(state, { part: 'upfront', date: '2025-04-01', note: '' });
  assert.deepEqual(upfront.skipped, ['Ann']);
  assert.deepEqual(upfront.entries.map((x) => [x.playerId, x.amount, x.date, x.id.startsWith('plan-upfront-'), 'note' in x]), [['b', 15000, '2025-04-01', true, false]]);
  const typed = L.bulkCharges(state, { amount: 1250, date: '2025-04-01', note: ' Photos ' });
  assert.deepEqual(typed.entries.map((x) => [x.playerId, x.amount, x.note, L.planPartOf(x)]), [['a', 1250, 'Photos', null], ['b', 1250, 'Photos', null]]);
  assert.equal(new Set(typed.entries.map((x) => x.id)).size, 2);
  for (const [label, state2, request, message] of [
    ['no plan', stateWith([]), { part: 'upfront' }, 'Save a family payment plan first, or charge another amount.'],
    ['plan part of $0', stateWith([], { upfront: 0, later: 5 }), { part: 'upfront' }, 'That part of the payment plan is $0.00; there is nothing to charge.'],
    ['no amount', stateWith([]), { amount: 0 }, 'Enter the amount to charge each family, for example 40.00.'],
    ['everyone charged', stateWith([e('charge', 1, { id: 'plan-later-1', playerId: 'a' }), e('charge', 1, { id: 'plan-later-2', playerId: 'b' })], plan),
      { part: 'later' }, 'Every family has already been charged that part of the payment plan.'],
  ]) {
    assert.throws(() => L.bulkCharges(state2, { date: '2025-04-01', note: '', ...request }), { message }, label);
  }
});

test('spreadsheet cells: quoting, formulas defused, amounts as numbers', () => {
  assert.equal(L.csvLine(['plain', 'a,b', 'say "hi"', 'two\nlines', '=1+2', '+x', '-y', '@z', 7, '']), 'plain,"a,b","say ""hi""","two\nlines",\'=1+2,\'+x,\'-y,\'@z,7,\r\n');
  assert.deepEqual([0, 5, 100, 123456, -3857].map(L.csvAmount), ['0.00', '0.05', '1.00', '1234.56', '-38.57']);
});

test('restore files: only a backup of this system passes', () => {
  for (const [label, value, passes] of [
    ['not JSON', undefined, false], ['a list', [], false], ['unrelated object', { hello: 1 }, false],
    ['another format', { format: 'demo-v1', state: {} }, false], ['backup without state', { format: 'halvik-finance-v1' }, false],
    ['a backup', { format: 'halvik-finance-v1', state: {} }, true],
  ]) {
    const problem = L.backupProblem(value);
    assert.equal(problem === null, passes, label);
    if (!passes) assert.match(problem, /Export backup.*halvik-finance-v1/, label);
  }
});

test('the next thing to do, most pressing first', () => {
  const opening = e('opening', 100000, { account: 'Bank' });
  const claim = (receipt) => e('expense', 4500, { account: 'Payable', category: 'Referee Fees', payee: 'Ref', allocations: [{ playerId: 'a', amount: 2250 }, { playerId: 'b', amount: 2250 }], receiptRequired: true, ...(receipt ? { receipt } : {}) });
  const both = (amount) => [e('payment', amount, { account: 'Bank', playerId: 'a' }), e('payment', amount, { account: 'Bank', playerId: 'b' })];
  const overBudget = stateWith([opening, e('expense', 2000, { account: 'Bank', category: 'Team Meals', payee: 'P', allocations: [{ playerId: 'a', amount: 1000 }, { playerId: 'b', amount: 1000 }], receiptRequired: true }), ...both(1000)]);
  overBudget.budget['Team Meals'] = 1500;
  for (const [label, state, text] of [
    ['nothing recorded', stateWith([]), 'Record what each account holds today (its opening balance).'],
    ['a claim without its receipt', stateWith([opening, claim('')]), 'Add the receipt reference for the out-of-pocket expense to Ref ($45.00) so it can be paid back.'],
    ['a claim to pay back', stateWith([opening, claim('R-1')]), 'Pay back 1 out-of-pocket claim ($45.00).'],
    ['families owe', stateWith([opening], plan), 'Collect $300.00 from 2 families; Ann owes the most ($150.00).'],
    ['over budget', overBudget, 'Team Meals is $5.00 over budget.'],
    ['only the later part is left', stateWith([opening, ...both(15000)], plan), 'Nothing is due now; $200.00 is due later from 2 families.'],
    ['all settled', stateWith([opening]), 'All settled: no family owes anything and no claim is waiting.'],
  ]) {
    assert.equal(L.summary(state).next.text, text, label);
  }
});
