// Drives quillmoor-mcp with the official MCP TypeScript SDK client through every tool, two agents at once, on
// a desktop of the test server's own.
//
//   node desktop.mjs <quillmoor-mcp> <agent desktop server>
//
// The desktop server prints one JSON line with the kind of X server it runs, the socket path and two agents'
// tokens, serves until its standard input closes, and is stopped at the end. Both agents call all sixteen
// tools at the same time, on a small GTK app and the empty corner of the screen. Where the X server can make
// the agents a display of their own (Xorg), each is told its 1280×800 grid in the handshake and gets
// screenshots of that size. Then one agent's long text is given up by its client, and another agent goes in the
// middle of one: the field stops growing each time. Exits 0 when every check passes.

import { check, exitWithTally, fail, session, startTestServer } from "./sdk.mjs";

const [bridge, desktopServer] = process.argv.slice(2);
if (!bridge || !desktopServer) {
  console.error("usage: node desktop.mjs <quillmoor-mcp> <agent desktop server>");
  process.exit(2);
}

const expectedToolCount = 16;
const app = "Agent Test App";

const textOf = (result) => result.content?.find((block) => block.type === "text")?.text ?? "";
// The id of the first listed element whose line holds `containing`.
const idIn = (text, containing) => {
  const line = text.split("\n").find((candidate) => candidate.includes(containing) && /\[\d+\]/.test(candidate));
  return Number(/\[(\d+)\]/.exec(line ?? "")?.[1] ?? 0);
};

// Width and height of a PNG, from its header.
function pngSize(base64) {
  const png = Buffer.from(base64, "base64");
  return png.length > 24 && png.toString("latin1", 1, 4) === "PNG" ? [png.readUInt32BE(16), png.readUInt32BE(20)] : [];
}

// The grid the handshake names: "Screenshots are <w>x<h>".
function gridOf(instructions) {
  const match = /Screenshots are (\d+)x(\d+)/.exec(instructions ?? "");
  return match ? [Number(match[1]), Number(match[2])] : [];
}

async function everyTool(client, name, settings, clipboardTexts) {
  const called = new Set();
  const call = async (tool, args) => {
    called.add(tool);
    const result = await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 120000 });
    check(!result.isError, `${name}: ${tool} succeeds${result.isError ? ` (${textOf(result)})` : ""}`);
    return result;
  };

  const [width, height] = gridOf(client.getInstructions());
  check(width > 0 && height > 0, `${name}: the handshake names the screenshot grid (${width}x${height})`);
  if (settings.display === "xorg") check(width === 1280 && height === 800, `${name}: the grid is the agents' own display's`);
  const listed = await client.listTools();
  check(listed.tools.length === expectedToolCount, `${name}: tools/list returns ${expectedToolCount} tools`);

  const shot = await call("screenshot", {});
  const image = shot.content?.find((block) => block.type === "image");
  const [shotWidth, shotHeight] = image ? pngSize(image.data) : [];
  check(shotWidth === width && shotHeight === height, `${name}: the screenshot is ${shotWidth}x${shotHeight}, the grid`);

  check(textOf(await call("list_apps", {})).includes(app), `${name}: list_apps names ${app}`);
  await call("open_app", { app });
  await call("focus_app", { app });
  check(textOf(await call("ui_tree", { app })).includes("Press me"), `${name}: ui_tree shows the button`);
  const button = idIn(textOf(await call("find_element", { query: "Press me", app })), "Press me");
  check(textOf(await call("press_element", { id: button })) === `performed AXPress on element ${button}`,
        `${name}: press_element presses the button`);
  const field = idIn(textOf(await call("find_element", { query: "Message", app, role: "AXTextField" })), "AXTextField");
  check(textOf(await call("set_element_value", { id: field, value: `from ${name}` })) === `set element ${field}'s value`,
        `${name}: set_element_value sets the field`);

  const [x, y] = [width - 20, height - 20];
  await call("move_pointer", { x, y });
  await call("click", { x, y });
  await call("scroll", { x, y, direction: "down", amount: 2 });
  await call("drag", { from_x: x - 20, from_y: y - 20, to_x: x, to_y: y });
  await call("key", { keys: "escape" });
  await call("type_text", { text: "h\u00e9llo \u4e16\u754c" });

  const mine = `the clipboard of ${name}`;
  clipboardTexts.push(mine);
  check(textOf(await call("set_clipboard", { text: mine })) === "clipboard set", `${name}: set_clipboard`);
  const read = textOf(await call("get_clipboard", {}));
  check(clipboardTexts.includes(read), `${name}: get_clipboard reads an agent's text (${read})`);

  check(called.size === expectedToolCount, `${name}: called all ${expectedToolCount} tools (${called.size})`);
}

