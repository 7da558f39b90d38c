// The treasurer's ledger as the page sees it: constants, money text and
// everything derived from a state (active entries, balances, per-player and
// per-category totals, the choices each form may offer). Pure functions; the
// server remains the judge of every save.

export const CATEGORIES = [
  "League Fees",
  "Referee Fees",
  "Tournament Entry Fees",
  "Coach Travel \u2014 Per Diem",
  "Coach Travel \u2014 Fuel",
  "Coach Travel \u2014 Hotel",
  "Coach Travel \u2014 Airfare",
  "Facility Rentals",
  "Winter Facility Fees",
  "Team Meals",
  "Team Equipment",
  "Post-Season Expenses",
];

export const ACCOUNTS = [
  "Bank", "Venmo", "Zelle", "PayPal", "Cash App", "Petty cash", "Checks awaiting deposit",
  "PlayMetrics",
];

export const PAYABLE = "Payable";

export const TYPES = {
  opening: "Opening balance",
  payment: "Family payment",
  expense: "Expense",
  fundraising: "Fundraising received",
  allocation: "Fundraising credit to a player",
  charge: "Charge to a family",
  settlement: "Reimbursement paid",
  transfer: "Transfer between accounts",
  reversal: "Correction (reversal)",
};

export const MAX_AMOUNT = 10000000000;

// Cents to "$1,234.56" (negative: "-$1,234.56").
export function dollars(cents) {
  const negative = cents < 0;
  const abs = Math.abs(cents);
  const whole = Math.floor(abs / 100).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  const part = String(abs % 100).padStart(2, "0");
  return `${negative ? "-" : ""}$${whole}.${part}`;
}

// Dollar text ("12", "12.5", "$1,234.56") to integer cents, read digit by digit
// (never through a float). null when the text is not an amount.
export function parseDollars(text) {
  const clean = String(text ?? "").trim().replace(/^\$/, "").replace(/,/g, "");
  const match = /^(\d+)(?:\.(\d{0,2}))?$/.exec(clean);
  if (!match) return null;
  const cents = Number(match[1]) * 100 + Number((match[2] || "").padEnd(2, "0"));
  return Number.isSafeInteger(cents) ? cents : null;
}

export function isBlank(text) {
  return typeof text !== "string" || text.trim() === "";
}

