// The manager's home page in a real browser against the real server on the
// demo team, with the demo model (orvane-demo-ai) as the AI: a refresh shows
// the schedule, a check drafts a reply to a new club message, an edited and
// approved draft goes to the demo store once, a draft that changed on disk is
// refused with the server's sentence, the auto-send and preferences forms
// save, and the shared navigation reaches every page. Screenshots for a
// person to look at are written to build/screenshots/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startServer,
  DEMO_EMAIL as EMAIL, DEMO_ENV as DEMO, DEMO_MODEL_TOKEN as MODEL_TOKEN, SCREENSHOTS as shots,
  startDemoModel } from "./harness.mjs";

const TIMEOUT = 30000;

let model;
let app;
let browser;
let page;

// A new message in the demo store, as the service command line injects it.
function injectMessage(kind) {
  execFileSync(path.join(process.env.ORVANE_BIN_DIR, "playmetrics-mcp"), ["--mock-inject", kind], {
    env: { PATH: process.env.PATH, HOME: app.home, PLAYMETRICS_ENV_FILE: app.envFile, ...DEMO },
    stdio: ["ignore", "ignore", "inherit"],
  });
}


// The demo account's own copy of a file under the home folder.
function scoped(...parts) {
  const scope = createHash("sha256").update(`mock:${EMAIL}`).digest("hex");
  const file = path.join(app.home, ...parts);
  return path.join(path.dirname(file), ".halvik-accounts", scope, path.basename(file));
}
const dataFile = () => scoped(".halvik", "dashboard-data.json");
const storeFile = () => path.join(app.home, ".playmetrics-mock.json");

function readJson(file) {
  return JSON.parse(readFileSync(file, "utf8"));
}

async function shoot(name) {
  mkdirSync(shots, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.screenshot({ path: path.join(shots, `${name}-1366x768.png`), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: path.join(shots, `${name}-390x844.png`), fullPage: true });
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
  page.setDefaultTimeout(TIMEOUT);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  model?.kill();
});

test("a refresh shows the coming events with their availability", async () => {
  await page.goto(app.url + "dashboard.html");
  await page.click("#refresh");
  await page.waitForSelector("#notice.ok");
  assert.match(await page.textContent("#notice"), /Schedule refreshed: \d+ events/);
  assert.match(await page.textContent("#next"), /\d+ available/);
  assert.match(await page.textContent("#events"), /vs Rangers United/);
  assert.match(await page.textContent("#gaps"), /is short \d+ player/);
  assert.ok(await page.isVisible("#demo-badge"), "the demo badge shows");
});

test("a check drafts a reply to a new club message", async () => {
  // The first check sets the baseline: what was there before is not triaged.
  await page.click("#check");
  await page.waitForSelector("#notice.ok");
  assert.match(await page.textContent("#notice"), /Baseline set/);

  injectMessage("avail");
  await page.click("#check");
  await page.waitForSelector("#notice.ok");
  assert.match(await page.textContent("#notice"), /1 new message\(s\).*1 draft\(s\) to review/);
  const card = page.locator(".draft").first();
  assert.match(await card.textContent(), /availability/i);
  assert.equal(await card.locator('[data-role="approve"]').count(), 1);
  assert.match(await page.textContent("#runs"), /Messages last checked/);
});

