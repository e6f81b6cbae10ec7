// A real WebSocket server for the C++ tests, on 127.0.0.1 over HTTPS with
// the test CA's server certificate (npm's ws, pinned in this folder).
//
//   node ws_peer.mjs --cert server.pem --key server-key.pem --out url.txt \
//        [--forward https://127.0.0.1:PORT --ca ca.pem]
//
// It accepts WebSocket upgrades on any path, records every connection's
// request target and every message it receives, and is steered over plain
// HTTP requests on the same port:
//   GET  /control/state                       {"connections":[{"id","url","open"}],"received":[{"conn","data"}]}
//   GET  /control/wait?connections=N&received=M&open=K
//        answers the state as soon as at least N connections were accepted,
//        M messages received and exactly K connections are open (each part
//        optional), or after 10 s with status 408
//   POST /control/push                        sends the body as one text message on every open connection
//   POST /control/push-size?bytes=N           sends one text message of N bytes on every open connection
//   POST /control/drop                        destroys every open connection's socket (no close frame)
//   POST /control/refuse?on=1|0               refuses later upgrades with 403 (or accepts them again)
// With --forward every other HTTP request is passed on to that origin
// (trusting --ca), so one origin serves both the CMS's HTTP calls and its
// WebSocket. It writes its origin to --out once it listens and runs until
// it is killed.
import fs from 'node:fs';
import https from 'node:https';
import { WebSocketServer } from 'ws';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const connections = [];  // {id, url, ws, open}
const received = [];     // {conn, data}
let refuse = false;
const waiters = new Set();

function state() {
  return {
    connections: connections.map((c) => ({ id: c.id, url: c.url, open: c.open })),
    received,
  };
}

function satisfied(q) {
  const want = (k) => (q.has(k) ? Number(q.get(k)) : null);
  const n = want('connections'); const m = want('received'); const k = want('open');
  if (n !== null && connections.length < n) return false;
  if (m !== null && received.length < m) return false;
  if (k !== null && connections.filter((c) => c.open).length !== k) return false;
  return true;
}

function changed() {
  for (const w of [...waiters]) {
    if (satisfied(w.q)) { waiters.delete(w); clearTimeout(w.timer); w.res.end(JSON.stringify(state())); }
  }
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

const ca = args.ca ? fs.readFileSync(args.ca) : undefined;

const server = https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) },
  async (req, res) => {
    const url = new URL(req.url, 'https://peer');
    const open = connections.filter((c) => c.open);
    if (url.pathname === '/control/state') {
      res.setHeader('Content-Type', 'application/json');
      return res.end(JSON.stringify(state()));
    }
    if (url.pathname === '/control/wait') {
      res.setHeader('Content-Type', 'application/json');
      if (satisfied(url.searchParams)) return res.end(JSON.stringify(state()));
      const w = { q: url.searchParams, res };
      w.timer = setTimeout(() => { waiters.delete(w); res.statusCode = 408; res.end(JSON.stringify(state())); }, 10000);
      waiters.add(w);
      return;
    }
    if (url.pathname === '/control/push') {
      const body = (await readBody(req)).toString('utf8');
      for (const c of open) c.ws.send(body);
      return res.end(String(open.length));
    }
    if (url.pathname === '/control/push-size') {
      const n = Number(url.searchParams.get('bytes'));
      const body = 'x'.repeat(n);
      for (const c of open) c.ws.send(body);
      return res.end(String(open.length));
    }
    if (url.pathname === '/control/drop') {
      for (const c of open) c.ws._socket.destroy();
      return res.end(String(open.length));
    }
    if (url.pathname === '/control/refuse') {
      refuse = url.searchParams.get('on') === '1';
      return res.end('ok');
    }
    if (!args.forward) { res.statusCode = 404; return res.end('not found'); }
    const body = await readBody(req);
    const target = new URL(req.url, args.forward);
    const headers = { ...req.headers, host: target.host };
    const out = https.request(target, { method: req.method, headers, ca }, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    });
    out.on('error', (e) => { res.statusCode = 502; res.end(String(e)); });
    out.end(body);
  });

const wss = new WebSocketServer({ noServer: true });
let nextId = 1;
server.on('upgrade', (req, socket, head) => {
  if (refuse) {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const c = { id: nextId++, url: req.url, ws, open: true };
    connections.push(c);
    ws.on('message', (data) => { received.push({ conn: c.id, data: data.toString('utf8') }); changed(); });
    ws.on('close', () => { c.open = false; changed(); });
    ws.on('error', () => {});
    changed();
  });
});

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(args.out + '.tmp', `https://127.0.0.1:${server.address().port}`);
  fs.renameSync(args.out + '.tmp', args.out);
});
