// The official MCP TypeScript SDK client v2 pinned to the stateless revision
// 2026-07-28 against `playmetrics-mcp --mock`: no handshake, server/discover,
// every request with its _meta envelope; the tool list with titles and
// hints, a structured read and error results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = process.env.ORVANE_BIN_DIR ?? path.join(here, '..', '..', 'build', 'bin');
const command = path.join(binDir, 'playmetrics-mcp');

async function connect(t, pin = '2026-07-28') {
  const home = mkdtempSync(path.join(tmpdir(), 'orvane-mcp-v2-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const transport = new StdioClientTransport({
    command,
    args: ['--mock'],
    env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  const sent = [];
  const client = new Client({ name: 'orvane-sdk-v2-test', version: '1.0.0' },
                            { versionNegotiation: { mode: { pin } } });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => { sent.push(message); return send(message, options); };
  await client.connect(transport);
  t.after(() => client.close());
  return { client, sent };
}

test('pinned to 2026-07-28: discover, tool list and calls without a handshake', async (t) => {
  const { client, sent } = await connect(t);
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.equal(client.getProtocolEra(), 'modern');
  assert.ok(client.getDiscoverResult().supportedVersions.includes('2025-11-25'));
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^PlayMetrics coach\/team-manager data\./);
  assert.deepEqual(client.getServerVersion(), { name: 'playmetrics', version: '0.3.0' });

  const { tools } = await client.listTools();
  assert.equal(tools.length, 16);
  for (const tool of tools) {
    assert.ok(tool.title.length > 0, tool.name);
    assert.equal(typeof tool.annotations.readOnlyHint, 'boolean', tool.name);
  }
  assert.equal(tools.find((tool) => tool.name === 'send_message').annotations.destructiveHint, true);

  const teams = await client.callTool({ name: 'list_teams', arguments: {} });
  assert.equal(teams.isError, undefined);
  assert.deepEqual(teams.structuredContent, JSON.parse(teams.content[0].text));
  assert.equal(teams.structuredContent.teams[0].name, 'U15 Boys Blue');

  const missing = await client.callTool({
    name: 'get_event', arguments: { event_type: 'practice', event_id: 424242 },
  });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, 'PlayMetrics API error: mock: practice 424242 not found');

  const methods = sent.filter((m) => m.method).map((m) => m.method);
  assert.ok(!methods.includes('initialize'), methods.join());
  for (const message of sent.filter((m) => m.method && m.id !== undefined)) {
    assert.equal(message.params._meta['io.modelcontextprotocol/protocolVersion'], '2026-07-28');
    assert.ok(message.params._meta['io.modelcontextprotocol/clientCapabilities'], message.method);
  }
});

test('a pin the server does not speak fails with its supported versions', async (t) => {
  await assert.rejects(connect(t, '2027-01-01'), /2027-01-01/);
});
