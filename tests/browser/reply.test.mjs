// Replies, the manager's own message and reminders in a real browser against
// the real server on the demo team with the demo model: a reply goes to the
// parent alone, a new message to the team, a reminder to exactly who hasn't
// answered; each after a confirmation naming who it reaches, and once. A
// sender missing from the recipient list is said plainly, with "Copy reply".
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

function injectMessage(kind) {
  execFileSync(path.join(process.env.ORVANE_BIN_DIR, "playmetrics-mcp"), ["--mock-inject", kind], {
    env: { PATH: process.env.PATH, HOME: app.home, PLAYMETRICS_ENV_FILE: app.envFile, ...DEMO },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

function scoped(...parts) {
  const scope = createHash("sha256").update(`mock:${EMAIL}`).digest("hex");
  const file = path.join(app.home, ...parts);
  return path.join(path.dirname(file), ".halvik-accounts", scope, path.basename(file));
}
const dataFile = () => scoped(".halvik", "dashboard-data.json");
const storeFile = () => path.join(app.home, ".playmetrics-mock.json");
const readJson = (file) => JSON.parse(readFileSync(file, "utf8"));
const sentWith = (subject) => readJson(storeFile()).messages.filter((m) => m.title === subject);
const post = (route, body) => page.evaluate(([r, b]) => window.OrvaneApp.post(r, b), [route, body]);

async function shoot(name, locator) {
  mkdirSync(shots, { recursive: true });
  for (const [width, height] of [[1366, 768], [390, 844]]) {
    await page.setViewportSize({ width, height });
    await locator.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1366, height: 768 });
}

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
  await page.click("#refresh");
  await page.waitForSelector("#notice.ok");
  await page.click("#check");
  await page.waitForFunction(() => /Baseline set/.test(document.getElementById("notice").textContent));
});

after(async () => {
  await browser?.close();
  await app?.stop();
  model?.kill();
});

test("a reply to the parent goes to her alone, with its subject, once", async () => {
  injectMessage("question");
  await page.click("#check");
  const card = page.locator("#drafts .draft", { hasText: "Reply" }).first();
  await card.locator(".to-line", { hasText: "Laura Brennan only" }).waitFor();
  const subject = card.locator(".subject-field");
  assert.match(await subject.inputValue(), /^Re: /);
  await subject.fill("Saturday arrival");
  assert.match(await card.locator(".goes").textContent(), /Subject: Saturday arrival/);
  await card.locator('[data-role="approve"]').click();
  const confirm = card.locator('[data-role="confirm"]');
  assert.equal(await confirm.textContent(), "Send to Laura Brennan now");
  assert.equal(sentWith("Saturday arrival").length, 0, "nothing before the second step");
  await shoot("reply", card);
  const id = await card.getAttribute("data-action");
  await confirm.click();
  await page.waitForSelector(`#sent .draft[data-action="${id}"]`);
  const sent = sentWith("Saturday arrival");
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].recipient_list, [205], "the parent alone");
  assert.match(await page.textContent(`#sent .draft[data-action="${id}"]`), /to Laura Brennan\./);

  // A hand-made second send, or one naming more people, reaches nobody.
  const stored = readJson(dataFile()).actions.find((a) => a.id === id);
  const again = await post("/api/send", { action_id: id, revision: "x", approved: true,
                                          draft: stored.draft, to: ["Laura Brennan", "Ethan Cole"] });
  assert.equal(again.ok, false);
  assert.equal(sentWith("Saturday arrival").length, 1);
});

test("a sender missing from the recipient list is said plainly, with Copy reply", async () => {
  const document = readJson(dataFile());
  document.actions.unshift({ id: "reply-coach", src_id: 60003, category: "question", audience: "individual",
                             to: "Marco Reyes", subject: "Mark availability for Saturday", team_id: TEAM,
                             draft: "Hi Marco, done.", drafted_at: new Date().toISOString().slice(0, 19) + "Z" });
  writeFileSync(dataFile(), JSON.stringify(document));
  await page.reload();
  const card = page.locator('#drafts .draft[data-action="reply-coach"]');
  await card.locator('[data-role="cannot-send"]').waitFor();
  assert.match(await card.textContent(), /Marco Reyes is not in your PlayMetrics recipient list/);
  assert.equal(await card.locator('[data-role="approve"]').isDisabled(), true);
  const cards = await page.$$eval("#drafts .draft, #elsewhere .draft",
                                  (all) => all.map((c) => !!c.querySelector('[data-role="copy"]')));
  assert.ok(cards.length > 0 && cards.every(Boolean), "Copy reply on every draft");
});

test("a new message to the team is previewed and sent once", async () => {
  await page.click("#compose-box summary");
  await page.fill("#compose-subject", "Pizza after Saturday");
  await page.fill("#compose-text", "Pizza at Gino's after the game. Bring $5.");
  await page.click("#compose-form button[type=submit]");
  const card = page.locator("#drafts .draft", { hasText: "Your message" }).first();
  await card.waitFor();
  assert.equal(await card.locator(".subject-field").inputValue(), "Pizza after Saturday");
  assert.match(await card.locator(".goes").textContent(), /To: the whole team/);
  await card.locator('[data-role="approve"]').click();
  await card.locator('[data-role="confirm"]').click();
  await page.waitForFunction(() => /Pizza after Saturday/.test(document.getElementById("sent").textContent));
  const sent = sentWith("Pizza after Saturday");
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].recipient_list, [1], "the team's one recipient");
});

test("remind who hasn't answered: exactly those families, once", async () => {
  await page.locator('[data-role="remind"]').first().click();
  const card = page.locator("#drafts .draft", { hasText: "Reminder" }).first();
  await card.locator(".to-line", { hasText: "families" }).waitFor();
  const document = readJson(dataFile());
  const stored = document.actions.find((a) => a.category === "reminder");
  const event = document.events.find((e) => e.id === stored.event_id);
  assert.deepEqual(stored.remind_names, event.no_response, "the stored availability, nothing else");
  const line = await card.locator(".to-line").textContent();
  for (const name of event.no_response) assert.ok(line.includes(name), `${name} named`);
  await card.locator('[data-role="approve"]').click();
  await shoot("reminder", card);
  const subject = stored.subject;
  const wider = await post("/api/send", { action_id: stored.id, revision: (await (await page.request.get(
    app.url + "dashboard-data.json")).json()).actions.find((a) => a.id === stored.id).revision,
    approved: true, subject, draft: "Hi", to: [...stored.remind_names, "Laura Brennan"] });
  assert.equal(wider.ok, false, "the page cannot widen it");
  assert.equal(sentWith(subject).length, 0);

  await card.locator('[data-role="confirm"]').click();
  await page.waitForFunction((s) => document.getElementById("sent").textContent.includes(s), subject);
  const sent = sentWith(subject);
  assert.equal(sent.length, 1);
  const ids = readJson(storeFile()).recipients.filter((r) => stored.remind_names.includes(r.name))
    .map((r) => r.recipient_id);
  assert.deepEqual([...sent[0].recipient_list].sort(), ids.sort(), "exactly those families");
});
