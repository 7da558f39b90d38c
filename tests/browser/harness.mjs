// Shared helpers of the browser tests: a headless chromium driven by
// playwright-core, the real orvane-server on a free port with a throwaway home
// folder, and small fakes of Firebase and PlayMetrics on 127.0.0.1.
//
//   const app = await startServer({ env: { ... } });   // app.url, app.home, app.envFile
//   const browser = await launchBrowser();              // a BrowserContext
//   ...
//   await browser.close(); await app.stop();
import { spawn } from "node:child_process";
import { accessSync, constants, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const CHROMIUM_FLAGS = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The chromium to drive: ORVANE_CHROMIUM when set, else the first of the
// usual names on PATH.
export function findChromium() {
  if (process.env.ORVANE_CHROMIUM) return process.env.ORVANE_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error("chromium not found on PATH");
}

function tempDir(prefix) {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A headless chromium with a fresh profile folder, removed on close.
export async function launchBrowser() {
  const profile = tempDir("orvane-chromium-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

function binDir() {
  if (!process.env.ORVANE_BIN_DIR) throw new Error("ORVANE_BIN_DIR is not set");
  return process.env.ORVANE_BIN_DIR;
}

// Starts build/bin/orvane-server with PLAYMETRICS_APP_PORT=0, no browser, a
// temporary HOME and settings file, and `env` on top. Resolves once the start
// line names the address.
export async function startServer({ env = {}, timeoutMs = 30000 } = {}) {
  const home = tempDir("orvane-home-");
  const envFile = path.join(home, ".env");
  const child = spawn(path.join(binDir(), "orvane-server"), [], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      PLAYMETRICS_ENV_FILE: envFile,
      PLAYMETRICS_APP_PORT: "0",
      PLAYMETRICS_APP_NO_BROWSER: "1",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no start line:\n" + output)), timeoutMs);
    const check = () => {
      const match = /Orvane running at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stdout.on("data", check);
    exited.then((code) => reject(new Error(`orvane-server exited (${code}):\n${output}`)));
  });

  return {
    url,
    home,
    envFile,
    output: () => output,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

function readBody(request) {
  return new Promise((resolve) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => resolve(body));
  });
}

export const DEFAULT_ACCOUNT = {
  id: 7001,
  first_name: "Pat",
  last_name: "Manager",
  email: "pat@example.com",
  access_key: "fake-access-key",
  teams: [{ id: 101, name: "U12 Girls Blue" }],
};

// One fake server playing both Firebase (password sign-in) and the PlayMetrics
// login. Only `email`/`password` sign in. `signIns` counts sign-in attempts.
// `extraRoutes` maps "METHOD /path" to a function (request, body) giving
// {status, type, body} for pages the tests need (e.g. another site's page).
export async function startFakeServices({
  email = "pat@example.com",
  password = "right password",
  account = DEFAULT_ACCOUNT,
  extraRoutes = {},
} = {}) {
  const state = { signIns: 0 };
  const server = http.createServer(async (request, response) => {
    const body = await readBody(request);
    const route = request.url.split("?")[0];
    const send = (status, value, type = "application/json") => {
      response.writeHead(status, { "Content-Type": type, Connection: "close" });
      response.end(typeof value === "string" ? value : JSON.stringify(value));
    };
    const extra = extraRoutes[`${request.method} ${route}`];
    if (extra) {
      const answer = extra(request, body);
      return send(answer.status ?? 200, answer.body, answer.type ?? "text/html");
    }
    if (request.method === "POST" && route === "/v1/accounts:signInWithPassword") {
      state.signIns += 1;
      const given = JSON.parse(body || "{}");
      if (given.email !== email || given.password !== password) {
        return send(400, { error: { code: 400, message: "INVALID_PASSWORD", errors: [] } });
      }
      return send(200, { idToken: "fake-id-token", refreshToken: "fake-refresh", expiresIn: "3600" });
    }
    if (request.method === "POST" && route === "/auth/login") return send(200, {});
    if (request.method === "POST" && route === "/firebase/user/login") return send(200, { data: account });
    return send(404, { error: "Not found" });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    state,
    // The settings that point orvane-server at this fake.
    env: {
      PLAYMETRICS_API_BASE: base,
      PLAYMETRICS_APP_ORIGIN: base,
      PLAYMETRICS_IDENTITY_TOOLKIT_URL: `${base}/v1/accounts:signInWithPassword`,
      PLAYMETRICS_SECURE_TOKEN_URL: `${base}/v1/token`,
      PLAYMETRICS_FIREBASE_API_KEY: "fake-web-key",
    },
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The demo model (orvane-demo-ai, from ORVANE_BIN_DIR) on a free port, with
// `token` as its bearer token: resolves to { url, child } once it listens.
export function startDemoModel(token) {
  const child = spawn(path.join(process.env.ORVANE_BIN_DIR, "orvane-demo-ai"), [], {
    env: { PATH: process.env.PATH, ORVANE_DEMO_AI_TOKEN: token },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    child.on("exit", (code) => reject(new Error(`orvane-demo-ai exited ${code}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (match) resolve({ url: match[1], child });
    });
  });
}

// The demo team as the page tests sign in to it, the demo model's token, and
// where the page tests leave their screenshots (build/screenshots).
export const DEMO_EMAIL = "dana.whitfield@example.com";
export const DEMO_ENV = { PLAYMETRICS_MOCK: "1", PLAYMETRICS_EMAIL: DEMO_EMAIL, PLAYMETRICS_PASSWORD: "demo" };
export const DEMO_MODEL_TOKEN = "demo-model-token";
export const SCREENSHOTS = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "build", "screenshots");