export function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function newId(type) {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${type}-${Date.now().toString(36)}-${hex}`;
}

// The entries that still count: everything but reversals and what they reversed.
export function activeEntries(entries) {
  const reversed = new Set();
  for (const e of entries) if (e.type === "reversal") reversed.add(e.reversalOf);
  return entries.filter((e) => e.type !== "reversal" && !reversed.has(e.id));
}

// Map of reversed entry id to the reversal that cancelled it.
export function reversalsById(entries) {
  const map = new Map();
  for (const e of entries) if (e.type === "reversal") map.set(e.reversalOf, e);
  return map;
}

// Balance of each money account in cents.
export function balances(entries) {
  const out = Object.fromEntries(ACCOUNTS.map((a) => [a, 0]));
  const move = (account, delta) => {
    if (account in out) out[account] += delta;
  };
  for (const e of activeEntries(entries)) {
    if (e.type === "opening" || e.type === "payment" || e.type === "fundraising") {
      move(e.account, e.amount);
    } else if (e.type === "expense" || e.type === "settlement") {
      move(e.account, -e.amount);
    } else if (e.type === "transfer") {
      move(e.account, e.amount);
      move(e.from, -e.amount);
    }
  }
  return out;
}

// Per player: charges, expense shares, payments, fundraising credits, and what
// the family owes (charges + shares - payments - credits).
export function playerSummary(state) {
  const rows = new Map(state.players.map((p) => [p.id, {
    id: p.id, name: p.name, charges: 0, shares: 0, payments: 0, credits: 0, owes: 0,
  }]));
  for (const e of activeEntries(state.book.entries)) {
    if (e.type === "charge" && rows.has(e.playerId)) rows.get(e.playerId).charges += e.amount;
    if (e.type === "payment" && rows.has(e.playerId)) rows.get(e.playerId).payments += e.amount;
    if (e.type === "allocation" && rows.has(e.playerId)) rows.get(e.playerId).credits += e.amount;
    if (e.type === "expense") {
      for (const a of e.allocations || []) {
        if (rows.has(a.playerId)) rows.get(a.playerId).shares += a.amount;
      }
    }
  }
  for (const row of rows.values()) row.owes = row.charges + row.shares - row.payments - row.credits;
  return [...rows.values()];
}

// Budget and actual spending per category.
export function budgetVsActual(state) {
  const actual = Object.fromEntries(CATEGORIES.map((c) => [c, 0]));
  for (const e of activeEntries(state.book.entries)) {
    if (e.type === "expense" && e.category in actual) actual[e.category] += e.amount;
  }
  return CATEGORIES.map((c) => ({ category: c, budget: state.budget[c] || 0, actual: actual[c] }));
}

// Fundraising received minus credited, per source.
export function sourceBalances(entries) {
  const sums = new Map();
  for (const e of activeEntries(entries)) {
    if (e.type !== "fundraising" && e.type !== "allocation") continue;
    sums.set(e.source, (sums.get(e.source) || 0) + (e.type === "fundraising" ? e.amount : -e.amount));
  }
  return sums;
}

// Out-of-pocket expenses with a receipt that no active settlement has paid.
export function openClaims(entries) {
  const active = activeEntries(entries);
  const paid = new Set(active.filter((e) => e.type === "settlement").map((e) => e.claimId));
  return active.filter((e) => e.type === "expense" && e.account === PAYABLE && !paid.has(e.id));
}

// Active entries a reversal may cancel (an expense whose reimbursement stands
// must wait until that settlement is reversed).
export function reversibleEntries(entries) {
  const active = activeEntries(entries);
  const paid = new Set(active.filter((e) => e.type === "settlement").map((e) => e.claimId));
  return active.filter((e) => !paid.has(e.id));
}

// Accounts that may still receive an opening balance (no active activity).
export function openableAccounts(entries) {
  const used = new Set();
  for (const e of activeEntries(entries)) {
    used.add(e.account);
    if (e.from) used.add(e.from);
  }
  return ACCOUNTS.filter((a) => !used.has(a));
}

// Games without an active expense naming them.
export function unpaidGames(games, entries) {
  const paid = new Set(activeEntries(entries).filter((e) => e.gameId).map((e) => e.gameId));
  return (games || []).filter((g) => !paid.has(g.id));
}

// Splits `amount` cents over `count` shares as evenly as whole cents allow.
export function evenSplit(amount, count) {
  if (count <= 0) return [];
  const base = Math.floor(amount / count);
  return Array.from({ length: count }, (_, i) => base + (i < amount - base * count ? 1 : 0));
}

// One line describing an entry for the history and the reversal choices.
export function describe(entry, state) {
  const name = (id) => (state.players.find((p) => p.id === id) || { name: id }).name;
  switch (entry.type) {
    case "opening": return `Opening balance, ${entry.account}`;
    case "payment": return `Payment from ${name(entry.playerId)} into ${entry.account}`;
    case "expense": return `${entry.category}: ${entry.payee} (${entry.account === PAYABLE ? "paid out of pocket" : entry.account})`;
    case "fundraising": return `Fundraising "${entry.source}" into ${entry.account}`;
    case "allocation": return `Credit from "${entry.source}" to ${name(entry.playerId)}`;
    case "charge": return `Charge to ${name(entry.playerId)}`;
    case "settlement": return `Reimbursement from ${entry.account}`;
    case "transfer": return `Transfer ${entry.from} \u2192 ${entry.account}`;
    case "reversal": return `Correction: ${entry.note}`;
    default: return entry.type;
  }
}

// The backup document the server's restore accepts.
export function backupDocument(scope, team, revision, state) {
  return { format: "halvik-finance-v1", scope, team, revision, state };
}

export function entryCount(state) {
  return (state && state.book && Array.isArray(state.book.entries)) ? state.book.entries.length : 0;
}
