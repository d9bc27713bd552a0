// Save to "reload": the real headless viewer on a 1 MB document (the CommonMark
// spec repeated); the document is rewritten on disk and the time until the
// "reload" event arrives is taken, 15 times (the median and the spread are
// printed). The watcher's merge pause of 100 ms is part of it. Run by hand:
//
//   QUOREL_BIN=build/ci/quorel node bench/reload_bench.mjs [size in KB]
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { startViewer } from '../tests/browser/harness.mjs';

const require = createRequire(import.meta.url);
const SPEC = readFileSync(require.resolve('commonmark-spec/spec.txt'), 'utf8');
const kb = Number(process.argv[2]) || 1000;
let doc = '';
while (doc.length < kb * 1024) doc += SPEC + '\n\n';
doc = doc.slice(0, kb * 1024);

const viewer = await startViewer({ markdown: doc });
const ev = viewer.events();
try {
  await ev.opened;
  const times = [];
  for (let i = 0; i < 16; i++) {
    const t = process.hrtime.bigint();
    writeFileSync(viewer.doc, `${doc}\n\nSave ${i}.\n`);
    await ev.next('reload', 'reload', 20000);
    if (i > 0) times.push(Number(process.hrtime.bigint() - t) / 1e6);
    await new Promise((r) => setTimeout(r, 300));
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`${kb} KB save -> "reload": median ${at(0.5)} ms (min ${at(0)}, p90 ${at(0.9)}, max ${at(1)})`);
} finally {
  ev.close();
  await viewer.stop();
}
