// An editor-side client on the npm `ws` package: frames each JSON-RPC message with Content-Length, answers
// the engine's requests with null, and prints what it saw as one JSON line.
// Usage: node ws_peer.js <folder of the ws package> <port>
'use strict';
const WebSocket = require(process.argv[2]);
const url = `ws://127.0.0.1:${process.argv[3]}/`;

function frame(message) {
  const body = JSON.stringify(message);
  return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

function body(data) {
  const text = data.toString();
  const at = text.indexOf('\r\n\r\n');
  return JSON.parse(at < 0 ? text : text.slice(at + 4));
}

// The status of an upgrade from a page of a foreign origin ('open' when it was let in).
function foreignOrigin() {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { origin: 'http://evil.test' });
    ws.on('unexpected-response', (req, res) => {
      resolve(res.statusCode);
      req.destroy();
    });
    ws.on('open', () => {
      resolve('open');
      ws.close();
    });
    ws.on('error', (e) => resolve(`error: ${e.message}`));
  });
}

async function main() {
  const out = { foreign: await foreignOrigin() };
  const ws = new WebSocket(url);
  const answers = new Map();
  let wake = null;
  ws.on('message', (data) => {
    const m = body(data);
    if (m.method !== undefined && m.id !== undefined) {
      ws.send(frame({ jsonrpc: '2.0', id: m.id, result: null }));
      return;
    }
    if (m.id !== undefined) answers.set(m.id, m);
    if (wake) wake();
  });
  await new Promise((resolve, reject) => {
    ws.on('open', resolve);
    ws.on('error', reject);
  });
  const answer = async (id) => {
    const end = Date.now() + 10000;
    while (!answers.has(id) && Date.now() < end) {
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, 100);
      });
    }
    return answers.get(id) || null;
  };
  ws.send(frame({ jsonrpc: '2.0', id: 1, method: 'ping' }));
  out.ping = await answer(1);
  // a message without Content-Length is dropped; the connection stays
  ws.send(JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'ping' }));
  ws.send(frame({ jsonrpc: '2.0', id: 2, method: 'ping' }));
  out.after = await answer(2);
  out.unframedAnswered = answers.has(99);
  const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  ws.close(1000);
  out.close = await closed;
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
