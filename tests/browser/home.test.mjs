// Home, Settings and Finance as a manager meets them on the demo team with the
// demo model, on a computer in another time zone than the club: the schedule
// reads on the club's clock with arrival, kit and a map link; work started
// elsewhere (another tab, the command line) shows within 3 s; the demo
// model's drafts answer from the schedule; Settings says who is signed in and
// what another address changes; Finance on the demo explains itself and
// shows a read-only sample season; and the small things (icon, live notices,
// focus after a send, the sticky header, type size) hold on a phone and a
// laptop. Screenshots go to build/screenshots/home-*.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startServer,
  DEMO_EMAIL as EMAIL, DEMO_ENV as DEMO, DEMO_MODEL_TOKEN as MODEL_TOKEN, SCREENSHOTS as shots,
  startDemoModel } from "./harness.mjs";

const TIMEOUT = 30000;
const FRESH_MS = 3000;  // how soon Home must show what was done elsewhere
const VIEWPORTS = [{ width: 1366, height: 768 }, { width: 390, height: 844 }];

let model;
let relay;
let app;
let browser;
let page;
const failedAnswers = [];

// The demo's command lines with the running app's settings.
function cli(program, args) {
  return execFileSync(path.join(process.env.ORVANE_BIN_DIR, program), args, {
    env: { PATH: process.env.PATH, HOME: app.home, PLAYMETRICS_ENV_FILE: app.envFile, TZ: "Europe/Berlin",
           ...DEMO, PLAYMETRICS_RELAY_URL: relay, PLAYMETRICS_RELAY_TOKEN: MODEL_TOKEN },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "inherit"],
  });
}
const inject = (kind) => cli("playmetrics-mcp", ["--mock-inject", kind]);

async function shoot(name) {
  mkdirSync(shots, { recursive: true });
  for (const viewport of VIEWPORTS) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(shots, `home-${name}-${viewport.width}x${viewport.height}.png`),
                            fullPage: true });
  }
  await page.setViewportSize(VIEWPORTS[0]);
}

// Visible text drawn smaller than 12 px, as "tag.class: text (size)".
function smallText() {
  return page.evaluate(() => {
    const found = [];
    for (const node of document.querySelectorAll("body *")) {
      const own = [...node.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());
      if (!own || !node.getClientRects().length) continue;
      const style = getComputedStyle(node);
      if (style.visibility === "hidden") continue;
      const size = parseFloat(style.fontSize);
      if (size < 12) found.push(`${node.tagName.toLowerCase()}.${node.className}: ${node.textContent.trim().slice(0, 30)} (${size}px)`);
    }
    return found;
  });
}

// The card's top edge against the sticky header's bottom edge once scrolled to.
function topAgainstHeader(selector) {
  return page.evaluate((sel) => {
    const target = document.querySelector(sel);
    target.scrollIntoView({ block: "start" });
    return { top: target.getBoundingClientRect().top,
             header: document.querySelector(".app-header").getBoundingClientRect().bottom };
  }, selector);
}

before(async () => {
  ({ url: relay, child: model } = await startDemoModel(MODEL_TOKEN));
  // The computer is in Berlin; the club is in Chicago.
  app = await startServer({
    env: { ...DEMO, TZ: "Europe/Berlin", PLAYMETRICS_RELAY_URL: relay, PLAYMETRICS_RELAY_TOKEN: MODEL_TOKEN },
  });
  browser = await launchBrowser();
  // Pages and what they load (the JSON routes answer 404 and 409 by contract).
  browser.on("response", (response) => {
    const kind = response.request().resourceType();
    if (response.status() >= 400 && !["fetch", "xhr"].includes(kind)) {
      failedAnswers.push(`${response.status()} ${response.url()}`);
    }
  });
  page = await browser.newPage({ viewport: VIEWPORTS[0] });
  page.setDefaultTimeout(TIMEOUT);
});

after(async () => {
  await browser?.close();
  await app?.stop();
  model?.kill();
});

