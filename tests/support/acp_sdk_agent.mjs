// An agent of the agent protocol built with the protocol's published SDK, on its standard input and output.
// Usage: node acp_sdk_agent.mjs <folder of the SDK package>
//
// initialize answers protocol version 1; session/new answers "sdk-session-1"; session/prompt reads the file
// named by the prompt's text (fs/read_text_file), asks for permission (session/request_permission), then
// sends three agent_message_chunk updates: "read:<content>", "permission:<optionId or cancelled>",
// "done", and ends the turn with "end_turn".
import path from "node:path";
import { Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";

const sdkDir = process.argv[2];
if (!sdkDir) {
  process.stderr.write("usage: acp_sdk_agent.mjs <sdk folder>\n");
  process.exit(2);
}
const acp = await import(pathToFileURL(path.join(sdkDir, "dist/v1/stable/acp.js")).href);

const chunk = (sessionId, text) => ({
  sessionId,
  update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
});

const app = acp
  .agent({ name: "kemor-test-agent" })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: 1,
    agentCapabilities: { loadSession: false },
    authMethods: [],
  }))
  .onRequest(acp.methods.agent.session.new, ({ params }) => ({
    sessionId: "sdk-session-1",
    _meta: { cwd: params.cwd, mcpServers: params.mcpServers.length },
  }))
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    const sessionId = params.sessionId;
    const file = params.prompt.find((b) => b.type === "text")?.text ?? "";
    const read = await client.request(acp.methods.client.fs.readTextFile, { sessionId, path: file });
    const permission = await client.request(acp.methods.client.session.requestPermission, {
      sessionId,
      toolCall: { toolCallId: "call-1", title: "Edit " + file, kind: "edit", status: "pending" },
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "reject", name: "Reject", kind: "reject_once" },
      ],
    });
    const outcome = permission.outcome.outcome === "selected" ? permission.outcome.optionId : "cancelled";
    await client.notify(acp.methods.client.session.update, chunk(sessionId, "read:" + read.content));
    await client.notify(acp.methods.client.session.update, chunk(sessionId, "permission:" + outcome));
    await client.notify(acp.methods.client.session.update, chunk(sessionId, "done"));
    return { stopReason: "end_turn" };
  });

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
const conn = app.connect(stream);
await conn.closed;
