// The setup page in a real browser against the real server: the sign-in
// form's success and failure paths, what gets stored, the redirect once
// configured, and the trust rules as another web site in the same browser
// meets them.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { launchBrowser, startFakeServices, startServer } from "./harness.mjs";

const PASSWORD = "right password";
let fakes;
let app;
let browser;

before(async () => {
  fakes = await startFakeServices({
    password: PASSWORD,
    extraRoutes: {
      // Another web site the user has open: it links to the app and tries to
      // post to it in the background.
      "GET /evil.html": () => ({
        body: `<!doctype html><html><body>
          <a id="home" href="${app.url}">home</a>
          <a id="setup" href="${app.url}setup">setup</a>
          <script>
            window.attack = () => fetch("${app.url}api/setup", {
              method: "POST", mode: "no-cors",
              headers: { "Content-Type": "text/plain" },
              body: JSON.stringify({ email: "evil@example.com", password: "x" })
            }).then(() => "sent", () => "blocked");
          </script></body></html>`,
      }),
    },
  });
  app = await startServer({ env: fakes.env });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await fakes?.close();
});

function stored() {
  return existsSync(app.envFile) ? readFileSync(app.envFile, "utf8") : "";
}

test("a wrong password shows the error and stores nothing", async () => {
  const page = await browser.newPage();
  await page.goto(app.url);
  assert.match(await page.title(), /Orvane/);
  const token = await page.evaluate(() => window.__HALVIK_TOKEN);
  assert.equal(token.length, 43);

  await page.fill("#email", "pat@example.com");
  await page.fill("#password", "wrong secret");
  await page.click("#submit");
  const message = page.locator("#message.error");
  await message.waitFor({ timeout: 30000 });
  assert.match(await message.textContent(), /sign-in failed/i);
  assert.ok(!(await page.content()).includes("wrong secret") ||
            (await page.inputValue("#password")) === "wrong secret");
  assert.ok(!(await message.textContent()).includes("wrong secret"));
  assert.equal(stored(), "");
  await page.close();
});

test("a working sign-in shows the name and team, stores it, and / then redirects", async () => {
  const page = await browser.newPage();
  await page.goto(app.url + "setup");
  await page.fill("#email", "  pat@example.com ");
  await page.fill("#password", PASSWORD);
  await page.fill("#anthropic_key", "sk-test-key");
  await page.click("#submit");
  const message = page.locator("#message.success a");
  await message.waitFor({ timeout: 30000 });
  const text = await page.locator("#message").textContent();
  assert.match(text, /Pat/);
  assert.match(text, /U12 Girls Blue/);
  assert.equal(await page.inputValue("#password"), "");
  assert.ok(!(await page.content()).includes(PASSWORD));

  const settings = stored();
  assert.match(settings, /^PLAYMETRICS_EMAIL="pat@example.com"$/m);
  assert.match(settings, /^PLAYMETRICS_AUTO_SEND="0"$/m);
  assert.match(settings, /^ANTHROPIC_API_KEY="sk-test-key"$/m);

  await page.goto(app.url);
  await page.waitForURL(/\/dashboard\.html$/, { timeout: 30000 });
  await page.goto(app.url + "setup");
  assert.ok(await page.locator("#setup-form").isVisible());
  await page.close();
});

test("another site may link to / but not to /setup, and cannot post", async () => {
  const before = stored();
  const signIns = fakes.state.signIns;
  const page = await browser.newPage();
  // Another host name than the app's 127.0.0.1, so the browser treats it as another site.
  const evil = fakes.base.replace("127.0.0.1", "localhost") + "/evil.html";

  await page.goto(evil);
  assert.equal(await page.evaluate(() => window.attack()), "sent");  // opaque: the app refused it
  assert.equal(stored(), before);
  assert.equal(fakes.state.signIns, signIns);

  await page.goto(evil);
  await Promise.all([page.waitForNavigation(), page.click("#setup")]);
  assert.match(await page.textContent("body"), /Cross-site access is not allowed\./);

  await page.goto(evil);
  await Promise.all([page.waitForNavigation(), page.click("#home")]);
  await page.waitForURL(/\/dashboard\.html$/, { timeout: 30000 });  // configured: the redirect page
  await page.close();
});