test("a refresh or a check started elsewhere shows on Home within 3 s", async () => {
  await page.goto(app.url + "dashboard.html");
  assert.match(await page.textContent("#updated"), /No schedule pulled yet/);

  // Another tab refreshes the schedule.
  const other = await browser.newPage({ viewport: VIEWPORTS[0] });
  await other.goto(app.url + "dashboard.html");
  await other.click("#refresh");
  await other.waitForSelector("#notice.ok");
  let since = Date.now();
  await page.waitForFunction(() => /Schedule from/.test(document.getElementById("updated").textContent),
                             null, { timeout: FRESH_MS });
  await page.waitForSelector("#next .event", { timeout: FRESH_MS });
  console.log(`# a refresh in another tab showed after ${Date.now() - since} ms`);

  // The first check only sets the baseline; then a parent's question
  // arrives and the command line checks it.
  await other.click("#check");
  await other.waitForFunction(() => /Baseline set/.test(document.getElementById("notice").textContent));
  await other.close();
  inject("question");
  const printed = cli("orvane-agent", []);
  assert.match(printed, /^anthropic usage \(relay\): in=\d+ out=\d+ stop=end_turn  free \(the demo model, not an AI\)\n/);
  assert.doesNotMatch(printed, /\$/);
  since = Date.now();
  // The reply to the parent may sit in a folded list: it is there, shown or not.
  await page.waitForSelector(".draft", { state: "attached", timeout: FRESH_MS });
  console.log(`# a check from the command line showed after ${Date.now() - since} ms`);
});

test("the schedule reads on the club's clock, with arrival, kit and a map link", async () => {
  const events = await page.textContent("#events-card");
  const next = await page.textContent("#next");
  // Practices are evening practices in Chicago, whatever the computer's zone.
  assert.match(next + events, /Practice/);
  assert.doesNotMatch(next + events, /12:00 AM|1:30 AM/);
  assert.match(next + events, /Tue [A-Z][a-z]{2} \d+ · 6:00 PM – 7:30 PM/);

  const game = page.locator(".event", { hasText: "vs Rangers United" });
  assert.match(await game.textContent(), /Sat [A-Z][a-z]{2} \d+ · 9:00 AM – 10:30 AM/);
  const there = game.locator(".there");
  assert.equal(await there.textContent(), "Arrive 8:15 AM · Kit: Blue · 400 Riverside Dr, Springfield Map");
  assert.equal(await there.locator("a").getAttribute("href"),
               "https://www.google.com/maps/search/?api=1&query=400%20Riverside%20Dr%2C%20Springfield");
  assert.equal(await there.locator("a").getAttribute("rel"), "noopener noreferrer");
  const away = page.locator(".event", { hasText: "at City Colts" });
  assert.match(await away.locator(".there").textContent(), /^Arrive 11:00 AM · Kit: White · 88 Sportsplex Way/);
});

test("the demo model answers from the schedule and ties requests to their event", async () => {
  const reply = await page.locator(".draft", { hasText: "arrive Saturday" }).first()
    .locator("textarea").inputValue();
  assert.match(reply, /The game vs Rangers United is on Sat [A-Z][a-z]{2} \d+ at 9:00 AM, at Riverside 3 · Home \(400 Riverside Dr, Springfield\)\./);
  assert.match(reply, /Please arrive by 8:15 AM\. Kit: Blue\./);

  // The coach writes about the weekend tournament: the draft names the
  // weekend's game, not the next practice.
  // A deadline becomes a task due on the day it names.
  inject("avail");
  inject("deadline");
  await page.click("#check");
  await page.waitForSelector("#notice.ok");
  const ask = page.locator(".draft", { hasText: "Short for the tournament" });
  await ask.waitFor();
  const draft = await ask.locator("textarea").inputValue();
  assert.match(draft, /for Sat [A-Z][a-z]{2} \d+, 9:00 AM: vs Rangers United/);
  assert.doesNotMatch(draft, /Practice|City Colts/);
  assert.match(await page.textContent("#tasks"), /Guest player requests due Thursday 12:00 PM\s*Due: Thu [A-Z][a-z]{2} \d+, 12:00 PM/);
  assert.match(await page.textContent("#runs"), /AI this month\d+ calls to the demo model: free/);
  assert.match(app.output(), /free \(the demo model, not an AI\)/);
  assert.doesNotMatch(app.output(), /~\$/);
  await shoot("dashboard");
});

