// A scripted agent of the agent protocol for what a well-behaved agent never sends: it answers a few
// methods and, on cue from its client, writes given messages, stderr lines, odd answers, or exits.
// Usage: node acp_scripted_agent.js [--content-length]
//   (default framing: one JSON text per line; --content-length: "Content-Length: N" headers)
//
// Requests it serves (extension results are base64 of a JSON text, as the protocol carries them):
//   initialize -> {protocolVersion: 1}; session/new -> {sessionId: "scripted-1"};
//   session/prompt -> {stopReason: "end_turn"}; session/set_mode -> {meta: {mode: <modeId>}};
//   _echo {params: v} -> v;  _seen -> the notifications received so far;
//   _send {params: {messages: [...], await: bool}} -> writes the messages as they are; with await, waits
//     for the answers to those that are requests and returns them in order;
//   _stderr {params: {lines: [...], long: n}} -> writes the lines to stderr, then a line of n bytes;
//   _env {params: {name}} -> the value of that environment variable (null when unset);
//   _object -> a JSON object instead of a string;  _null -> null;  _fail -> error -32000 "scripted failure";
//   _exit {params: {code: n}} -> answers, then exits with n.
"use strict";

const contentLength = process.argv.includes("--content-length");
const seen = [];
const waiting = new Map();

function write(msg) {
  const body = JSON.stringify(msg);
  if (contentLength) {
    process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  } else {
    process.stdout.write(body + "\n");
  }
}

const b64 = (v) => Buffer.from(JSON.stringify(v)).toString("base64");
const reply = (id, result) => write({ jsonrpc: "2.0", id, result });

async function serve(msg) {
  const p = msg.params || {};
  const inner = p.params || {};
  switch (msg.method) {
    case "initialize":
      return reply(msg.id, { protocolVersion: 1, agentCapabilities: {}, authMethods: [] });
    case "session/new":
      return reply(msg.id, { sessionId: "scripted-1" });
    case "session/prompt":
      return reply(msg.id, { stopReason: "end_turn" });
    case "session/set_mode":
      return reply(msg.id, { meta: { mode: p.modeId } });
    case "_echo":
      return reply(msg.id, b64(p.params === undefined ? null : p.params));
    case "_seen":
      return reply(msg.id, b64(seen));
    case "_send": {
      const answers = [];
      for (const m of inner.messages || []) {
        const isRequest = m.method !== undefined && m.id !== undefined;
        const answer = isRequest && inner.await ? new Promise((resolve) => waiting.set(JSON.stringify(m.id), resolve)) : null;
        write(m);
        if (answer) answers.push(await answer);
      }
      return reply(msg.id, b64(answers));
    }
    case "_stderr":
      for (const line of inner.lines || []) process.stderr.write(line + "\n");
      if (inner.long) process.stderr.write("x".repeat(inner.long) + "\n");
      if (inner.after) for (const line of inner.after) process.stderr.write(line + "\n");
      return reply(msg.id, b64({}));
    case "_env":
      return reply(msg.id, b64(process.env[inner.name] === undefined ? null : process.env[inner.name]));
    case "_object":
      return reply(msg.id, { not: "a string" });
    case "_null":
      return reply(msg.id, null);
    case "_fail":
      return write({ jsonrpc: "2.0", id: msg.id, error: { code: -32000, message: "scripted failure" } });
    case "_exit":
      reply(msg.id, b64({}));
      return process.stdout.write("", () => process.exit(inner.code || 0));
    default:
      return write({ jsonrpc: "2.0", id: msg.id, error: { code: -32601, message: "Method not found" } });
  }
}

function dispatch(msg) {
  if (msg.method === undefined) {
    const key = JSON.stringify(msg.id);
    const resolve = waiting.get(key);
    if (resolve) {
      waiting.delete(key);
      resolve(msg);
    }
    return;
  }
  if (msg.id === undefined) {
    seen.push({ method: msg.method, params: msg.params });
    return;
  }
  serve(msg);
}

let buf = Buffer.alloc(0);
process.stdin.on("data", (data) => {
  buf = Buffer.concat([buf, data]);
  for (;;) {
    if (contentLength) {
      const end = buf.indexOf("\r\n\r\n");
      if (end < 0) return;
      const m = /Content-Length:\s*(\d+)/i.exec(buf.subarray(0, end).toString());
      const n = m ? Number(m[1]) : 0;
      if (buf.length < end + 4 + n) return;
      const body = buf.subarray(end + 4, end + 4 + n).toString();
      buf = buf.subarray(end + 4 + n);
      dispatch(JSON.parse(body));
    } else {
      const nl = buf.indexOf("\n");
      if (nl < 0) return;
      const line = buf.subarray(0, nl).toString().trim();
      buf = buf.subarray(nl + 1);
      if (line) dispatch(JSON.parse(line));
    }
  }
});
process.stdin.on("end", () => process.exit(0));
