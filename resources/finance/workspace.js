// The finance page: loads the ledger, renders it (summary, who owes what,
// budget, history, statements), and sends every change as a whole new state
// with the revision it was based on. The server judges each save; its refusal
// is shown in its own words, and a save that another tab beat (409) turns into
// a prompt to reload, keeping what was typed. When the ledger cannot be loaded
// only the explanation is shown.
import * as L from "./ledger.js";

const $ = (id) => document.getElementById(id);
const app = { scope: "", revision: 0, state: null, team: "", club: "", games: [], stale: false, next: null };

function esc(text) {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c]));
}

function options(list, selected) {
  return list.map(([value, label]) => `<option value="${esc(value)}"${value === selected ? " selected" : ""}>${esc(label)}</option>`).join("");
}

async function api(method, path, body) {
  if (app.sample && method !== "GET") {
    return { status: 0, data: { error: "This is a read-only sample season: nothing is saved." } };
  }
  const init = { method, headers: {}, cache: "no-store" };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.headers["X-Halvik-Token"] = window.__HALVIK_TOKEN || "";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    return { status: 0, data: { error: "Orvane is not reachable. Is the app still running?" } };
  }
  let data = {};
  try { data = await response.json(); } catch (err) { data = { error: `Unexpected answer (${response.status}).` }; }
  return { status: response.status, data };
}

function setText(id, text) { $(id).textContent = text || ""; }

function showStale(message) {
  app.stale = true;
  setText("banner-text", message || "Another tab changed this ledger. Reload Finance before recording more changes.");
  $("banner").classList.add("show");
  $("banner").scrollIntoView({ block: "nearest" });
}

// Sends `candidate`; on success it becomes the ledger. Gives null or the error text.
async function save(candidate) {
  const { status, data } = await api("POST", "/api/finance", { scope: app.scope, revision: app.revision, state: candidate });
  if (status === 200 && data.ok) {
    app.state = candidate;
    app.revision = data.revision;
    setText("save-status", `Saved \u00b7 revision ${app.revision}`);
    render();
    return null;
  }
  if (status === 409) showStale(data.error);
  return data.error || `Save failed (${status}).`;
}

// ---- Loading ----

async function load() {
  const { status, data } = await api("GET", "/api/finance");
  if (status !== 200) {
    app.state = null;
    $("workspace").hidden = true;
    $("statement").hidden = true;
    setText("save-status", "");
    const appStatus = window.OrvaneApp ? await window.OrvaneApp.status : null;
    if (appStatus && appStatus.demo) {
      $("unavailable").hidden = true;
      $("demo-finance").hidden = false;
      return;
    }
    $("unavailable").hidden = false;
    setText("unavailable-text", data.error || "Finance could not be loaded.");
    return;
  }
  Object.assign(app, { scope: data.scope, revision: data.revision, state: data.state, team: data.team, club: data.club, games: data.games || [], stale: false });
  $("unavailable").hidden = true;
  $("statement").hidden = true;
  $("workspace").hidden = false;
  $("banner").classList.remove("show");
  setText("team-name", [app.team, app.club].filter(Boolean).join(" \u00b7 "));
  setText("save-status", app.revision ? `Saved \u00b7 revision ${app.revision}` : "Nothing recorded yet");
  render();
  renderEntryFields();
}

// The demo team's sample season (shipped in the page): shown with the same
// views, read-only; api() refuses every write while it shows.
function openSample() {
  const state = JSON.parse($("sample-season").textContent);
  Object.assign(app, { sample: true, scope: "", revision: 0, state, team: "U15 Boys Blue", club: "sample season", games: [], stale: false });
  $("finance").classList.add("sample");
  $("demo-finance").hidden = true;
  $("sample-banner").hidden = false;
  $("workspace").hidden = false;
  setText("team-name", `${app.team} \u00b7 ${app.club}`);
  setText("save-status", "Read-only: nothing is saved");
  render();
  $("sample-banner").setAttribute("tabindex", "-1");
  $("sample-banner").focus();
}

// ---- Rendering ----

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function render() {
  const s = app.state;
  renderSummary(L.summary(s));
  renderFamilies(L.familyBalances(s));
  renderClaims(L.openClaims(s.book.entries));
  renderChart(L.budgetVsActual(s));
  renderHistory();
  renderBudgetForm();
  renderBulkChoices();
}

