// The setup page when no Firebase web key is configured: Orvane first looks
// in the PlayMetrics web app's own pages (here a fake web app whose page and
// script hold a made-up key, or none); only when that finds nothing does the
// page show the key field with its numbered steps.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { launchBrowser, startFakeServices, startServer } from "./harness.mjs";

const shots = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "build", "screenshots");
const PASSWORD = "right password";
const MADE_UP_KEY = "AIzaFAKEfakeFAKEfake0123456789_-abcdeXY";  // shaped like a key, not one
const site = { script: "console.log('no key in here')" };
let fakes;
let browser;

before(async () => {
  fakes = await startFakeServices({
    password: PASSWORD,
    extraRoutes: {
      "GET /": () => ({ body: '<!doctype html><script src="/js/app.js"></script>' }),
      "GET /js/app.js": () => ({ body: site.script, type: "text/javascript" }),
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await fakes?.close();
});

async function signIn(page, app) {
  await page.goto(app.url + "setup");
  await page.fill("#email", "pat@example.com");
  await page.fill("#password", PASSWORD);
  await page.click("#submit");
}

test("a key in the web app's script is found and stored", async () => {
  site.script = `initializeApp({apiKey: "${MADE_UP_KEY}", authDomain: "x"})`;
  const app = await startServer({ env: { ...fakes.env, PLAYMETRICS_FIREBASE_API_KEY: "" } });
  try {
    const page = await browser.newPage();
    await signIn(page, app);
    await page.locator("#message.success a").waitFor({ timeout: 30000 });  // the result, not the progress line
    assert.ok(await page.isHidden("#key-box"));
    assert.match(readFileSync(app.envFile, "utf8"), new RegExp(`PLAYMETRICS_FIREBASE_API_KEY="${MADE_UP_KEY}"`));
  } finally {
    await app.stop();
  }
});

test("without a key anywhere the page asks for it with steps, then signs in", async () => {
  site.script = "console.log('no key in here')";
  const app = await startServer({ env: { ...fakes.env, PLAYMETRICS_FIREBASE_API_KEY: "" } });
  try {
    const page = await browser.newPage();
    await signIn(page, app);
    await page.locator("#message.error").waitFor({ timeout: 30000 });
    assert.match(await page.textContent("#message"), /could not find PlayMetrics' sign-in key/);
    assert.ok(await page.isVisible("#key-box"));
    assert.equal(await page.locator("#key-help ol li").count(), 4);
    assert.doesNotMatch(await page.textContent("body"), /developer tools/);
    mkdirSync(shots, { recursive: true });
    await page.evaluate(() => window.scrollTo(0, 0));
    for (const [width, height] of [[1366, 768], [390, 844]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: path.join(shots, `setup-key-${width}x${height}.png`), fullPage: true });
    }

    await page.fill("#firebase_key", "  pasted-web-key ");
    await page.fill("#password", PASSWORD);
    await page.click("#submit");
    await page.locator("#message.success a").waitFor({ timeout: 30000 });  // the result, not the progress line
    assert.match(readFileSync(app.envFile, "utf8"), /PLAYMETRICS_FIREBASE_API_KEY="pasted-web-key"/);
  } finally {
    await app.stop();
  }
});
