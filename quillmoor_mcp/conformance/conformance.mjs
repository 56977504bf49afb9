// Drives quillmoor-mcp with the official MCP TypeScript SDK client against a running agent service.
//
//   node conformance.mjs <quillmoor-mcp> <agent test server>
//
// The test server prints one JSON line with the socket path, a valid token and the protocol versions it
// supports, serves agents until its standard input closes, and is stopped at the end. For each of those
// versions the client asks for it in its handshake and must get it back and accept it; one more session checks
// ping and the tool list. Exits 0 when every check passes.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { SUPPORTED_PROTOCOL_VERSIONS } from "@modelcontextprotocol/sdk/types.js";

const [bridge, testServer] = process.argv.slice(2);
if (!bridge || !testServer) {
  console.error("usage: node conformance.mjs <quillmoor-mcp> <agent test server>");
  process.exit(2);
}

const expectedToolCount = 16;
let failures = 0;

function check(condition, what) {
  if (condition) {
    console.log(`ok: ${what}`);
  } else {
    failures += 1;
    console.error(`FAILED: ${what}`);
  }
}

function startTestServer() {
  const child = spawn(testServer, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.once("line", (line) => resolve(JSON.parse(line)));
    child.once("exit", (code) => reject(new Error(`the test server exited early (${code})`)));
  });
  return { child, ready };
}

// A stdio transport to the bridge whose handshake asks for `version`, and which keeps the version the server
// answered with.
function bridgeTransport(settings, version) {
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { QUILLMOOR_AGENT_TOKEN: settings.token, QUILLMOOR_AGENT_SOCKET: settings.socket },
    stderr: "inherit",
  });
  const seen = { answeredVersion: undefined };
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (message.method === "initialize") {
      message = { ...message, params: { ...message.params, protocolVersion: version } };
    }
    return send(message, options);
  };
  let handler;
  Object.defineProperty(transport, "onmessage", {
    get: () => handler,
    set: (next) => {
      handler = (message) => {
        if (message.result?.protocolVersion) seen.answeredVersion = message.result.protocolVersion;
        next?.(message);
      };
    },
  });
  return { transport, seen };
}

async function session(settings, version, body) {
  const { transport, seen } = bridgeTransport(settings, version);
  const client = new Client({ name: "quillmoor-conformance", version: "1.0.0" });
  await client.connect(transport);
  try {
    await body(client, seen);
  } finally {
    await client.close();
  }
}

const server = startTestServer();
try {
  const settings = await server.ready;
  const serverVersions = settings.versions;
  check(serverVersions.length > 0, `the server supports ${serverVersions.join(", ")}`);

  for (const version of serverVersions) {
    check(SUPPORTED_PROTOCOL_VERSIONS.includes(version), `the SDK knows protocol version ${version}`);
    await session(settings, version, async (client, seen) => {
      check(seen.answeredVersion === version, `initialize asking for ${version} is answered with it`);
      check(client.getServerVersion()?.name === "quillmoor", `server name after initialize ${version}`);
      check(client.getServerCapabilities()?.tools !== undefined, `tools capability after initialize ${version}`);
    });
  }

  const unknown = "2099-01-01";
  await session(settings, unknown, async (client, seen) => {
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
  failures += 1;
  console.error(`FAILED: ${error.stack ?? error}`);
} finally {
  server.child.stdin.end();
}

process.exit(failures === 0 ? 0 : 1);