function renderSummary(sum) {
  setText("sum-next-text", sum.next.text);
  $("sum-next-go").hidden = !sum.next.target;
  app.next = sum.next;

  const o = sum.owing;
  setText("sum-owe-now", o.count ? L.dollars(o.now) : "Nobody");
  const parts = [o.count ? `${plural(o.count, "family owes", "families owe")} this now.` : "No family owes anything now."];
  if (o.laterCount) parts.push(`${L.dollars(o.later)} more is due later from ${plural(o.laterCount, "family", "families")}.`);
  if (o.credits) parts.push(`${plural(o.credits, "family has", "families have")} a credit.`);
  setText("sum-owe-detail", parts.join(" "));

  setText("sum-cash-total", L.dollars(sum.cashTotal));
  const used = new Set(app.state.book.entries.flatMap((e) => [e.account, e.from]));
  const shown = L.ACCOUNTS.filter((a) => sum.cash[a] !== 0 || used.has(a));
  $("balances").innerHTML = shown.length
    ? shown.map((a) => `<li data-account="${esc(a)}"><span>${esc(a)}</span><span class="num${sum.cash[a] < 0 ? " neg" : ""}">${L.dollars(sum.cash[a])}</span></li>`).join("")
    : `<li class="muted">No account recorded yet.</li>`;

  setText("sum-spent-total", `${L.dollars(sum.spent)}`);
  const share = sum.budget ? Math.min(100, Math.round((sum.spent / sum.budget) * 100)) : (sum.spent ? 100 : 0);
  $("sum-spent-meter").querySelector("span").style.width = `${share}%`;
  $("sum-spent-meter").classList.toggle("over", sum.spent > sum.budget);
  const spentParts = [sum.budget ? `of ${L.dollars(sum.budget)} budgeted (${Math.round((sum.spent / sum.budget) * 100)}%).` : "No budget set yet."];
  if (sum.over.length) spentParts.push(`Over budget: ${sum.over.map((c) => `${c.category} by ${L.dollars(c.by)}`).join(", ")}.`);
  setText("sum-spent-detail", spentParts.join(" "));

  const c = sum.claims;
  setText("sum-claims-total", c.count ? L.dollars(c.total) : "None");
  setText("sum-claims-detail", c.count
    ? `${plural(c.count, "claim is", "claims are")} waiting to be paid back${c.missingReceipt ? `; ${c.missingReceipt} still ${c.missingReceipt === 1 ? "needs its" : "need their"} receipt` : ""}.`
    : "Nobody is waiting to be paid back.");
}

function money(cents, cls = "") {
  return `<span class="${cls}${cents === 0 ? " muted" : ""}">${L.dollars(cents)}</span>`;
}

function renderFamilies(families) {
  $("players").tBodies[0].innerHTML = families.map((f) => {
    const owes = f.credit > 0 && f.owedNow === 0 ? `<span class="credit">${L.dollars(f.credit)} credit</span>` : money(f.owedNow);
    return `<tr data-player="${esc(f.id)}"><td class="name">${esc(f.name)}</td>` +
      `<td class="num owes">${owes}</td>` +
      `<td class="num detail later" data-label="Due later">${money(f.owedLater)}</td>` +
      `<td class="num detail charged" data-label="Charged">${money(f.charged)}</td>` +
      `<td class="num detail paid" data-label="Paid">${money(f.paid)}</td>` +
      `<td class="num detail credits" data-label="Credits">${money(f.credits)}</td>` +
      `<td class="actions"><button type="button" class="secondary small statement-open" data-player="${esc(f.id)}">Statement</button> ` +
      `<button type="button" class="secondary small payment-open" data-player="${esc(f.id)}">Record payment</button></td></tr>`;
  }).join("");
  const plan = app.state.paymentPlan;
  setText("plan-line", plan
    ? `Payment plan per family: ${L.dollars(plan.upfront)} up front (due now) and ${L.dollars(plan.later)} later. Each part counts until it is charged with \u201cCharge every family\u201d.`
    : "No family payment plan is set; families owe only what is charged to them.");
}