test("an edited, approved draft is sent once; a changed one is refused", async () => {
  const document = readJson(dataFile());
  const drafted = document.actions[0];
  const tenDaysAgo = new Date(Date.now() - 10 * 86400e3).toISOString().slice(0, 19) + "Z";
  document.actions.push({ ...drafted, id: "ask-coach", src_id: "msg-2", to: "Coach Mike",
                          audience: "individual", subject: "Kit question" },
                        { ...drafted, id: "old-notice", src_id: "msg-3", drafted_at: tenDaysAgo });
  writeFileSync(dataFile(), JSON.stringify(document));
  await page.reload();
  const card = page.locator(`.draft[data-action="${drafted.id}"]`);
  await card.waitFor();
  assert.match(await page.textContent('.draft[data-action="ask-coach"]'), /not the whole team/);

  // A draft past its age is refused as stale, and nothing is sent.
  const old = page.locator('.draft[data-action="old-notice"]');
  await old.locator('[data-role="approve"]').click();
  await old.locator('[data-role="confirm"]').click();
  await old.locator(".notice.error").waitFor();
  assert.equal(await old.locator(".notice.error").textContent(),
               "This draft is stale. Refresh before sending.");

  const edited = "Subject: Availability\nPlease mark your availability for Saturday, please.";
  await card.locator("textarea").fill(edited);
  assert.match(await card.locator(".goes").textContent(), /To: the whole team.*Subject: Availability/s);
  await shoot("dashboard");

  // The stored draft changes behind the page's back: the server refuses.
  document.actions[0].draft = "Team, a changed text.";
  writeFileSync(dataFile(), JSON.stringify(document));
  await card.locator('[data-role="approve"]').click();
  await card.locator('[data-role="confirm"]').click();
  await card.locator(".notice.error").waitFor();
  assert.equal(await card.locator(".notice.error").textContent(),
               "This draft changed. Refresh and review it again.");

  await page.reload();
  await card.locator("textarea").fill(edited);
  await card.locator('[data-role="approve"]').click();
  await card.locator('[data-role="confirm"]').click();
  await card.locator(".notice.ok").waitFor();
  assert.match(await card.locator(".notice.ok").textContent(), /^Sent/);
  assert.equal(await card.locator('[data-role="approve"]').count(), 0, "no second send offered");

  const store = readJson(storeFile());
  const sent = store.messages.filter((m) => String(m.body).includes("for Saturday, please."));
  assert.equal(sent.length, 1);
  assert.equal(sent[0].title, "Availability");
  assert.equal(readJson(dataFile()).actions[0].delivery_state, "sent");
});

test("the auto-send and preferences forms save", async () => {
  await page.check("#autosend-enabled");
  await page.uncheck('#autosend-kinds input[value="availability"]');
  await page.click("#autosend-save");
  await page.waitForSelector("#autosend-notice.ok");
  assert.match(await page.textContent("#autosend-notice"), /on for schedule changes, club announcements/);

  await page.fill("#pref-name", "Dana");
  await page.selectOption("#pref-tone", "warm");
  await page.fill("#pref-facts", "Games need the blue kit.");
  await page.click("#prefs-save");
  await page.waitForSelector("#prefs-notice.ok");

  await page.reload();
  await page.waitForFunction(() => document.getElementById("pref-name").value === "Dana");
  assert.equal(await page.inputValue("#pref-tone"), "warm");
  assert.ok(await page.isChecked("#autosend-enabled"));
  assert.ok(!(await page.isChecked('#autosend-kinds input[value="availability"]')));
  const status = await (await page.request.get(app.url + "api/status")).json();
  assert.deepEqual(status.auto_send_kinds, ["event_change", "relay"]);
  assert.equal(status.prefs.team_facts, "Games need the blue kit.");
});

test("the shared navigation reaches every page, each with the demo badge", async () => {
  await page.goto(app.url + "dashboard.html");
  for (const [label, pathname, marker] of [["Finance", "/finance", "Finance"],
                                           ["Settings", "/setup", "demo team"],
                                           ["Home", "/dashboard.html", "Drafts to review"]]) {
    await page.click(`.app-header nav >> text=${label}`);
    await page.waitForURL((url) => url.pathname === pathname);
    await page.waitForSelector("#demo-badge:not([hidden])");
    assert.equal(await page.getAttribute(`.app-header nav >> text=${label}`, "aria-current"), "page");
    assert.match(await page.textContent("body"), new RegExp(marker));
  }
  await page.goto(app.url + "setup");
  await page.waitForSelector("#demo-note:not([hidden])");
  assert.match(await page.textContent("#demo-note"), /any password/);
  await shoot("setup");
});

test("the background loop refreshes on its own and the page reports it", async () => {
  // The first background refresh comes about 15 seconds after the start.
  const deadline = Date.now() + 60000;
  let status;
  do {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    status = await (await page.request.get(app.url + "api/status")).json();
  } while (!status.last_auto && Date.now() < deadline);
  assert.equal(status.last_auto_ok, true, JSON.stringify(status));
  assert.equal(status.last_auto_error, null);
  assert.match(app.output(), /auto-refresh: \d+ events/);
  await page.goto(app.url + "dashboard.html");
  await page.waitForFunction(() => /worked/.test(document.getElementById("runs").textContent));
});
