// The queue on Home in a real browser against the real server on the demo
// team: "To review" holds only drafts that can be sent now, sent ones sit in
// the Sent list (newest first, by you or automatically, with the PlayMetrics
// message id), drafts whose delivery is uncertain sit apart at the top as
// "Needs checking" and are looked for in PlayMetrics on their own: one found
// there moves to Sent, one not found is sent only after the manager's second
// confirmation, and once. The count counts what needs the manager.
// Screenshots for a person to look at are written to build/screenshots/.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startServer,
  DEMO_EMAIL as EMAIL, DEMO_ENV as DEMO, DEMO_MODEL_TOKEN as MODEL_TOKEN, SCREENSHOTS as shots,
  startDemoModel } from "./harness.mjs";

const TEAM = 999001;

let model;
let app;
let browser;
let page;

function scoped(...parts) {
  const scope = createHash("sha256").update(`mock:${EMAIL}`).digest("hex");
  const file = path.join(app.home, ...parts);
  return path.join(path.dirname(file), ".halvik-accounts", scope, path.basename(file));
}
const dataFile = () => scoped(".halvik", "dashboard-data.json");
const storeFile = () => path.join(app.home, ".playmetrics-mock.json");
const readJson = (file) => JSON.parse(readFileSync(file, "utf8"));
const iso = (ms) => new Date(ms).toISOString().slice(0, 19) + "Z";

function draft(id, patch = {}) {
  return { id, src_id: `msg-${id}`, category: "relay", audience: "team", to: "the team",
           team_id: TEAM, subject: `About ${id}`, draft: `Subject: ${id}\nTeam, a note about ${id}.`,
           drafted_at: iso(Date.now() - 3600e3), ...patch };
}

