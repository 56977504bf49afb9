// Drives quillmoor-mcp with the official MCP TypeScript SDK client against a running agent service.
//
//   node conformance.mjs <quillmoor-mcp> <agent test server>
//
// The test server prints one JSON line with the socket path, a valid token and the protocol versions it
// supports, serves agents until its standard input closes, and is stopped at the end. For each of those
// versions the client asks for it in its handshake and must get it back and accept it; one more session checks
// ping and the tool list. Exits 0 when every check passes.

import { SUPPORTED_PROTOCOL_VERSIONS } from "@modelcontextprotocol/sdk/types.js";
import { check, exitWithTally, fail, session, startTestServer } from "./sdk.mjs";

const [bridge, testServer] = process.argv.slice(2);
if (!bridge || !testServer) {
  console.error("usage: node conformance.mjs <quillmoor-mcp> <agent test server>");
  process.exit(2);
}

const expectedToolCount = 16;

const server = startTestServer(testServer);
try {
  const settings = await server.ready;
  const serverVersions = settings.versions;
  check(serverVersions.length > 0, `the server supports ${serverVersions.join(", ")}`);

  for (const version of serverVersions) {
    check(SUPPORTED_PROTOCOL_VERSIONS.includes(version), `the SDK knows protocol version ${version}`);
    await session(bridge, settings.socket, settings.token, version, async (client, seen) => {
      check(seen.answeredVersion === version, `initialize asking for ${version} is answered with it`);
      check(client.getServerVersion()?.name === "quillmoor", `server name after initialize ${version}`);
      check(client.getServerCapabilities()?.tools !== undefined, `tools capability after initialize ${version}`);
    });
  }

  const unknown = "2099-01-01";
  await session(bridge, settings.socket, settings.token, unknown, async (client, seen) => {
    check(seen.answeredVersion === serverVersions[0],
          `initialize asking for an unknown version gets the server's newest (${seen.answeredVersion})`);

    const pong = await client.ping();
    check(pong !== undefined && Object.keys(pong).length === 0, "ping is answered with an empty result");

    const listed = await client.listTools();
    check(listed.tools.length === expectedToolCount, `tools/list returns ${expectedToolCount} tools (${listed.tools.length})`);
    check(new Set(listed.tools.map((tool) => tool.name)).size === listed.tools.length, "tool names are distinct");
    check(listed.tools.every((tool) => tool.inputSchema?.type === "object"), "every tool has an object input schema");
  });
} catch (error) {
  fail(error);
} finally {
  server.child.stdin.end();
}

exitWithTally();
