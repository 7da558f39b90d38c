// The MCP Inspector's command line against `playmetrics-mcp --mock`: it lists
// the tools and finds no errors in their schemas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = process.env.ORVANE_BIN_DIR ?? path.join(here, '..', '..', 'build', 'bin');
const inspector = path.join(here, '..', 'node_modules', '.bin', 'mcp-inspector');

test('the Inspector lists every tool with no schema errors', async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), 'orvane-inspector-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const { stdout, stderr } = await promisify(execFile)(
    inspector,
    ['--cli', path.join(binDir, 'playmetrics-mcp'), '--mock', '--method', 'tools/list'],
    { env: { ...process.env, HOME: home }, timeout: 120000 });
  const { tools } = JSON.parse(stdout);
  assert.equal(tools.length, 16);
  assert.deepEqual(tools.map((tool) => tool.title).filter((title) => !title), []);
  assert.match(stderr, /\b0 errors\b/);
});