// A text far longer than the client waits for: ideographs that no key of the keyboard types.
const longText = Array.from({ length: 2000 }, (_, i) => String.fromCodePoint(0x4e00 + i)).join("");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How many characters the app's Message field holds, as find_element shows it; undefined when the app does not
// answer (it may be busy with what it was just typed).
async function fieldLength(client) {
  const found = await client.callTool({ name: "find_element",
                                        arguments: { query: "Message", app, role: "AXTextField" } });
  if (found.isError) return undefined;
  const line = textOf(found).split("\n").find((candidate) => candidate.includes("AXTextField")) ?? "";
  const counted = /\[(\d+) chars\]/.exec(line);
  if (counted) return Number(counted[1]);
  return [...(/value="([^"]*)"/.exec(line)?.[1] ?? "")].length;
}

// The field's length once two reads three seconds apart agree; -1 when they never do within a minute and a half.
async function settledField(client) {
  let before = await fieldLength(client);
  for (let i = 0; i < 30; i += 1) {
    await sleep(3000);
    const now = await fieldLength(client);
    if (now !== undefined && now === before) return now;
    before = now;
  }
  return -1;
}

// An agent's client gives up on a long text (its request times out, and the SDK sends a cancellation), then an
// agent goes in the middle of one: each time the typing stops, and no more reaches the field.
async function abandonedTexts(settings) {
  const [token] = settings.tokens;
  await session(bridge, settings.socket, token, undefined, async (client) => {
    const field = idIn(textOf(await client.callTool({ name: "find_element",
                                                      arguments: { query: "Message", app, role: "AXTextField" } })),
                       "AXTextField");
    await client.callTool({ name: "set_element_value", arguments: { id: field, value: "" } });
    const timedOut = await client.callTool({ name: "type_text", arguments: { text: longText } }, undefined,
                                           { timeout: 1500 }).then(() => false, () => true);
    check(timedOut, "a long text outlasts the client's patience");
    const typed = await settledField(client);
    check(typed > 0 && typed < longText.length, `the cancelled text stopped part-way (${typed} characters)`);
    const pong = await client.ping();
    check(pong !== undefined, "the session goes on after the cancellation");
  });
  // The field is emptied and then read by a second agent, connected throughout, so that the agents keep their
  // display. (The app writes every change of the field on its standard output, which nobody reads: a field
  // left to grow would fill that pipe and stop the app.)
  await session(bridge, settings.socket, token, undefined, async (reader) => {
    const field = idIn(textOf(await reader.callTool({ name: "find_element",
                                                      arguments: { query: "Message", app, role: "AXTextField" } })),
                       "AXTextField");
    await reader.callTool({ name: "set_element_value", arguments: { id: field, value: "" } });
    const before = await settledField(reader);
    await session(bridge, settings.socket, token, undefined, async (client) => {
      client.callTool({ name: "type_text", arguments: { text: longText } }, undefined, { timeout: 600000 })
        .catch(() => {});
      await sleep(1500);
    });
    const typed = await settledField(reader);
    check(typed > before && typed < before + longText.length,
          `the text of an agent that went stopped part-way (${typed - before} characters)`);
  });
}

const server = startTestServer(desktopServer);
try {
  const settings = await server.ready;
  console.log(`desktop: ${settings.display}`);
  const clipboardTexts = [];
  await Promise.all(settings.tokens.map((token, index) =>
    session(bridge, settings.socket, token, undefined,
            (client) => everyTool(client, `agent ${index + 1}`, settings, clipboardTexts))));
  await abandonedTexts(settings);
} catch (error) {
  fail(error);
} finally {
  server.child.stdin.end();
}

exitWithTally();