function renderClaims(claims) {
  $("claims-list").innerHTML = claims.length
    ? `<ul class="plain">${claims.map((e) =>
      `<li data-claim="${esc(e.id)}">` +
      `<span>${esc(e.date)} \u00b7 ${esc(e.payee)} \u00b7 ${esc(e.category)}${L.isBlank(e.receipt) ? ` <span class="over">(no receipt yet)</span>` : ""}</span>` +
      `<strong class="num">${L.dollars(e.amount)}</strong></li>`).join("")}</ul>` +
      `<p class="hint">Pay a claim back with \u201cReimbursement paid\u201d once its receipt is recorded.</p>`
    : `<p class="hint">No out-of-pocket expense is waiting to be paid back.</p>`;
}

function renderChart(rows) {
  const shown = rows.filter((r) => r.budget || r.actual);
  const max = Math.max(1, ...shown.map((r) => Math.max(r.budget, r.actual)));
  const pct = (v) => `${((v / max) * 100).toFixed(2)}%`;
  $("chart").innerHTML = shown.length ? shown.map((r) => {
    const over = r.actual > r.budget;
    return `<div class="bar-row${over ? " over" : ""}" data-category="${esc(r.category)}"><span class="bar-label">${esc(r.category)}</span>` +
      `<span class="bar-track" aria-hidden="true"><span class="budget" style="width:${pct(r.budget)}"></span><span class="spent" style="width:${pct(r.actual)}"></span></span>` +
      `<span class="bar-value">${L.dollars(r.actual)} of ${L.dollars(r.budget)}</span></div>`;
  }).join("") : `<p class="hint">No budget or spending recorded yet. Set the budget below.</p>`;
}

function renderHistory() {
  const s = app.state;
  const reversedBy = L.reversalsById(s.book.entries);
  const byId = new Map(s.book.entries.map((e) => [e.id, e]));
  const rows = s.book.entries.map((e, index) => {
    let mark = "", cls = "";
    if (reversedBy.has(e.id)) {
      cls = "reversed";
      mark = `<span class="tag reversed">Reversed ${esc(reversedBy.get(e.id).date)}</span>`;
    } else if (e.type === "reversal") {
      cls = "reversal";
      const target = byId.get(e.reversalOf);
      mark = `<span class="tag reversal">Corrects ${esc(target ? L.describe(target, s) : e.reversalOf)}</span>`;
    }
    const receiptCell = e.type === "expense"
      ? `${esc(e.receipt || "")} <button type="button" class="secondary small receipt-edit" data-index="${index}">${e.receipt ? "Change receipt" : "Add receipt"}</button>`
      : esc(e.receipt || "");
    return `<tr class="${cls}" data-id="${esc(e.id)}"><td class="date">${esc(e.date)}</td><td class="what">${esc(L.describe(e, s))}</td>` +
      `<td class="num">${L.dollars(e.amount)}</td><td class="wide">${receiptCell}</td><td data-label="Note:">${esc(e.note || "")}</td><td class="mark">${mark}</td></tr>`;
  });
  $("history").tBodies[0].innerHTML = rows.reverse().join("") || `<tr><td colspan="6">Nothing recorded yet.</td></tr>`;
}

function renderBudgetForm() {
  $("budget-fields").innerHTML = L.CATEGORIES.map((c, i) =>
    `<span>${esc(c)}</span><input data-category="${i}" inputmode="decimal" aria-label="Budget for ${esc(c)}" value="${(app.state.budget[c] / 100).toFixed(2)}">`).join("");
  const plan = app.state.paymentPlan;
  $("plan-upfront").value = plan ? (plan.upfront / 100).toFixed(2) : "";
  $("plan-later").value = plan ? (plan.later / 100).toFixed(2) : "";
}

// ---- The transaction form ----

const field = {
  amount: () => `<label>Amount ($)<input name="amount" inputmode="decimal" placeholder="0.00" required></label>`,
  date: () => `<label>Date<input name="date" type="date" value="${L.today()}" required></label>`,
  note: (required) => `<label>${required ? "Why (required)" : "Note"}<input name="note"${required ? " required" : ""}></label>`,
  method: () => `<label>Method<input name="method" placeholder="check #, app, cash"></label>`,
  account: (list, name = "account", label = "Account") => `<label>${label}<select name="${name}" required>${options(list.map((a) => [a, a === L.PAYABLE ? "Paid out of pocket (reimburse later)" : a]))}</select></label>`,
  player: () => `<label>Player<select name="playerId" required>${options(app.state.players.map((p) => [p.id, p.name]))}</select></label>`,
};