test("a task moves between the lists, is ticked done and stays done after a check", async () => {
  const data = async () => (await (await page.request.get(app.url + "dashboard-data.json")).json()).tasks;
  const title = "Guest player requests due Thursday 12:00 PM";
  await page.click('#task-tabs [data-tab="now"]');
  await page.selectOption(`#tasks select[aria-label="Move “${title}” to"]`, "week");
  await page.waitForSelector("#tasks-notice.ok");
  assert.equal(await page.textContent("#tasks-notice"), `“${title}” moved to This week.`);
  assert.equal(await page.textContent('#task-tabs [data-tab="week"]'), "This week (1)");
  assert.equal((await data()).week[0].title, title);

  await page.click('#task-tabs [data-tab="week"]');
  // A click, not page.check: the saved answer re-renders the list and takes
  // the ticked row out of this tab, so the box is gone before a check could
  // read it back (under load page.check then waits on it until it times out).
  await page.click(`#tasks input[aria-label="Done: ${title}"]`);
  await page.waitForFunction(() => /is done\./.test(document.getElementById("tasks-notice").textContent));
  assert.equal(await page.textContent('#task-tabs [data-tab="done"]'), "Done (1)");
  await page.click('#task-tabs [data-tab="done"]');
  assert.match(await page.textContent("#tasks"), /Due: Thu [A-Z][a-z]{2} \d+, 12:00 PM\s*Done /);
  await shoot("tasks");

  // The next check hands the model the task as done, and it stays done.
  inject("spam");
  await page.click("#check");
  await page.waitForSelector("#notice.ok");
  const tasks = await data();
  assert.deepEqual([tasks.now.length, tasks.week.length, tasks.done.length], [0, 0, 1]);
  assert.equal(tasks.done[0].title, title);
  assert.equal(tasks.done[0].placed, "done");
});

test("after a send the result has the focus and is not under the header", async () => {
  const card = page.locator(".draft", { hasText: "Short for the tournament" });
  const id = await card.getAttribute("data-action");
  await card.locator('[data-role="approve"]').click();
  await card.locator('[data-role="confirm"]').click();
  await page.waitForFunction((action) => {
    const active = document.activeElement;
    return active && active.closest && active.closest(`[data-action="${action}"]`) &&
           /Sent/.test(active.textContent);
  }, id);

  // The page's notices are live regions that stay in the page while empty.
  for (const selector of ["#notice", "#progress", "#autosend-notice", "#prefs-notice"]) {
    const live = await page.evaluate((sel) => {
      const node = document.querySelector(sel);
      return { role: node.getAttribute("role"), display: getComputedStyle(node).display };
    }, selector);
    assert.ok(["alert", "status"].includes(live.role), selector);
    assert.notEqual(live.display, "none", selector);
  }

  for (const viewport of VIEWPORTS) {
    await page.setViewportSize(viewport);
    for (const selector of ["#events-card", "#tasks-card", `[data-action="${id}"]`, "#prefs-card"]) {
      const { top, header } = await topAgainstHeader(selector);
      assert.ok(top >= header, `${viewport.width}px: ${selector} top ${top} under the header ${header}`);
    }
  }
  await page.setViewportSize(VIEWPORTS[0]);
});

test("a monthly AI limit, once reached, holds the check back and says why", async () => {
  await page.goto(app.url + "dashboard.html");
  await page.fill("#pref-limit", "lots");
  await page.click("#prefs-save");
  await page.waitForSelector("#prefs-notice.error");
  assert.match(await page.textContent("#prefs-notice"), /“lots” is not an amount in dollars, so there is no AI limit/);
  await page.fill("#pref-limit", "$0");
  await page.click("#prefs-save");
  await page.waitForSelector("#prefs-notice.ok");
  assert.match(await page.textContent("#prefs-notice"), /AI limit: \$0\.00 a month\./);
  assert.match(await page.textContent("#runs"), /limit of \$0\.00 reached: checks make no AI call until next month/);

  inject("weather");
  const before = (await (await page.request.get(app.url + "api/status")).json()).ai_month.calls;
  await page.click("#check");
  await page.waitForSelector("#notice.error");
  assert.match(await page.textContent("#notice"), /has reached your limit of \$0\.00, so Orvane made no AI call and drafted nothing/);
  assert.equal((await (await page.request.get(app.url + "api/status")).json()).ai_month.calls, before);

  await page.fill("#pref-limit", "");
  await page.click("#prefs-save");
  await page.waitForFunction(() => /^Saved\. The next drafts will follow these\.$/.test(document.getElementById("prefs-notice").textContent));
  await page.click("#check");
  await page.waitForSelector("#notice.ok");
  assert.match(await page.textContent("#notice"), /1 new message/);
});

