// The treasurer's ledger as the page sees it: constants, money text and
// everything derived from a state (active entries, balances, what each family
// owes, the summary, statements and spreadsheet exports, the choices each form
// may offer). Pure functions; the server remains the judge of every save.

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
    case "charge": {
      const part = planPartOf(entry);
      return part ? `${PLAN_PARTS[part].label}: ${name(entry.playerId)}` : `Charge to ${name(entry.playerId)}`;
    }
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

// ---- What each family owes ----

// The two parts of the family payment plan. A charge recorded from a plan part
// ("Charge every family") gets an id starting with the part's prefix, so the
// page can tell that part has been billed and stops counting it separately.
export const PLAN_PARTS = {
  upfront: { label: "Payment plan, up front", prefix: "plan-upfront-" },
  later: { label: "Payment plan, later part", prefix: "plan-later-" },
};

// "upfront", "later" or null: the plan part a charge was recorded for.
export function planPartOf(entry) {
  if (entry.type !== "charge" || typeof entry.id !== "string") return null;
  for (const [part, { prefix }] of Object.entries(PLAN_PARTS)) {
    if (entry.id.startsWith(prefix)) return part;
  }
  return null;
}

// A fresh id for a charge of `part` ("upfront" | "later" | null).
export function chargeId(part) {
  return part ? `${PLAN_PARTS[part].prefix}${newId("charge")}` : newId("charge");
}

// Per family, from the active entries and the payment plan:
//   charges   active charges to the player
//   shares    the player's allocations of active expenses
//   planNow   the plan's up-front part while no charge of it is recorded
//   planLater the plan's later part while no charge of it is recorded
//   charged   charges + shares + planNow + planLater
//   paid      active payments;  credits: active fundraising credits
//   owedNow   what is due now: charges + shares + planNow - paid - credits, at least 0
//   owedLater what is still to come of planLater once payments cover what is due now
//   credit    what was paid beyond everything, the plan's later part included
// Sorted by what is due now, then due later, largest first; then by name.
export function familyBalances(state) {
  const plan = state.paymentPlan || null;
  const rows = new Map(state.players.map((p) => [p.id, {
    id: p.id, name: p.name, charges: 0, shares: 0, paid: 0, credits: 0,
    billed: { upfront: false, later: false },
  }]));
  for (const e of activeEntries(state.book.entries)) {
    const row = rows.get(e.playerId);
    if (e.type === "charge" && row) {
      row.charges += e.amount;
      const part = planPartOf(e);
      if (part) row.billed[part] = true;
    } else if (e.type === "payment" && row) {
      row.paid += e.amount;
    } else if (e.type === "allocation" && row) {
      row.credits += e.amount;
    } else if (e.type === "expense") {
      for (const a of e.allocations || []) {
        if (rows.has(a.playerId)) rows.get(a.playerId).shares += a.amount;
      }
    }
  }
  const out = [...rows.values()].map((r) => {
    const planNow = plan && !r.billed.upfront ? plan.upfront : 0;
    const planLater = plan && !r.billed.later ? plan.later : 0;
    const now = r.charges + r.shares + planNow - r.paid - r.credits;
    const total = now + planLater;
    return {
      id: r.id, name: r.name, charges: r.charges, shares: r.shares, planNow, planLater,
      charged: r.charges + r.shares + planNow + planLater, paid: r.paid, credits: r.credits,
      owedNow: Math.max(0, now), owedLater: Math.max(0, Math.min(planLater, total)),
      credit: Math.max(0, -total), billed: r.billed,
    };
  });
  return out.sort((a, b) => b.owedNow - a.owedNow || b.owedLater - a.owedLater ||
    a.credit - b.credit || a.name.localeCompare(b.name));
}

// ---- The summary strip ----

// Cash per account and in total, spending against budget, who owes, claims
// waiting and the one next thing to do.
export function summary(state) {
  const entries = state.book.entries;
  const cash = balances(entries);
  const cashTotal = ACCOUNTS.reduce((sum, a) => sum + cash[a], 0);
  const categories = budgetVsActual(state);
  const spent = categories.reduce((sum, c) => sum + c.actual, 0);
  const budget = categories.reduce((sum, c) => sum + c.budget, 0);
  const over = categories.filter((c) => c.actual > c.budget).map((c) => ({ ...c, by: c.actual - c.budget }));
  const families = familyBalances(state);
  const owingNow = families.filter((f) => f.owedNow > 0);
  const owingLater = families.filter((f) => f.owedLater > 0);
  const claims = openClaims(entries);
  const owing = {
    count: owingNow.length, now: owingNow.reduce((sum, f) => sum + f.owedNow, 0),
    laterCount: owingLater.length, later: owingLater.reduce((sum, f) => sum + f.owedLater, 0),
    credits: families.filter((f) => f.credit > 0).length,
  };
  const claimInfo = {
    count: claims.length, total: claims.reduce((sum, e) => sum + e.amount, 0),
    missingReceipt: claims.filter((e) => isBlank(e.receipt)).length, list: claims,
  };
  return {
    cash, cashTotal, spent, budget, over, owing, claims: claimInfo,
    next: nextStep({ entries, families, owing, claims: claimInfo, over, budget, spent }),
  };
}