function row(...cells) { return `<div class="row">${cells.join("")}</div>`; }

const forms = {
  opening: () => {
    const open = L.openableAccounts(app.state.book.entries);
    if (!open.length) return `<p class="hint">Every account already has activity; opening balances are only for accounts with none.</p>`;
    return row(field.account(open), field.amount(), field.date()) + row(field.note());
  },
  payment: () => row(field.player(), field.account(L.ACCOUNTS)) + row(field.amount(), field.date(), field.method()) + row(field.note()),
  expense: () => {
    const games = L.unpaidGames(app.games, app.state.book.entries);
    const alloc = app.state.players.map((p) => `<span>${esc(p.name)}</span><input data-player="${esc(p.id)}" inputmode="decimal" aria-label="Share of ${esc(p.name)}" placeholder="0.00">`).join("");
    return row(field.account([...L.ACCOUNTS, L.PAYABLE]),
      `<label>Category<select name="category">${options(L.CATEGORIES.map((c) => [c, c]))}</select></label>`) +
      row(`<label>Paid to<input name="payee" required></label>`, field.amount(), field.date()) +
      row(`<label>Receipt reference<input name="receipt" placeholder="receipt # or file name"></label>`,
        `<label>For a match (optional)<select name="gameId"><option value="">None</option>${options(games.map((g) => [g.id, `${g.date} ${g.title}`.trim()]))}</select></label>`) +
      `<div><strong style="font-size:13px">Share per player ($)</strong> <button type="button" class="secondary" id="split-even">Split evenly</button></div>` +
      `<div class="alloc" id="alloc">${alloc}</div>` + row(field.note());
  },
  fundraising: () => {
    const known = [...L.sourceBalances(app.state.book.entries).keys()];
    return row(`<label>Source<input name="source" list="sources" required placeholder="e.g. Bake sale"><datalist id="sources">${known.map((s) => `<option value="${esc(s)}">`).join("")}</datalist></label>`, field.account(L.ACCOUNTS)) +
      row(field.amount(), field.date()) + row(field.note());
  },
  allocation: () => {
    const funded = [...L.sourceBalances(app.state.book.entries)].filter(([, left]) => left > 0);
    if (!funded.length) return `<p class="hint">Record fundraising first; credits can only come from funds received.</p>`;
    return row(`<label>From fundraising<select name="source">${options(funded.map(([s, left]) => [s, `${s} (${L.dollars(left)} left)`]))}</select></label>`, field.player()) +
      row(field.amount(), field.date()) + row(field.note());
  },
  charge: () => row(field.player(), field.amount(), field.date()) + row(field.note()),
  settlement: () => {
    const claims = L.openClaims(app.state.book.entries).filter((e) => !L.isBlank(e.receipt));
    if (!claims.length) return `<p class="hint">No unpaid out-of-pocket expense with a receipt reference.</p>`;
    return row(`<label>Claim<select name="claimId">${options(claims.map((e) => [e.id, `${e.date} ${e.payee} ${L.dollars(e.amount)}`]))}</select></label>`, field.account(L.ACCOUNTS, "account", "Paid from")) +
      row(field.date(), field.method()) + row(field.note());
  },
  transfer: () => row(field.account(L.ACCOUNTS, "from", "From"), field.account(L.ACCOUNTS.slice(1).concat(L.ACCOUNTS[0]), "account", "To")) +
    row(field.amount(), field.date()) + row(field.note()),
  reversal: () => {
    const list = L.reversibleEntries(app.state.book.entries);
    if (!list.length) return `<p class="hint">Nothing to correct.</p>`;
    return row(`<label>Entry to reverse<select name="reversalOf">${options(list.map((e) => [e.id, `${e.date} ${L.TYPES[e.type]} \u2014 ${L.describe(e, app.state)} ${L.dollars(e.amount)}`]))}</select></label>`) +
      row(field.date(), field.note(true));
  },
};