async function shoot(name) {
  mkdirSync(shots, { recursive: true });
  for (const [width, height] of [[1366, 768], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(shots, `${name}-${width}x${height}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1366, height: 768 });
}

// A new inbox message of the demo kind `kind`, as `playmetrics-mcp --mock-inject` adds it.
function injectMessage(kind) {
  execFileSync(path.join(process.env.ORVANE_BIN_DIR, "playmetrics-mcp"), ["--mock-inject", kind], {
    env: { PATH: process.env.PATH, HOME: app.home, PLAYMETRICS_ENV_FILE: app.envFile, ...DEMO },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

// Team messages in the demo store with this subject.
const copies = (subject) => readJson(storeFile()).messages.filter((m) => m.title === subject).length;

before(async () => {
  const { url: relay, child } = await startDemoModel(MODEL_TOKEN);
  model = child;
  app = await startServer({
    env: { ...DEMO, PLAYMETRICS_RELAY_URL: relay, PLAYMETRICS_RELAY_TOKEN: MODEL_TOKEN },
  });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  page.setDefaultTimeout(30000);
  await page.goto(app.url + "dashboard.html");
  await page.click("#refresh");  // the schedule, and the demo store file
  await page.waitForSelector("#notice.ok");
  await page.click("#check");  // the baseline: the time of the last check
  await page.waitForFunction(() => /Baseline set/.test(document.getElementById("notice").textContent));
});

after(async () => {
  await browser?.close();
  await app?.stop();
  model?.kill();
});

test("the queue sorts drafts into to review, needs checking and sent", async () => {
  const now = Date.now();
  const document = readJson(dataFile());
  const sent = [];
  for (let i = 0; i < 10; i++) {
    sent.push(draft(`sent-${i}`, { delivery_state: "sent", sent_at: iso(now - (i + 1) * 3600e3),
                                   sent_subject: `Sent note ${i}`, sent_to: "U15 Boys Blue",
                                   message_id: 80000 + i, ...(i % 3 === 0 ? { auto_sent: true } : {}) }));
  }
  const reached = draft("reached", { delivery_state: "unknown", attempted_at: iso(now - 60e3) });
  const lost = draft("lost", { delivery_state: "sending", attempted_at: iso(now - 60e3) });
  document.actions = [draft("water"), draft("kit"), reached, lost,
                      draft("coach", { to: "Coach Mike", audience: "individual" }), ...sent.reverse()];
  writeFileSync(dataFile(), JSON.stringify(document));
  // "reached" did get to PlayMetrics before its answer was lost.
  const store = readJson(storeFile());
  store.messages.push({ id: 99001, thread_id: 99001, title: "reached", body: "Team, a note about reached.",
                        sent_at: iso(now - 55e3), message_recipient: null, recipient_list: [1],
                        extra: { team_tags: [TEAM] } });
  writeFileSync(storeFile(), JSON.stringify(store));

  await page.reload();
  // The look in PlayMetrics runs by itself: one found, one not.
  await page.waitForSelector('#sent .draft[data-action="reached"]');
  await page.waitForSelector('#checking .draft[data-action="lost"] [data-role="resend"]');

  const reviewIds = await page.$$eval("#drafts .draft", (cards) => cards.map((c) => c.dataset.action));
  assert.deepEqual(reviewIds, ["water", "kit"], "to review: only what can be sent now");
  assert.equal(await page.textContent("#drafts-count"), "3", "two to send and one to check");
  assert.match(await page.textContent("#checking"),
               /Needs checking: this may already have reached the team\. Attempted /);
  assert.match(await page.textContent("#checking"), /did not find it/);
  assert.match(await page.textContent("#elsewhere-summary"), /\(1\)/);

  const sentIds = await page.$$eval("#sent .draft, #sent-more .draft", (rows) => rows.map((r) => r.dataset.action));
  assert.deepEqual(sentIds, ["reached", ...sent.slice().reverse().map((a) => a.id)], "newest first");
  const found = await page.textContent('#sent .draft[data-action="reached"]');
  assert.match(found, /PlayMetrics message 99001/);
  assert.match(found, /found in your PlayMetrics sent messages/);
  assert.match(await page.textContent('#sent .draft[data-action="sent-0"]'),
               /Sent automatically · PlayMetrics message 80000/);
  assert.match(await page.textContent('#sent .draft[data-action="sent-1"]'),
               /Sent .* to the whole team \(U15 Boys Blue\)\.Sent by you/);
  assert.equal(copies("reached"), 1, "the look sends nothing");

  // The phone page: 10 sent and 2 waiting fit in under four screens before "Coming up".
  await page.setViewportSize({ width: 390, height: 844 });
  const top = await page.$eval("#events-card", (n) => n.getBoundingClientRect().top + window.scrollY);
  assert.ok(top < 4 * 844, `"Coming up" starts at ${top} px`);
  await page.setViewportSize({ width: 1366, height: 768 });
  await shoot("queue");
});

test("not found: sent only after a second confirmation, and once", async () => {
  const card = page.locator('#checking .draft[data-action="lost"]');
  await card.locator('[data-role="resend"]').click();
  assert.equal(copies("lost"), 0, "the first click sends nothing");
  await card.locator('[data-role="confirm-resend"]').waitFor();
  await shoot("queue-resend");
  await card.locator('[data-role="confirm-resend"]').click();
  await page.waitForSelector('#sent .draft[data-action="lost"]');
  assert.equal(copies("lost"), 1);
  assert.equal(await page.locator("#checking-box").isHidden(), true);
  assert.equal(await page.textContent("#drafts-count"), "2");
  const stored = readJson(dataFile()).actions.find((a) => a.id === "lost");
  assert.equal(stored.delivery_state, "sent");

  // Nothing sends it again, even a hand-made request.
  const again = await page.evaluate(() => window.OrvaneApp.post("/api/send", {
    action_id: "lost", revision: "x", approved: true, resend: true, draft: "again" }));
  assert.equal(again.ok, false);
  assert.equal(copies("lost"), 1);
});

test("what went out automatically since the check is announced", async () => {
  const status = await (await page.request.get(app.url + "api/status")).json();
  assert.ok(status.last_run, "a check has run");
  const document = readJson(dataFile());
  for (const id of ["auto-a", "auto-b"]) {
    document.actions.unshift(draft(id, { delivery_state: "sent", sent_at: status.last_run,
                                         auto_sent: true, sent_subject: `Relay ${id}` }));
  }
  document.actions.push(draft("auto-old", { delivery_state: "sent", auto_sent: true,
                                             sent_at: iso(Date.parse(status.last_run) - 86400e3) }));
  writeFileSync(dataFile(), JSON.stringify(document));
  await page.reload();
  await page.waitForSelector("#auto-sent-notice.ok");
  assert.equal(await page.textContent("#auto-sent-notice"), "2 messages sent to the team automatically");
  assert.match(await page.textContent('#sent .draft[data-action="auto-a"]'), /Sent automatically/);
});

test("a check's notice counts the drafts the header counts", async () => {
  const document = readJson(dataFile());
  document.actions.push(draft("again", { auto_send_held: "already sent automatically" }));
  writeFileSync(dataFile(), JSON.stringify(document));
  injectMessage("avail");
  await page.click("#check");
  await page.waitForFunction(() => /draft\(s\) to review/.test(document.getElementById("notice").textContent));
  await page.waitForFunction(() => !document.getElementById("check").disabled);  // reloaded and drawn
  const counted = /(\d+) draft\(s\) to review/.exec(await page.textContent("#notice"))[1];
  assert.equal(counted, await page.textContent("#drafts-count"));
  const queued = readJson(dataFile()).actions.length;
  assert.ok(queued > Number(counted), `the queue holds ${queued}, sent ones among them`);
  assert.match(await page.textContent('#drafts .draft[data-action="again"]'),
               /Not sent automatically: a message about the same thing was already sent to the team automatically/);
});