test("Finance on the demo explains itself and shows a read-only sample season", async () => {
  const posts = [];
  page.on("request", (request) => { if (request.method() === "POST") posts.push(request.url()); });
  await page.goto(app.url + "finance");
  await page.waitForSelector("#demo-finance:not([hidden])");
  assert.ok(await page.isHidden("#unavailable"));
  assert.match(await page.textContent("#demo-finance"), /ledger belongs to a real team/);
  await shoot("finance-demo");

  await page.click("#sample-open");
  await page.waitForSelector("#workspace:not([hidden])");
  assert.match(await page.textContent("#sample-banner"), /read-only/);
  assert.equal(await page.locator("#players tbody tr").count(), 14);
  assert.match(await page.textContent("#sum-claims-total"), /\$148\.40/);
  for (const writer of ["#record", "#bulk-open", "#backup", "#plan-details", "#budget-details"]) {
    assert.ok(await page.isHidden(writer), `${writer} is hidden`);
  }
  assert.equal(await page.locator(".payment-open:visible, .receipt-edit:visible").count(), 0);
  const first = await page.textContent("#players tbody tr td.name");
  await page.locator(".statement-open").first().click();
  await page.waitForSelector("#statement:not([hidden])");
  assert.equal(await page.textContent("#statement-name"), `Statement for ${first}`);
  await page.click("#statement-back");
  for (const viewport of VIEWPORTS) {
    await page.setViewportSize(viewport);
    assert.deepEqual(await smallText(), [], `the sample season at ${viewport.width}px`);
  }
  await shoot("finance-sample");
  assert.deepEqual(posts, [], "the sample season posts nothing");
});

test("every page has its icon and no text under 12 px", async () => {
  const icon = await page.request.get(app.url + "favicon.ico");
  assert.equal(icon.status(), 200);
  assert.equal(icon.headers()["content-type"], "image/svg+xml");
  for (const where of ["dashboard.html", "setup", "finance", ""]) {
    await page.goto(app.url + where);
    await page.waitForLoadState("networkidle");
    const href = await page.getAttribute('link[rel="icon"]', "href");
    assert.equal((await page.request.get(new URL(href, page.url()).href)).status(), 200, where);
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      assert.deepEqual(await smallText(), [], `${where || "/"} at ${viewport.width}px`);
    }
    await page.setViewportSize(VIEWPORTS[0]);
  }
  assert.deepEqual(failedAnswers, [], "no page asked for something that is not there");
});

test("Settings says who is signed in and what another address changes", async () => {
  await page.goto(app.url + "setup");
  await page.waitForSelector("#account-now:not([hidden])");
  assert.equal(await page.textContent("#account-now"), `Signed in as ${EMAIL}`);
  // The sign-in's answer lands in a live region that is there before it.
  assert.equal(await page.getAttribute("#message", "aria-live"), "polite");
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById("message")).display), "none");
  assert.ok(await page.isHidden("#account-switch"));

  await page.fill("#email", "  DANA.Whitfield@example.com ");
  assert.ok(await page.isHidden("#account-switch"), "the same address in other letters is no switch");
  await page.fill("#email", "sam.coach@example.org");
  await page.waitForSelector("#account-switch:not([hidden])");
  const note = (await page.textContent("#account-switch")).replace(/\s+/g, " ");
  for (const part of [/Signing in as sam\.coach@example\.org switches Orvane to that account/,
                      /Drafts, preferences and automatic sending belong to each account/,
                      `instead of ${EMAIL}'s.`,
                      /Automatic sending is turned off/,
                      /stay on this computer and come back when you sign in with that address again/]) {
    if (typeof part === "string") assert.ok(note.includes(part), part);
    else assert.match(note, part);
  }
  await shoot("setup");

  await page.fill("#password", "anything");
  await page.click("#submit");
  await page.waitForSelector("#message.success >> text=Signed in");
  await page.waitForFunction(() => /sam\.coach@example\.org/.test(document.getElementById("account-now").textContent));
  assert.ok(await page.isHidden("#account-switch"));
  const status = await (await page.request.get(app.url + "api/status")).json();
  assert.equal(status.email, "sam.coach@example.org");
  assert.equal(status.auto_send, false);
});