function renderEntryFields() {
  const select = $("entry-type");
  if (!select.options.length) {
    select.innerHTML = options(Object.entries(L.TYPES), app.state.book.entries.length ? "payment" : "opening");
  }
  $("entry-fields").innerHTML = forms[select.value]();
  const split = $("split-even");
  if (split) split.addEventListener("click", splitEvenly);
}

function splitEvenly() {
  const cents = L.parseDollars(formValue("amount"));
  const inputs = [...$("alloc").querySelectorAll("input")];
  if (cents === null) { setText("entry-error", "Enter the amount first, in dollars (for example 25.00)."); return; }
  L.evenSplit(cents, inputs.length).forEach((c, i) => { inputs[i].value = (c / 100).toFixed(2); });
}

function formValue(name) {
  const el = $("entry-fields").querySelector(`[name="${name}"]`);
  return el ? el.value : undefined;
}

function amountOrThrow(text, what = "the amount") {
  const cents = L.parseDollars(text);
  if (cents === null) throw new Error(`Enter ${what} in dollars, for example 25.00.`);
  return cents;
}

// The entry the form describes; throws an Error for text that is not a number.
function collectEntry(type) {
  const entry = { id: L.newId(type), type };
  const put = (key, value) => { if (value !== undefined && value !== "") entry[key] = value; };
  const byId = new Map(app.state.book.entries.map((e) => [e.id, e]));
  if (type === "reversal") {
    const target = byId.get(formValue("reversalOf"));
    if (!target) throw new Error("Choose the entry to reverse.");
    entry.amount = target.amount;
  } else if (type === "settlement") {
    const claim = byId.get(formValue("claimId"));
    if (!claim) throw new Error("Choose the claim to pay.");
    entry.amount = claim.amount;
  } else {
    entry.amount = amountOrThrow(formValue("amount"));
  }
  entry.date = formValue("date");
  for (const key of ["account", "from", "playerId", "source", "category", "payee", "claimId", "reversalOf", "method", "receipt", "gameId"]) {
    put(key, formValue(key));
  }
  put("note", formValue("note"));
  if (type === "expense") {
    entry.allocations = [...$("alloc").querySelectorAll("input")]
      .map((input) => ({ playerId: input.dataset.player, amount: input.value.trim() === "" ? 0 : amountOrThrow(input.value, "each share") }))
      .filter((a) => a.amount > 0);
    entry.receiptRequired = true;
  }
  return entry;
}

async function submitEntry(event) {
  event.preventDefault();
  if (!app.state) return;
  setText("entry-error", "");
  setText("entry-ok", "");
  if (app.stale) { showStale(); return; }
  const type = $("entry-type").value;
  let entry;
  try {
    entry = collectEntry(type);
  } catch (err) {
    setText("entry-error", err.message);
    return;
  }
  const candidate = structuredClone(app.state);
  candidate.book.entries.push(entry);
  $("entry-submit").disabled = true;
  const error = await save(candidate);
  $("entry-submit").disabled = false;
  if (error) {
    setText("entry-error", error);
    return;
  }
  renderEntryFields();
  setText("entry-ok", `Recorded: ${L.TYPES[type]} ${L.dollars(entry.amount)}.`);
}

async function editReceipt(index) {
  const entry = app.state.book.entries[index];
  const text = window.prompt("Receipt reference for this expense", entry.receipt || "");
  if (text === null) return;
  const candidate = structuredClone(app.state);
  if (text.trim() === "") delete candidate.book.entries[index].receipt;
  else candidate.book.entries[index].receipt = text.trim();
  const error = await save(candidate);
  if (error && !app.stale) window.alert(error);
}

async function submitBudget(event) {
  event.preventDefault();
  if (!app.state) return;
  setText("budget-error", "");
  setText("budget-ok", "");
  if (app.stale) { showStale(); return; }
  const candidate = structuredClone(app.state);
  try {
    for (const input of $("budget-fields").querySelectorAll("input")) {
      const category = L.CATEGORIES[Number(input.dataset.category)];
      candidate.budget[category] = amountOrThrow(input.value, `the budget for ${category}`);
    }
  } catch (err) {
    setText("budget-error", err.message);
    return;
  }
  const error = await save(candidate);
  if (error) setText("budget-error", error); else setText("budget-ok", "Budget saved.");
}

