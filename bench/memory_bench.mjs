// Resident memory of the real headless viewer on a 1 MB document: at start,
// after the first GET /, and after each of 12 cycles of connection churn (200
// event streams opened and closed, 500 GET / with 50 at a time). Run by hand:
//
//   QUOREL_BIN=build/ci/quorel node bench/memory_bench.mjs [cycles] [pause ms]
//
// A pause past the server's idle-thread time (10 s) lets the threads of one
// burst end before the next burst starts them again.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import http from 'node:http';
import { startViewer } from '../tests/browser/harness.mjs';

const require = createRequire(import.meta.url);
const SPEC = readFileSync(require.resolve('commonmark-spec/spec.txt'), 'utf8');
let doc = '';
while (doc.length < 1024 * 1024) doc += SPEC + '\n\n';

const status = (pid) => readFileSync(`/proc/${pid}/status`, 'utf8');
const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(status(pid))[1]);
const threads = (pid) => Number(/Threads:\s+(\d+)/.exec(status(pid))[1]);
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

function get(port, path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path, agent }, (res) => {
      if (res.statusCode !== 200) reject(new Error(`GET ${path.split('?')[0]}: ${res.statusCode}`));
      res.on('data', () => {});
      res.on('end', resolve);
    }).on('error', reject);
  });
}

// An event stream, given back once "connected" arrived; close() ends it.
function stream(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/_events', agent }, (res) => {
      res.once('data', () => resolve({ close: () => req.destroy() }));
    });
    req.on('error', reject);
  });
}

async function pool(count, width, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < count) { next++; await fn(); }
  }));
}

const cycles = Number(process.argv[2]) || 12;
const pause = Number(process.argv[3]) || 300;
const viewer = await startViewer({ markdown: doc.slice(0, 1024 * 1024) });
try {
  const pid = JSON.parse(readFileSync(join(viewer.root, 'local', 'quorel', 'live', `${viewer.port}.json`), 'utf8')).pid;
  console.log(`start             ${(rssKb(pid) / 1024).toFixed(1)} MB`);
  const page = `/?key=${viewer.token}`;
  await get(viewer.port, page);
  console.log(`after GET /       ${(rssKb(pid) / 1024).toFixed(1)} MB`);
  const after = [];
  for (let c = 1; c <= cycles; c++) {
    const streams = await Promise.all(Array.from({ length: 200 }, () => stream(viewer.port)));
    await pool(500, 50, () => get(viewer.port, page));
    for (const s of streams) s.close();
    await new Promise((r) => setTimeout(r, pause));
    after.push(rssKb(pid));
    console.log(`after cycle ${String(c).padStart(2)}    ${(after.at(-1) / 1024).toFixed(1)} MB  (${threads(pid)} threads)`);
  }
  const growth = (after.at(-1) / after[0] - 1) * 100;
  console.log(`last cycle against the first: ${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %`);
} finally {
  await viewer.stop();
}
