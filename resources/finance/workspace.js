// The finance page: loads the ledger, renders it, and sends every change as a
// whole new state with the revision it was based on. The server judges each
// save; its refusal is shown in its own words, and a save that another tab
// beat (409) turns into a prompt to reload, keeping what was typed.
import * as L from "./ledger.js";

const $ = (id) => document.getElementById(id);
const app = { scope: "", revision: 0, state: null, team: "", club: "", games: [], stale: false };

function esc(text) {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c]));
}

function options(list, selected) {
  return list.map(([value, label]) => `<option value="${esc(value)}"${value === selected ? " selected" : ""}>${esc(label)}</option>`).join("");
}

async function api(method, path, body) {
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
    $("workspace").hidden = true;
    $("unavailable").style.display = "block";
    setText("unavailable-text", data.error || "Finance could not be loaded.");
    return;
  }
  Object.assign(app, { scope: data.scope, revision: data.revision, state: data.state, team: data.team, club: data.club, games: data.games || [], stale: false });
  $("unavailable").style.display = "none";
  $("workspace").hidden = false;
  $("banner").classList.remove("show");
  setText("team-name", [app.team, app.club].filter(Boolean).join(" \u00b7 "));
  setText("save-status", app.revision ? `Saved \u00b7 revision ${app.revision}` : "Nothing recorded yet");
  render();
  renderEntryFields();
}

// ---- Rendering ----

function render() {
  const s = app.state;
  const bal = L.balances(s.book.entries);
  $("balances").tBodies[0].innerHTML = L.ACCOUNTS.map((a) =>
    `<tr data-account="${esc(a)}"><td>${esc(a)}</td><td class="num${bal[a] < 0 ? " neg" : ""}">${L.dollars(bal[a])}</td></tr>`).join("");

  $("players").tBodies[0].innerHTML = L.playerSummary(s).map((p) =>
    `<tr data-player="${esc(p.id)}"><td>${esc(p.name)}</td><td class="num">${L.dollars(p.charges)}</td><td class="num">${L.dollars(p.shares)}</td>` +
    `<td class="num">${L.dollars(p.payments)}</td><td class="num">${L.dollars(p.credits)}</td><td class="num owes${p.owes < 0 ? " neg" : ""}">${L.dollars(p.owes)}</td></tr>`).join("");
  setText("plan-line", s.paymentPlan ? `Payment plan per family: ${L.dollars(s.paymentPlan.upfront)} up front, ${L.dollars(s.paymentPlan.later)} later.` : "No family payment plan set.");

  renderChart(L.budgetVsActual(s));
  renderHistory();
  renderBudgetForm();
}

function renderChart(rows) {
  const max = Math.max(1, ...rows.map((r) => Math.max(r.budget, r.actual)));
  const rowH = 30, labelW = 190, barW = 300, valueW = 170, width = labelW + barW + valueW;
  const parts = rows.map((r, i) => {
    const y = i * rowH + 4;
    const bw = Math.round((r.budget / max) * barW), aw = Math.round((r.actual / max) * barW);
    const over = r.actual > r.budget;
    return `<g data-category="${esc(r.category)}"><text x="0" y="${y + 15}" font-size="12" fill="#1d2733">${esc(r.category)}</text>` +
      `<rect x="${labelW}" y="${y}" width="${bw}" height="20" fill="#c9d7ee"></rect>` +
      `<rect x="${labelW}" y="${y + 5}" width="${aw}" height="10" fill="${over ? "#b42318" : "#1f6feb"}"></rect>` +
      `<text x="${labelW + barW + 8}" y="${y + 15}" font-size="12" fill="${over ? "#b42318" : "#5f6b7a"}">${L.dollars(r.actual)} of ${L.dollars(r.budget)}</text></g>`;
  });
  $("chart").innerHTML = `<svg viewBox="0 0 ${width} ${rows.length * rowH + 8}" role="img" aria-label="Budget versus actual spending per category">${parts.join("")}</svg>`;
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
      ? `${esc(e.receipt || "")} <button type="button" class="secondary receipt-edit" data-index="${index}">${e.receipt ? "Change" : "Add"}</button>`
      : esc(e.receipt || "");
    return `<tr class="${cls}" data-id="${esc(e.id)}"><td>${esc(e.date)}</td><td>${esc(L.TYPES[e.type] || e.type)} \u2014 ${esc(L.describe(e, s))}</td>` +
      `<td class="num">${L.dollars(e.amount)}</td><td>${receiptCell}</td><td>${esc(e.note || "")}</td><td class="mark">${mark}</td></tr>`;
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
  if (!select.options.length) select.innerHTML = options(Object.entries(L.TYPES));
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

function download(name, value) {
  const blob = new Blob([JSON.stringify(value, null, 1)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function fileName(kind) {
  const team = String(app.team || "team").replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "") || "team";
  return `finance-${kind}-${team}-${L.today()}.json`;
}

let pendingRestore = null;

async function previewRestore() {
  setText("restore-error", "");
  setText("restore-ok", "");
  $("restore-preview").classList.remove("show");
  const file = $("restore-file").files[0];
  if (!file) return;
  let backup;
  try {
    backup = JSON.parse(await file.text());
  } catch (err) {
    setText("restore-error", "This file is not a finance backup (it is not JSON).");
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
  $("restore-preview").classList.add("show");
}

async function applyRestore() {
  if (!pendingRestore) return;
  const { status, data } = await api("POST", "/api/finance/restore", {
    scope: app.scope, revision: app.revision, action: "apply", backup: pendingRestore.backup, confirmation: pendingRestore.confirmation,
  });
  $("restore-preview").classList.remove("show");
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

// ---- Wiring ----

$("entry-type").addEventListener("change", () => { setText("entry-error", ""); setText("entry-ok", ""); renderEntryFields(); });
$("entry-form").addEventListener("submit", submitEntry);
$("budget-form").addEventListener("submit", submitBudget);
$("plan-form").addEventListener("submit", submitPlan);
$("history").addEventListener("click", (event) => {
  const button = event.target.closest(".receipt-edit");
  if (button) editReceipt(Number(button.dataset.index));
});
$("export").addEventListener("click", () => download(fileName("backup"), L.backupDocument(app.scope, app.team, app.revision, app.state)));
$("restore-file").addEventListener("change", previewRestore);
$("restore-apply").addEventListener("click", applyRestore);
$("restore-cancel").addEventListener("click", () => { pendingRestore = null; $("restore-file").value = ""; $("restore-preview").classList.remove("show"); });
$("recovery").addEventListener("click", downloadRecovery);
$("reload").addEventListener("click", () => window.location.reload());
$("retry").addEventListener("click", load);
load();
