// The Settings page's switches on this computer, in a real browser against the
// real server: "Start Orvane when I log in" writes and removes the autostart
// entry (in a throwaway XDG_CONFIG_HOME), the status reads it back, and the
// route takes only token-carrying posts; "Desktop notifications" is stored
// with the preferences.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startServer } from "./harness.mjs";

let config;
let app;
let browser;
let entry;

before(async () => {
  config = mkdtempSync(path.join(os.tmpdir(), "orvane-xdg-"));
  entry = path.join(config, "autostart", "orvane.desktop");
  app = await startServer({ env: { XDG_CONFIG_HOME: config } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  if (config) rmSync(config, { recursive: true, force: true });
});

async function status(page) {
  return page.evaluate(() => fetch("/api/status").then((r) => r.json()));
}

test("the start-at-login switch writes the entry, and the status reads it back", async () => {
  const page = await browser.newPage();
  await page.goto(app.url + "setup");
  await page.waitForFunction(() => !document.getElementById("autostart").disabled);
  assert.equal(await page.isChecked("#autostart"), false);
  assert.equal(existsSync(entry), false);

  await page.click("#autostart");
  await page.waitForFunction(() =>
    /will start/.test(document.getElementById("computer-message").textContent));
  const text = readFileSync(entry, "utf8");
  const program = path.join(process.env.ORVANE_BIN_DIR, "orvane");
  assert.ok(text.startsWith("[Desktop Entry]\n"), text);
  assert.ok(text.includes(`\nExec="${program}" --background\n`), text);
  assert.equal(statSync(entry).mode & 0o777, 0o644);
  assert.equal((await status(page)).background, true);

  await page.reload();
  await page.waitForFunction(() => document.getElementById("autostart").checked);

  await page.click("#autostart");
  await page.waitForFunction(() =>
    /will not start/.test(document.getElementById("computer-message").textContent));
  assert.equal(existsSync(entry), false);
  assert.equal((await status(page)).background, false);
  await page.close();
});

test("the switch's route refuses posts without the token or with a wrong field", async () => {
  const page = await browser.newPage();
  await page.goto(app.url + "setup");
  const answers = await page.evaluate(async () => {
    const post = (headers, body) =>
      fetch("/api/autostart", { method: "POST", headers, body }).then(async (r) => [
        r.status,
        (await r.json()).error,
      ]);
    const json = { "Content-Type": "application/json" };
    return [
      await post(json, JSON.stringify({ enabled: true })),
      await post({ ...json, "X-Halvik-Token": window.__HALVIK_TOKEN }, '{"enabled": "yes"}'),
      await post({ "Content-Type": "text/plain", "X-Halvik-Token": window.__HALVIK_TOKEN },
                 '{"enabled": true}'),
    ];
  });
  assert.deepEqual(answers, [
    [403, "Session expired. Reload Orvane."],
    [400, "Invalid start-at-login setting."],
    [415, "JSON content type required."],
  ]);
  assert.equal(existsSync(entry), false);
  await page.close();
});

test("the notifications switch is on by default and stored with the preferences", async () => {
  const page = await browser.newPage();
  await page.goto(app.url + "setup");
  await page.waitForFunction(() => !document.getElementById("notifications").disabled);
  assert.equal(await page.isChecked("#notifications"), true);
  assert.equal((await status(page)).prefs.desktop_notifications, "on");

  await page.click("#notifications");
  await page.waitForFunction(() =>
    /notifications are off/.test(document.getElementById("computer-message").textContent));
  assert.equal((await status(page)).prefs.desktop_notifications, "off");
  await page.reload();
  await page.waitForFunction(() => {
    const box = document.getElementById("notifications");
    return !box.checked;
  });
  await page.close();
});