async function submitPlan(event) {
  event.preventDefault();
  if (!app.state) return;
  setText("plan-error", "");
  setText("plan-ok", "");
  if (app.stale) { showStale(); return; }
  const candidate = structuredClone(app.state);
  try {
    candidate.paymentPlan = { upfront: amountOrThrow($("plan-upfront").value, "the amount due up front"), later: amountOrThrow($("plan-later").value, "the amount due later") };
  } catch (err) {
    setText("plan-error", err.message);
    return;
  }
  const error = await save(candidate);
  if (error) setText("plan-error", error); else setText("plan-ok", "Payment plan saved.");
}

// ---- Backups ----

function download(name, value, type = "application/json") {
  const text = typeof value === "string" ? value : JSON.stringify(value, null, 1);
  const blob = new Blob([text], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function slug(text, fallback) {
  return String(text || "").replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "") || fallback;
}

function fileName(kind, extension = "json") {
  return `finance-${kind}-${slug(app.team, "team")}-${L.today()}.${extension}`;
}

let pendingRestore = null;

async function previewRestore() {
  setText("restore-error", "");
  setText("restore-ok", "");
  $("restore-preview").hidden = true;
  const file = $("restore-file").files[0];
  if (!file) return;
  let backup;
  try {
    backup = JSON.parse(await file.text());
  } catch (err) {
    backup = undefined;
  }
  let problem = L.backupProblem(backup);
  if (!problem && backup.scope !== app.scope) {
    problem = `This backup is of ${typeof backup.team === "string" && backup.team ? `\u201c${backup.team}\u201d` : "another team"}, made under a different account or team. Choose a backup exported from this team's Finance page.`;
  }
  if (problem) {
    setText("restore-error", problem);
    $("restore-file").value = "";
    return;
  }
  const { status, data } = await api("POST", "/api/finance/restore", { scope: app.scope, revision: app.revision, action: "preview", backup });
  if (status !== 200) {
    if (status === 409) showStale(data.error);
    setText("restore-error", data.error || `Preview failed (${status}).`);
    return;
  }
  pendingRestore = { backup, confirmation: data.confirmation };
  setText("restore-summary", `Backup of ${data.team}: ${data.backupEntries} entries in the backup, ${data.currentEntries} entries in the ledger now. Applying replaces the current ledger; it is kept as the pre-restore backup.`);
  $("restore-preview").hidden = false;
}

async function applyRestore() {
  if (!pendingRestore) return;
  const { status, data } = await api("POST", "/api/finance/restore", {
    scope: app.scope, revision: app.revision, action: "apply", backup: pendingRestore.backup, confirmation: pendingRestore.confirmation,
  });
  $("restore-preview").hidden = true;
  pendingRestore = null;
  $("restore-file").value = "";
  if (status !== 200) {
    if (status === 409) showStale(data.error);
    setText("restore-error", data.error || `Restore failed (${status}).`);
    return;
  }
  await load();
  setText("restore-ok", `Backup restored (revision ${data.revision}). The replaced ledger can be downloaded with \u201cDownload pre-restore backup\u201d.`);
}

async function downloadRecovery() {
  setText("restore-error", "");
  const { status, data } = await api("GET", "/api/finance/recovery");
  if (status !== 200) { setText("restore-error", data.error || `Download failed (${status}).`); return; }
  download(fileName("pre-restore"), data);
}

// ---- Charge every family ----

let pendingBulk = null;

function renderBulkChoices() {
  const plan = app.state.paymentPlan;
  const select = $("bulk-what");
  const keep = select.value;
  const choices = [];
  if (plan && plan.upfront) choices.push(["upfront", `Up-front part of the plan (${L.dollars(plan.upfront)} each)`]);
  if (plan && plan.later) choices.push(["later", `Later part of the plan (${L.dollars(plan.later)} each)`]);
  choices.push(["other", "Another amount"]);
  select.innerHTML = options(choices, choices.some(([v]) => v === keep) ? keep : choices[0][0]);
  bulkWhatChanged();
}

function bulkWhatChanged() {
  $("bulk-amount-label").hidden = $("bulk-what").value !== "other";
  cancelBulkPreview();
}

function cancelBulkPreview() {
  pendingBulk = null;
  $("bulk-preview").hidden = true;
  $("bulk-step1").hidden = false;
}

function previewBulk(event) {
  event.preventDefault();
  setText("bulk-error", "");
  setText("bulk-ok", "");
  const what = $("bulk-what").value;
  const part = what === "other" ? null : what;
  const note = $("bulk-note").value;
  const date = $("bulk-date").value || L.today();
  try {
    let amount = 0;
    if (!part) {
      amount = amountOrThrow($("bulk-amount").value, "the amount to charge each family");
      if (L.isBlank(note)) throw new Error("Say what the charge is for (for example Tournament fee); it appears on every family's statement.");
    }
    const { entries, skipped } = L.bulkCharges(app.state, { part, amount, date, note });
    pendingBulk = { entries, revision: app.revision };
    const names = entries.map((e) => app.state.players.find((p) => p.id === e.playerId).name);
    const each = entries[0].amount;
    setText("bulk-summary", `${plural(entries.length, "charge", "charges")} of ${L.dollars(each)}, ${L.dollars(each * entries.length)} in all, dated ${date}` +
      `${L.isBlank(note) ? "" : ` for \u201c${note.trim()}\u201d`}: ${names.join(", ")}.` +
      (skipped.length ? ` Already charged this part of the plan, left out: ${skipped.join(", ")}.` : "") +
      " Nothing is saved until you press Save.");
    $("bulk-save").textContent = `Save ${plural(entries.length, "charge", "charges")}`;
    $("bulk-preview").hidden = false;
    $("bulk-step1").hidden = true;
  } catch (err) {
    setText("bulk-error", err.message);
  }
}

async function saveBulk() {
  if (!pendingBulk) return;
  setText("bulk-error", "");
  if (app.stale) { showStale(); return; }
  if (pendingBulk.revision !== app.revision) {
    cancelBulkPreview();
    setText("bulk-error", "The ledger changed since this preview. Preview the charges again.");
    return;
  }
  const { entries } = pendingBulk;
  const candidate = structuredClone(app.state);
  candidate.book.entries.push(...entries);
  $("bulk-save").disabled = true;
  const error = await save(candidate);
  $("bulk-save").disabled = false;
  if (error) { setText("bulk-error", error); return; }
  cancelBulkPreview();
  $("bulk-form").hidden = true;
  $("bulk-open").hidden = false;
  setText("bulk-ok", `Recorded ${plural(entries.length, "charge", "charges")} of ${L.dollars(entries[0].amount)} in one save.`);
}

function openBulk() {
  setText("bulk-ok", "");
  setText("bulk-error", "");
  if (!$("bulk-date").value) $("bulk-date").value = L.today();
  cancelBulkPreview();
  $("bulk-form").hidden = false;
  $("bulk-open").hidden = true;
}

// ---- Statements ----

let statementOf = null;

function openStatement(playerId) {
  const st = L.statement(app.state, playerId);
  if (!st) return;
  statementOf = playerId;
  setText("statement-name", `Statement for ${st.family.name}`);
  setText("statement-team", [app.team, app.club].filter(Boolean).join(" \u00b7 "));
  setText("statement-date", `As of ${L.today()}`);
  const due = [["Charged so far", L.dollars(st.lines.reduce((n, l) => n + l.charged, 0))],
    ["Paid or credited", L.dollars(st.lines.reduce((n, l) => n + l.paid, 0))],
    ["Due now", L.dollars(st.dueNow)]];
  if (st.dueLater) due.push(["Due later (payment plan)", L.dollars(st.dueLater)]);
  if (st.credit) due.push(["Credit", L.dollars(st.credit)]);
  $("statement-due").innerHTML = due.map(([k, v]) => `<div data-figure="${esc(k)}"><span>${esc(k)}</span><b>${esc(v)}</b></div>`).join("");
  $("statement-lines").tBodies[0].innerHTML = st.lines.map((l) =>
    `<tr><td class="date">${esc(l.date)}</td><td class="what">${esc(l.text)}${l.note ? `<div class="muted">${esc(l.note)}</div>` : ""}</td>` +
    `<td class="num amount" data-label="Charged">${l.charged ? L.dollars(l.charged) : ""}</td><td class="num amount" data-label="Paid">${l.paid ? L.dollars(l.paid) : ""}</td>` +
    `<td class="num balance">${L.dollars(l.balance)}</td></tr>`).join("") ||
    `<tr><td colspan="5">Nothing recorded for this family yet.</td></tr>`;
  setText("statement-foot", st.dueLater
    ? `A further ${L.dollars(st.dueLater)} is due later under the team's payment plan. A negative balance is money paid ahead.`
    : "A negative balance is money paid ahead.");
  $("workspace").hidden = true;
  $("statement").hidden = false;
  $("finance").classList.add("statement-open");
  window.scrollTo(0, 0);
}

function closeStatement() {
  statementOf = null;
  $("statement").hidden = true;
  $("finance").classList.remove("statement-open");
  $("workspace").hidden = false;
}

function downloadStatementCsv() {
  const family = app.state.players.find((p) => p.id === statementOf);
  if (!family) return;
  download(`statement-${slug(family.name, "family")}-${L.today()}.csv`, L.statementCsv(app.state, statementOf), "text/csv");
}

// Opens the payment form for one family, with what it owes now filled in.
function startPayment(playerId) {
  const family = L.familyBalances(app.state).find((f) => f.id === playerId);
  if (!family) return;
  setText("entry-error", "");
  setText("entry-ok", "");
  $("entry-type").value = "payment";
  renderEntryFields();
  $("entry-fields").querySelector("[name=playerId]").value = playerId;
  if (family.owedNow) $("entry-fields").querySelector("[name=amount]").value = (family.owedNow / 100).toFixed(2);
  $("record").scrollIntoView({ behavior: "smooth", block: "start" });
  $("entry-fields").querySelector("[name=amount]").focus({ preventScroll: true });
}

function goNext() {
  const next = app.next;
  if (!next || !next.target) return;
  if (next.type && next.target === "record") {
    $("entry-type").value = next.type;
    renderEntryFields();
  }
  $(next.target).scrollIntoView({ behavior: "smooth", block: "start" });
}

// ---- Wiring ----

$("entry-type").addEventListener("change", () => { setText("entry-error", ""); setText("entry-ok", ""); renderEntryFields(); });
$("entry-form").addEventListener("submit", submitEntry);
$("budget-form").addEventListener("submit", submitBudget);
$("plan-form").addEventListener("submit", submitPlan);
$("history").addEventListener("click", (event) => {
  const button = event.target.closest(".receipt-edit");
  if (button) editReceipt(Number(button.dataset.index));
});
$("export").addEventListener("click", () => { if (app.state) download(fileName("backup"), L.backupDocument(app.scope, app.team, app.revision, app.state)); });
$("export-csv").addEventListener("click", () => { if (app.state) download(fileName("entries", "csv"), L.bookCsv(app.state), "text/csv"); });
$("players").addEventListener("click", (event) => {
  const statementButton = event.target.closest(".statement-open");
  if (statementButton) openStatement(statementButton.dataset.player);
  const paymentButton = event.target.closest(".payment-open");
  if (paymentButton) startPayment(paymentButton.dataset.player);
});
$("statement-back").addEventListener("click", closeStatement);
$("statement-print").addEventListener("click", () => window.print());
$("statement-csv").addEventListener("click", downloadStatementCsv);
$("bulk-open").addEventListener("click", openBulk);
$("bulk-close").addEventListener("click", () => { cancelBulkPreview(); $("bulk-form").hidden = true; $("bulk-open").hidden = false; });
$("bulk-what").addEventListener("change", bulkWhatChanged);
$("bulk-form").addEventListener("input", (event) => { if (event.target !== $("bulk-what")) cancelBulkPreview(); });
$("bulk-form").addEventListener("submit", previewBulk);
$("bulk-save").addEventListener("click", saveBulk);
$("bulk-change").addEventListener("click", cancelBulkPreview);
$("sum-next-go").addEventListener("click", goNext);
$("restore-file").addEventListener("change", previewRestore);
$("restore-apply").addEventListener("click", applyRestore);
$("restore-cancel").addEventListener("click", () => { pendingRestore = null; $("restore-file").value = ""; $("restore-preview").hidden = true; });
$("recovery").addEventListener("click", downloadRecovery);
$("reload").addEventListener("click", () => window.location.reload());
$("retry").addEventListener("click", load);
$("sample-open").addEventListener("click", openSample);
load();
