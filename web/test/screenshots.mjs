// Screenshots of the page in headless Chromium, to look at: 1, 8 and 50
// files open, at 1280, 800 and 390 pixels wide, in the light and the dark
// colour scheme, each as the first screen and as the whole page. Written to
// build/web-screenshots/ (or the folder given), named
// FILES-files-WIDTH-SCHEME[-full].png.
//
//   node web/test/screenshots.mjs [FOLDER]      (scripts/web-screenshots.sh)
//
// Needs the page built (build/wasm/out, QUARL_WEB_DIR) and Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './cdp.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const pageDir = process.env.QUARL_WEB_DIR || join(repo, 'build/wasm/out');
const outDir = resolve(process.argv[2] || join(repo, 'build/web-screenshots'));

const widths = [1280, 800, 390];
const heights = { 1280: 900, 800: 900, 390: 844 };
const schemes = ['light', 'dark'];

// 50 files of every kind the page opens: the samples, the header variants
// and the test pictures made into IMG files, repeated under other names.
function inputs(folder) {
  const sources = [
    ...readdirSync(join(repo, 'samples')).filter((f) => f.endsWith('.img')).map((f) => join(repo, 'samples', f)),
    ...readdirSync(join(repo, 'tests/variants/fixtures')).filter((f) => f.endsWith('.img'))
      .map((f) => join(repo, 'tests/variants/fixtures', f)),
    ...['grey-wedge.png', 'colour-alpha.png', 'bitmap.bmp', 'five-colours.png'].map((f) => join(repo, 'web/test/fixtures', f)),
  ].sort((a, b) => (a.endsWith('.img') === b.endsWith('.img') ? 0 : a.endsWith('.img') ? -1 : 1));
  const names = [];
  for (let i = 0; names.length < 50; ++i) {
    const from = sources[i % sources.length];
    const base = from.split('/').pop();
    const name = i < sources.length ? base : base.replace(/\.([a-z]+)$/, `-${Math.floor(i / sources.length) + 1}.$1`);
    copyFileSync(from, join(folder, name));
    names.push(join(folder, name));
  }
  return names;
}

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

const work = mkdtempSync(join(tmpdir(), 'quarl-shots-'));
const files = join(work, 'files');
mkdirSync(files);
mkdirSync(outDir, { recursive: true });
symlinkSync(pageDir, join(work, 'page'));
const all = inputs(files);
const port = await freePort();
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port), '--directory', work],
  { stdio: 'ignore' });
const url = `http://127.0.0.1:${port}/page/index.html`;
for (let i = 0; i < 100; ++i) {
  try {
    if ((await fetch(url)).ok) break;
  } catch {
    // not listening yet
  }
  await new Promise((r) => setTimeout(r, 100));
}

const browser = await launchBrowser();
let status = 0;
try {
  const page = await browser.newPage();
  for (const count of [1, 8, 50]) {
    for (const width of widths) {
      for (const scheme of schemes) {
        await page.send('Emulation.setDeviceMetricsOverride',
          { width, height: heights[width], deviceScaleFactor: 1, mobile: width < 500 });
        await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: scheme }] });
        await page.goto(url);
        await page.setInputFiles('#picker', all.slice(0, count));
        await page.waitUntil((n) => {
          const cards = [...document.querySelectorAll('.card')];
          return cards.length === n && cards.every((c) => !['working', 'waiting'].includes(c.dataset.state));
        }, { args: [count], timeoutMs: 120000 });
        await new Promise((r) => setTimeout(r, 300));
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        if (overflow > 0) {
          console.log(`${count} files, ${width} px, ${scheme}: the page is ${overflow} px wider than the window`);
          status = 1;
        }
        const stem = join(outDir, `${count}-files-${width}-${scheme}`);
        const shot = await page.send('Page.captureScreenshot', { format: 'png' });
        writeFileSync(`${stem}.png`, Buffer.from(shot.data, 'base64'));
        if (count === 50) {
          // A picture made into an IMG file, with the converter's notes.
          await page.evaluate(() => [...document.querySelectorAll('.card')]
            .find((c) => c.querySelector('.name').textContent === 'colour-alpha.png').scrollIntoView());
          const made = await page.send('Page.captureScreenshot', { format: 'png' });
          writeFileSync(`${stem}-made.png`, Buffer.from(made.data, 'base64'));
        }
        if (count <= 8) {
          const { cssContentSize: size } = await page.send('Page.getLayoutMetrics');
          const full = await page.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true,
            clip: { x: 0, y: 0, width: size.width, height: Math.min(size.height, 12000), scale: 1 } });
          writeFileSync(`${stem}-full.png`, Buffer.from(full.data, 'base64'));
        }
      }
    }
  }
  if (page.problems.length > 0) {
    console.log(page.problems.join('\n'));
    status = 1;
  }
} finally {
  await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(`screenshots in ${outDir}`);
process.exit(status);
