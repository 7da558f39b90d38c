// The official MCP TypeScript SDK client (v1, handshake revision 2025-11-25)
// against `playmetrics-mcp --mock`: the handshake, the tool list with titles
// and hints, structured results and several tool calls, errors included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = process.env.ORVANE_BIN_DIR ?? path.join(here, '..', '..', 'build', 'bin');
const command = path.join(binDir, 'playmetrics-mcp');

async function connect(t) {
  const home = mkdtempSync(path.join(tmpdir(), 'orvane-mcp-'));
  const transport = new StdioClientTransport({
    command,
    args: ['--mock'],
    env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  let negotiated;
  transport.setProtocolVersion = (version) => { negotiated = version; };
  const client = new Client({ name: 'orvane-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  client.negotiated = negotiated;
  t.after(async () => {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  });
  return client;
}

const payload = (result) => {
  assert.equal(result.isError, undefined, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
};

test('handshake and tool list', async (t) => {
  const client = await connect(t);
  assert.equal(client.negotiated, '2025-11-25');
  assert.deepEqual(client.getServerVersion(), { name: 'playmetrics', version: '0.3.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^PlayMetrics coach\/team-manager data\./);
  await client.ping();

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  assert.equal(names.length, 16);
  assert.equal(names[0], 'list_teams');
  for (const name of ['get_roster', 'list_events', 'list_messages', 'send_message', 'playmetrics_api']) {
    assert.ok(names.includes(name), name);
  }
  const writes = ['set_availability', 'send_message', 'update_event', 'playmetrics_api'];
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.ok(tool.description.length > 0, tool.name);
    assert.ok(tool.title.length > 0, tool.name);
    const write = writes.includes(tool.name);
    assert.equal(tool.annotations.readOnlyHint, !write, tool.name);
    assert.equal(tool.outputSchema?.type, write ? undefined : 'object', tool.name);
    if (write) {
      assert.equal(tool.annotations.destructiveHint, true, tool.name);
      assert.equal(tool.annotations.openWorldHint, true, tool.name);
    }
  }
});

test('reads answer structured content equal to their text', async (t) => {
  const client = await connect(t);
  await client.listTools();  // the client checks structured results against the listed schemas
  for (const [name, args] of [['list_teams', {}], ['get_roster', { team_id: 999001 }],
                              ['list_events', {}], ['get_attendance', {}], ['list_messages', {}]]) {
    const result = await client.callTool({ name, arguments: args });
    assert.deepEqual(result.structuredContent, payload(result), name);
  }
  const current = await client.callTool({ name: 'get_current_user', arguments: {} });
  assert.equal(current.structuredContent.token, '(hidden)');
});

test('tool calls against the demo team, writes and error results', async (t) => {
  const client = await connect(t);

  const teams = payload(await client.callTool({ name: 'list_teams', arguments: {} }));
  assert.equal(teams.count, 1);
  const team = teams.teams[0];
  assert.deepEqual([team.id, team.name], [999001, 'U15 Boys Blue']);

  const raw = await client.callTool({ name: 'list_teams', arguments: {} });
  assert.match(raw.content[0].text, /^\{\n {2}"count": 1,/);  // indented by two blanks

  const roster = payload(await client.callTool({ name: 'get_roster', arguments: { team_id: team.id } }));
  assert.equal(JSON.stringify(roster).includes('Mateo'), true);

  const inbox = payload(await client.callTool({ name: 'list_messages', arguments: {} }));
  assert.equal(inbox.matched, 6);
  assert.equal(inbox.messages[0].direction, 'received');

  const sent = payload(await client.callTool({
    name: 'send_message',
    arguments: { subject: 'Kit for Saturday', body: 'Blue kit, 9:15 arrival.', recipient_ids: [1] },
  }));
  assert.equal(sent.id, 70001);
  const after = payload(await client.callTool({ name: 'list_messages', arguments: {} }));
  assert.equal(after.matched, 7);
  const mine = after.messages.find((m) => m.subject === 'Kit for Saturday');
  assert.equal(mine.direction, 'sent');

  const missing = await client.callTool({
    name: 'get_event',
    arguments: { event_type: 'practice', event_id: 424242 },
  });
  assert.equal(missing.isError, true);
  assert.deepEqual(missing.content,
                   [{ type: 'text', text: 'PlayMetrics API error: mock: practice 424242 not found' }]);

  const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, 'Unknown tool: no_such_tool');
});