// The most pressing thing, as {text, target, type}: `target` is the id of the
// part of the page where it is done, `type` the transaction form to open.
function nextStep({ entries, families, owing, claims, over, budget, spent }) {
  if (!entries.length) {
    return { text: "Record what each account holds today (its opening balance).", target: "record", type: "opening" };
  }
  const unreceipted = claims.list.find((e) => isBlank(e.receipt));
  if (unreceipted) {
    return { text: `Add the receipt reference for the out-of-pocket expense to ${unreceipted.payee} (${dollars(unreceipted.amount)}) so it can be paid back.`, target: "history" };
  }
  if (claims.count) {
    const one = claims.count === 1;
    return { text: `Pay back ${claims.count} out-of-pocket claim${one ? "" : "s"} (${dollars(claims.total)}).`, target: "record", type: "settlement" };
  }
  if (owing.count) {
    const top = families[0];
    return { text: `Collect ${dollars(owing.now)} from ${owing.count} ${owing.count === 1 ? "family" : "families"}; ${top.name} owes the most (${dollars(top.owedNow)}).`, target: "families", type: "payment" };
  }
  if (over.length) {
    const worst = [...over].sort((a, b) => b.by - a.by)[0];
    return { text: `${worst.category} is ${dollars(worst.by)} over budget.`, target: "budget" };
  }
  if (budget === 0 && spent > 0) {
    return { text: "Set the season budget per category to see spending against it.", target: "budget" };
  }
  if (owing.laterCount) {
    return { text: `Nothing is due now; ${dollars(owing.later)} is due later from ${owing.laterCount} ${owing.laterCount === 1 ? "family" : "families"}.`, target: "families" };
  }
  return { text: "All settled: no family owes anything and no claim is waiting.", target: "" };
}

// ---- Charging every family at once ----

// The charges "Charge every family" would record: one per player, of the plan
// part's amount (`part` "upfront" | "later") or of `amount` cents (`part`
// null). Players already charged that plan part are skipped. Gives {entries,
// skipped: [names]}; throws an Error with a sentence when nothing can be charged.
export function bulkCharges(state, { part = null, amount = 0, date, note }) {
  const plan = state.paymentPlan;
  if (part && !plan) throw new Error("Save a family payment plan first, or charge another amount.");
  const cents = part ? plan[part] : amount;
  if (!Number.isSafeInteger(cents) || cents < 1 || cents > MAX_AMOUNT) {
    throw new Error(part ? "That part of the payment plan is $0.00; there is nothing to charge." : "Enter the amount to charge each family, for example 40.00.");
  }
  const billed = new Map(familyBalances(state).map((f) => [f.id, f.billed]));
  const entries = [], skipped = [];
  for (const p of state.players) {
    if (part && billed.get(p.id)[part]) { skipped.push(p.name); continue; }
    const entry = { id: chargeId(part), type: "charge", amount: cents, date, playerId: p.id };
    if (!isBlank(note)) entry.note = note.trim();
    entries.push(entry);
  }
  if (!entries.length) throw new Error("Every family has already been charged that part of the payment plan.");
  return { entries, skipped };
}

// ---- Statements ----

