// The filter's import in the page's Web Worker against the native import of
// the same files, side by side in one run (bench/web-compare.sh runs it).
//
//   node bench/web-compare.mjs --bench NATIVE_QUARL_BENCH --page NAME=DIR... FILE.img...
//
// Native: quarl_bench's ImportFile benchmarks (bench/import_file_bench.cpp),
// the median of 15 repetitions. Page: each build DIR is opened in headless
// Chromium from a static server; through the DevTools protocol the worker
// runs self.quarlImportTime (web/worker.js), the median of 15 opens and
// imports once the engine's optimised code runs, timed inside the worker. Both import from
// memory, the whole picture, with the reference host's row callback.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';

import { launchBrowser } from '../web/test/cdp.mjs';

const args = process.argv.slice(2);
let bench = null;
const pages = [];
const files = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--bench') bench = resolve(args[++i]);
  else if (args[i] === '--page') {
    const [name, dir] = args[++i].split('=');
    pages.push({ name, dir: resolve(dir) });
  } else files.push(resolve(args[i]));
}
if (!bench || pages.length === 0 || files.length === 0) {
  console.error('usage: node bench/web-compare.mjs --bench QUARL_BENCH --page NAME=DIR... FILE.img...');
  process.exit(2);
}

function nativeMedians() {
  const run = spawnSync(bench, ['--benchmark_filter=^ImportFile/', '--benchmark_repetitions=15',
    '--benchmark_report_aggregates_only=true', '--benchmark_format=json'],
  { env: { ...process.env, QUARL_BENCH_FILES: files.join(':') }, encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`quarl_bench failed: ${run.stderr}`);
  const medians = new Map();
  for (const b of JSON.parse(run.stdout).benchmarks) {
    if (b.aggregate_name !== 'median') continue;
    medians.set(b.run_name.replace(/^ImportFile\//, ''), b.real_time);  // milliseconds
  }
  return medians;
}

const work = mkdtempSync(join(tmpdir(), 'quarl-bench-'));
for (const p of pages) symlinkSync(p.dir, join(work, p.name));
for (const f of files) symlinkSync(f, join(work, basename(f)));
const port = 20000 + (process.pid % 20000);
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port), '--directory', work], { stdio: 'ignore' });
const url = `http://127.0.0.1:${port}`;
let browser;
try {
  for (let i = 0; i < 100; ++i) {
    try {
      if ((await fetch(`${url}/${pages[0].name}/index.html`)).ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const native = nativeMedians();
  browser = await launchBrowser();
  const results = new Map(files.map((f) => [basename(f), {}]));
  for (const p of pages) {
    const page = await browser.newPage();
    await page.goto(`${url}/${p.name}/index.html`);
    const worker = await page.waitUntilWorker();
    while (!(await page.evaluateIn(worker, () => typeof self.quarlImportTime === 'function'))) {
      await new Promise((r) => setTimeout(r, 20));
    }
    for (const f of files) {
      const name = basename(f);
      // Warm: the engine first runs a quick baseline compilation and moves
      // hot functions to its optimising tier in the background, which
      // takes a moment on a busy machine. Rounds of 5 until one is no faster
      // than the one before.
      for (let best = Infinity, round = 0; round < 20; ++round) {
        const ms = await page.evaluateIn(worker, (u) => self.quarlImportTime(u, 5), `${url}/${name}`);
        if (ms >= best * 0.98) break;
        best = Math.min(best, ms);
      }
      results.get(name)[p.name] = await page.evaluateIn(worker, (u) => self.quarlImportTime(u, 15), `${url}/${name}`);
    }
  }
  const again = nativeMedians();
  console.log('import, median ms (native: before and after the page runs)');
  const header = ['file', 'native', ...pages.map((p) => p.name), ...pages.map((p) => `${p.name}/native`)];
  console.log(header.join('\t'));
  for (const f of files) {
    const name = basename(f);
    const base = (native.get(name) + again.get(name)) / 2;
    const row = [name, `${native.get(name).toFixed(2)}/${again.get(name).toFixed(2)}`];
    for (const p of pages) row.push(results.get(name)[p.name].toFixed(2));
    for (const p of pages) row.push(`${(results.get(name)[p.name] / base).toFixed(2)}x`);
    console.log(row.join('\t'));
  }
} finally {
  if (browser) await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
