// The finance page's test fixture: a home folder with a live (not demo)
// dashboard refresh of a three-player team, and the real orvane-server on it.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binDir = process.env.ORVANE_BIN_DIR ?? path.join(here, '..', '..', 'build', 'bin');
export const EMAIL = 'treasurer@example.com';
export const TIMEOUT = 20000;

export function seedAccount(dir) {
  const scope = createHash('sha256').update(`live:${EMAIL}`).digest('hex');
  const dataDir = path.join(dir, '.halvik', '.halvik-accounts', scope);
  const rosterDir = path.join(dir, '.halvik-accounts', scope);
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(rosterDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'dashboard-data.json'), JSON.stringify({
    team: 'Lions U12', team_id: 42, club: 'Riverside', demo: false,
    events: [{ id: 'game-1', type: 'game', date: '2025-05-01', title: 'vs Hawks' }],
  }));
  writeFileSync(path.join(rosterDir, '.playmetrics-roster-snap.json'), JSON.stringify({
    team_id: 42, players: { p1: 'Ann Lee', p2: 'Ben Ortiz', p3: 'Cara Diaz' },
  }));
}

export function startServer(dir) {
  const dead = 'http://127.0.0.1:9';  // outside services are never reachable here
  const child = spawn(path.join(binDir, 'orvane-server'), [], {
    env: {
      HOME: dir, PATH: process.env.PATH ?? '/usr/bin:/bin', PLAYMETRICS_EMAIL: EMAIL,
      PLAYMETRICS_APP_PORT: '0', PLAYMETRICS_APP_NO_BROWSER: '1', PLAYMETRICS_API_BASE: dead,
      PLAYMETRICS_APP_ORIGIN: dead, PLAYMETRICS_IDENTITY_TOOLKIT_URL: `${dead}/a`,
      PLAYMETRICS_SECURE_TOKEN_URL: `${dead}/b`, ANTHROPIC_BASE_URL: dead,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${out}`)), TIMEOUT);
    child.on('exit', (code) => reject(new Error(`server exited ${code}: ${out}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /Orvane running at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (match) { clearTimeout(timer); resolve({ child, url: match[1] }); }
    });
    child.stderr.resume();
  });
}

// Opens the finance page in `context` and waits for the ledger to show.
export async function openFinance(context, base) {
  const page = await context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  await page.goto(`${base}finance`);
  await page.locator('#workspace').waitFor({ state: 'visible' });
  return page;
}