// A family's statement: the active entries that concern it in date order
// (charges, expense shares, payments, fundraising credits), the plan's
// up-front part first while it is not charged, each line with the running
// balance; then what is due now, due later and any credit.
export function statement(state, playerId) {
  const family = familyBalances(state).find((f) => f.id === playerId);
  if (!family) return null;
  const lines = [];
  const active = activeEntries(state.book.entries);
  active.forEach((e, order) => {
    if (e.type === "charge" && e.playerId === playerId) {
      const part = planPartOf(e);
      lines.push({ date: e.date, order, text: part ? PLAN_PARTS[part].label : "Charge", note: e.note || "", charged: e.amount, paid: 0 });
    } else if (e.type === "payment" && e.playerId === playerId) {
      lines.push({ date: e.date, order, text: `Payment (${e.account})`, note: [e.method, e.note].filter((t) => !isBlank(t)).join("; "), charged: 0, paid: e.amount });
    } else if (e.type === "allocation" && e.playerId === playerId) {
      lines.push({ date: e.date, order, text: `Fundraising credit: ${e.source}`, note: e.note || "", charged: 0, paid: e.amount });
    } else if (e.type === "expense") {
      const share = (e.allocations || []).find((a) => a.playerId === playerId);
      if (share && share.amount > 0) {
        lines.push({ date: e.date, order, text: `Share of ${e.category}: ${e.payee}`, note: e.note || "", charged: share.amount, paid: 0 });
      }
    }
  });
  lines.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.order - b.order));
  if (family.planNow) lines.unshift({ date: "", text: `${PLAN_PARTS.upfront.label} (due now)`, note: "", charged: family.planNow, paid: 0 });
  let balance = 0;
  for (const line of lines) {
    balance += line.charged - line.paid;
    line.balance = balance;
    delete line.order;
  }
  return { family, lines, dueNow: family.owedNow, dueLater: family.owedLater, planLater: family.planLater, credit: family.credit };
}

// ---- Spreadsheet (CSV) exports ----

// Cents as a plain spreadsheet number: "1234.56", "-38.57".
export function csvAmount(cents) {
  const negative = cents < 0;
  const abs = Math.abs(cents);
  return `${negative ? "-" : ""}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, "0")}`;
}

// One CSV line (RFC 4180 quoting). Text cells that a spreadsheet would run as
// a formula (starting with =, +, -, @, tab or carriage return) get a leading
// apostrophe; numbers are passed as numbers.
export function csvLine(cells) {
  return cells.map((cell) => {
    if (typeof cell === "number") return String(cell);
    let text = String(cell ?? "");
    if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
    return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  }).join(",") + "\r\n";
}

// The statement of `playerId` as CSV: the lines, then what is due.
export function statementCsv(state, playerId) {
  const st = statement(state, playerId);
  if (!st) return "";
  let out = csvLine(["Date", "Description", "Note", "Charged", "Paid or credited", "Balance"]);
  for (const l of st.lines) out += csvLine([l.date, l.text, l.note, csvAmount(l.charged), csvAmount(l.paid), csvAmount(l.balance)]);
  out += csvLine(["", "Due now", "", "", "", csvAmount(st.dueNow)]);
  out += csvLine(["", "Due later (payment plan)", "", "", "", csvAmount(st.dueLater)]);
  out += csvLine(["", "Credit", "", "", "", csvAmount(st.credit)]);
  return out;
}

// Every entry of the book, in the order recorded, as CSV.
export function bookCsv(state) {
  const names = new Map(state.players.map((p) => [p.id, p.name]));
  const reversedBy = reversalsById(state.book.entries);
  let out = csvLine(["Date", "Type", "Description", "Amount", "Cash effect", "Account", "From", "Family",
    "Category", "Payee", "Source", "Receipt", "Note", "Status", "Entry id", "Reverses", "Claim"]);
  for (const e of state.book.entries) {
    const reversed = reversedBy.has(e.id);
    let effect = 0;
    if (!reversed && e.type !== "reversal") {
      if (["opening", "payment", "fundraising"].includes(e.type) && ACCOUNTS.includes(e.account)) effect = e.amount;
      if (["expense", "settlement"].includes(e.type) && ACCOUNTS.includes(e.account)) effect = -e.amount;
    }
    const status = e.type === "reversal" ? "Correction" : reversed ? `Reversed ${reversedBy.get(e.id).date}` : "Active";
    out += csvLine([e.date, TYPES[e.type] || e.type, describe(e, state), csvAmount(e.amount),
      e.type === "transfer" ? "0.00" : csvAmount(effect), e.account || "", e.from || "",
      e.playerId ? names.get(e.playerId) || e.playerId : "", e.category || "", e.payee || "", e.source || "",
      e.receipt || "", e.note || "", status, e.id, e.reversalOf || "", e.claimId || ""]);
  }
  return out;
}

// ---- Restore files ----

// Why `value` (a parsed file) cannot be a backup of this ledger, or null.
export function backupProblem(value) {
  const expected = "Choose a backup file made with \u201cExport backup\u201d on this page (a .json file whose \u201cformat\u201d is \u201chalvik-finance-v1\u201d).";
  if (!value || typeof value !== "object" || Array.isArray(value)) {
    return `This file is not an Orvane Finance backup. ${expected}`;
  }
  if (value.format !== "halvik-finance-v1" || !value.state || typeof value.state !== "object") {
    return `This file is not an Orvane Finance backup${typeof value.format === "string" ? ` (its format is \u201c${value.format}\u201d)` : ""}. ${expected}`;
  }
  return null;
}
