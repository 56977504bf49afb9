// What the SDK runs share: the checks and their tally, a test server started as a child that announces itself
// on its first line, and SDK client sessions through the bridge.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

let failures = 0;

export function check(condition, what) {
  if (condition) {
    console.log(`ok: ${what}`);
  } else {
    failures += 1;
    console.error(`FAILED: ${what}`);
  }
}

export function fail(error) {
  failures += 1;
  console.error(`FAILED: ${error.stack ?? error}`);
}

export function exitWithTally() {
  process.exit(failures === 0 ? 0 : 1);
}

// The test server and the JSON object it prints on its first line once it serves; it serves until its
// standard input closes.
export function startTestServer(path) {
  const child = spawn(path, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.once("line", (line) => resolve(JSON.parse(line)));
    child.once("exit", (code) => reject(new Error(`the test server exited early (${code})`)));
  });
  return { child, ready };
}

// A stdio transport to the bridge for the agent with `token`. With `version`, its handshake asks for that
// protocol version; `seen.answeredVersion` keeps the version the server answered with.
export function bridgeTransport(bridge, socket, token, version) {
  const transport = new StdioClientTransport({
    command: bridge,
    args: [],
    env: { QUILLMOOR_AGENT_TOKEN: token, QUILLMOOR_AGENT_SOCKET: socket },
    stderr: "inherit",
  });
  const seen = { answeredVersion: undefined };
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    if (version && message.method === "initialize") {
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

// Runs `body(client, seen)` in one SDK client session through the bridge.
export async function session(bridge, socket, token, version, body) {
  const { transport, seen } = bridgeTransport(bridge, socket, token, version);
  const client = new Client({ name: "quillmoor-conformance", version: "1.0.0" });
  await client.connect(transport);
  try {
    await body(client, seen);
  } finally {
    await client.close();
  }
}
