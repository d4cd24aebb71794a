// The page in a real browser: headless Chromium opens it from a plain
// static server (python3 -m http.server) and the tests work it as a person
// would, through the DevTools protocol, checking what it shows and saves
// against the native converter's output for the same files.
//
//   node --test web/test/
//
// Needs the page built (build/wasm/out, QUARL_WEB_DIR), the native converter
// (build/native/out/quarl, QUARL_NATIVE) and Chromium (/usr/bin/chromium,
// CHROMIUM); scripts/test-web.sh sees to all three.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './cdp.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const native = process.env.QUARL_NATIVE || join(repo, 'build/native/out/quarl');
const pageDir = process.env.QUARL_WEB_DIR || join(repo, 'build/wasm/out');
const samples = readdirSync(join(repo, 'samples')).filter((f) => f.endsWith('.img')).sort();
const variantsDir = join(repo, 'tests/variants/fixtures');
const variants = readdirSync(variantsDir).filter((f) => f.endsWith('.img')).sort();

let work;        // the served folder: page/ (the build), files/ (inputs and the converter's outputs)
let files;
let server;
let browser;
let page;
let download;    // runs a click and returns the file it saved

// ---------------------------------------------------------------- native side

// The native converter in `files`, with the page's bare file names; its
// messages without the program name.
function quarl(...args) {
  const run = spawnSync(native, ['-q', ...args], { cwd: files, encoding: 'utf8' });
  return { status: run.status, stdout: run.stdout, message: run.stderr.replace(/^quarl: /gm, '').trim() };
}

function nativeOk(...args) {
  const run = quarl(...args);
  assert.equal(run.status, 0, `native quarl ${args.join(' ')}: ${run.message}`);
  return run;
}

// An IMG file whose header is the extended XIMG one (header length 59:
// eight words, "XIMG", a colour model and a 16-entry palette). Its palette
// is read in the RGB colour model (0) only: in HLS (2) the file is refused.
function ximgFile(model) {
  const words = [1, 59, 4, 2, 85, 85, 16, 4, 0x5849, 0x4d47, model];
  for (let i = 0; i < 16 * 3; ++i) words.push((i * 61) % 1001);
  const header = Buffer.alloc(words.length * 2);
  words.forEach((w, i) => header.writeUInt16BE(w, 2 * i));
  return Buffer.concat([header, Buffer.alloc(4 * 4, 0x02)]);  // 4 lines of 4 planes: solid runs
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

async function startServer() {
  const port = await freePort();
  server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port), '--directory', work],
    { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; ++i) {
    try {
      if ((await fetch(`${url}/page/index.html`)).ok) return url;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the static server did not start');
}

// ---------------------------------------------------------------- page side

// Functions that run in the page.
const inPage = {
  card: function (name) {
    return [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
  },
  // The card's state once it stopped working, with its message and view.
  settled: function (name) {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    if (!card || card.dataset.state === 'working' || card.dataset.state === 'waiting') return null;
    const canvas = card.querySelector('canvas:not([hidden])');
    return {
      state: card.dataset.state, view: card.dataset.view || '', error: card.querySelector('.error').textContent,
      canvas: canvas ? [canvas.width, canvas.height] : null, info: card.querySelector('.info').textContent,
    };
  },
  // Compares the card's canvas with a PNG the browser decodes: sizes and
  // the RGBA bytes of every pixel.
  compareWithPng: async function (name, url) {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    const canvas = card.querySelector('canvas:not([hidden])');
    const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const bitmap = await createImageBitmap(await (await fetch(url)).blob(),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const other = new OffscreenCanvas(bitmap.width, bitmap.height);
    other.getContext('2d').drawImage(bitmap, 0, 0);
    const expected = other.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
    let differing = 0;
    let first = -1;
    for (let i = 0; i < Math.min(shown.length, expected.length); ++i) {
      if (shown[i] !== expected[i]) {
        ++differing;
        if (first < 0) first = i;
      }
    }
    return { shown: [canvas.width, canvas.height], expected: [bitmap.width, bitmap.height], differing, first };
  },
  // The element `selector` of the newest card showing `name`.
  find: function (name, selector) {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    return card ? card.querySelector(selector) : null;
  },
};

const call = (fn, ...args) => page.evaluate(fn, ...args);

async function openFiles(paths) {
  await page.setInputFiles('#picker', paths);
}

async function settled(name, timeoutMs = 30000) {
  return page.waitUntil(inPage.settled, { args: [name], timeoutMs });
}

async function assertCanvasIs(name, png) {
  const result = await call(inPage.compareWithPng, name, `/files/${png}`);
  assert.deepEqual(result.shown, result.expected, `${name}: canvas size against ${png}`);
  assert.equal(result.differing, 0, `${name}: ${result.differing} bytes differ from ${png}, the first at ${result.first}`);
}

// Presses the button `selector` of the card `name` with the mouse.
async function press(name, selector) {
  await page.press(`${selector} of ${name}`, inPage.find, name, selector);
}

async function downloadFrom(name, selector) {
  return download(() => press(name, selector));
}

// The header and palette chunks of a PNG, and its pixels as the browser
// decodes them.
function pngHeader(bytes) {
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colourType: bytes[25] };
}

function pngPalette(bytes) {
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    if (type === 'PLTE') return bytes.subarray(at + 8, at + 8 + length).toString('hex');
    at += 12 + length;
  }
  return null;
}

// ---------------------------------------------------------------- set-up

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'quarl-page-'));
  files = join(work, 'files');
  mkdirSync(files);
  symlinkSync(pageDir, join(work, 'page'));
  for (const s of samples) copyFileSync(join(repo, 'samples', s), join(files, s));
  for (const f of readdirSync(join(repo, 'web/test/fixtures'))) copyFileSync(join(repo, 'web/test/fixtures', f), join(files, f));
  // Bad files: cut short in the scan lines, an XIMG palette in HLS, text and the
  // start of a JPEG under an IMG name; a PNG under an IMG name; and a
  // large page to cancel.
  writeFileSync(join(files, 'cut-short.img'), readFileSync(join(files, 'page-1bit.img')).subarray(0, 5000));
  writeFileSync(join(files, 'ximg.img'), ximgFile(2));
  copyFileSync(join(files, 'notes.txt'), join(files, 'text.img'));
  writeFileSync(join(files, 'photo.img'), Buffer.from('ffd8ffe000104a46494600010100000100010000', 'hex'));
  copyFileSync(join(files, 'grey-wedge.png'), join(files, 'wedge-png.img'));
  nativeOk('draw', 'page', 'large-page.img', '--size', '8000,8000');
  for (const s of samples) nativeOk('convert', s, s.replace(/\.img$/, '.png'));
  for (const v of variants) {
    copyFileSync(join(variantsDir, v), join(files, v));
    nativeOk('convert', v, v.replace(/\.img$/, '.png'));
  }
  // Variants under names that say nothing; pixels of 169 x 372 µm.
  copyFileSync(join(variantsDir, 'ximg_4p.img'), join(files, 'ximg-picture.gem'));
  copyFileSync(join(variantsDir, 'plain_v0_1p.img'), join(files, 'version0-picture.dat'));
  const tall = readFileSync(join(files, 'text-1bit.img'));
  tall.writeUInt16BE(169, 8);
  tall.writeUInt16BE(372, 10);
  writeFileSync(join(files, 'tall-pixels.img'), tall);
  nativeOk('convert', 'tall-pixels.img', 'tall-pixels.png');
  nativeOk('convert', 'tall-pixels.img', 'tall-pixels-160x100.png', '--size', '160,100');
  // An A4 page at 150 dots per inch, taller than the window.
  nativeOk('draw', 'page', 'a4-page.img', '--size', '1240,1754');

  const url = await startServer();
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
  const downloads = join(work, 'downloads');
  mkdirSync(downloads);
  download = await page.allowDownloads(downloads);
  await page.goto(`${url}/page/index.html`);
});

after(async () => {
  try {
    if (browser) await browser.close();
  } finally {
    if (server) server.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  }
});

// ---------------------------------------------------------------- tests

describe('IMG files', () => {
  test('every sample opens from the picker at once, its canvas equal to the converter\'s PNG and its info to quarl info', async () => {
    await openFiles(samples.map((s) => join(files, s)));
    for (const s of samples) {
      const card = await settled(s);
      assert.equal(card.state, 'ready', `${s}: ${card.error}`);
      assert.equal(card.view, 'whole');
      await assertCanvasIs(s, s.replace(/\.img$/, '.png'));
      assert.equal(card.info.trim(), quarl('info', s).stdout.trim(), `${s}: info`);
    }
  });

  test('a file dropped on the page opens as one chosen in the picker', async () => {
    const name = 'grey16-4planes.img';
    const copy = 'dropped.img';
    copyFileSync(join(files, name), join(files, copy));
    const data = { items: [], files: [join(files, copy)], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop'])
      await page.send('Input.dispatchDragEvent', { type, x: 300, y: 120, data });
    const card = await settled(copy);
    assert.equal(card.state, 'ready', card.error);
    await assertCanvasIs(copy, name.replace(/\.img$/, '.png'));
  });

  test('PNG downloads are indexed where the converter\'s are, with its palette and pixels', async () => {
    for (const s of ['page-1bit.img', 'standard-4planes.img', 'grey-8planes.img', 'rgb-truecolour.img']) {
      const saved = await downloadFrom(s, '.download-png');
      assert.equal(saved.name, s.replace(/\.img$/, '.png'));
      const mine = readFileSync(saved.path);
      const theirs = readFileSync(join(files, saved.name));
      assert.deepEqual(pngHeader(mine), pngHeader(theirs), `${s}: PNG header`);
      assert.equal(pngPalette(mine), pngPalette(theirs), `${s}: PNG palette`);
      const copy = `page-${saved.name}`;
      writeFileSync(join(files, copy), mine);
      await assertCanvasIs(s, copy);
    }
  });

  test('an IMG download of a whole sample is the converter\'s IMG of it', async () => {
    for (const s of ['text-1bit.img', 'eightword-4planes.img', 'grey16-4planes.img', 'rgb-truecolour.img']) {
      const saved = await downloadFrom(s, '.download-img');
      nativeOk('convert', s, `again-${s}`);
      assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, `again-${s}`))), `${s}: IMG bytes`);
    }
  });
});

describe('header variants and pixel sizes', () => {
  test('every variant fixture opens with its colours, its canvas equal to the converter\'s PNG and its info to quarl info', async () => {
    await openFiles(variants.map((v) => join(files, v)));
    for (const v of variants) {
      const card = await settled(v);
      assert.equal(card.state, 'ready', `${v}: ${card.error}`);
      await assertCanvasIs(v, v.replace(/\.img$/, '.png'));
      assert.equal(card.info.trim(), quarl('info', v).stdout.trim(), `${v}: info`);
      // The converter's notes of the import (XIMG palette values clamped)
      // are on the card.
      const native = nativeOk('convert', v, `noted-${v}.png`).message;
      assert.deepEqual(await notesOf(v), native === '' ? [] : native.split('\n'), `${v}: notes`);
    }
    assert.deepEqual(await notesOf('ximg_4p_clamped.img'), ['ximg_4p_clamped.img: 2 XIMG palette values above 1000 clamped to 1000']);
  });

  test('a variant under a name that says nothing is known by its header', async () => {
    const cases = [['ximg-picture.gem', 'ximg_4p.png'], ['version0-picture.dat', 'plain_v0_1p.png']];
    await openFiles(cases.map(([f]) => join(files, f)));
    for (const [f, png] of cases) {
      const card = await settled(f);
      assert.equal(card.state, 'ready', `${f}: ${card.error}`);
      await assertCanvasIs(f, png);
    }
  });

  // The canvas's size on the screen, its proportions and the caption.
  const shown = (n) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const r = card.querySelector('canvas:not([hidden])').getBoundingClientRect();
    return { width: Math.round(r.width), height: Math.round(r.height), proportions: card.dataset.proportions,
      caption: card.querySelector('.view-caption').textContent };
  };
  const setZoom = (n, value) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const zoom = card.querySelector('.zoom');
    zoom.value = value;
    zoom.dispatchEvent(new Event('change'));
  };

  test('pixels that are not square are shown at their real proportions, with raw pixels one tick away', async () => {
    const name = 'tall-pixels.img';
    await openFiles([join(files, name)]);
    const card = await settled(name);
    assert.equal(card.state, 'ready', card.error);
    // The canvas holds the file's 320 x 200 pixels; they take the room of
    // 320 x 440 (372 / 169 = 2.2 times as tall as wide).
    await assertCanvasIs(name, 'tall-pixels.png');
    await call(setZoom, name, '1');
    assert.deepEqual(await call(shown, name), { width: 320, height: 440, proportions: 'real',
      caption: 'Whole picture: 320 × 200 pixels, shown at the real proportions of its 169 × 372 µm pixels' });
    await call(setZoom, name, '2');
    assert.deepEqual((({ width, height }) => [width, height])(await call(shown, name)), [640, 880]);
    await press(name, '.raw-pixels');
    assert.deepEqual(await call(shown, name), { width: 640, height: 400, proportions: 'raw',
      caption: 'Whole picture: 320 × 200 pixels, raw pixels (the file\'s are 169 × 372 µm)' });
    await press(name, '.raw-pixels');
    await call(setZoom, name, 'fit');
    const fit = await call(shown, name);
    assert.equal(fit.proportions, 'real');
    assert.ok(Math.abs(fit.height / fit.width - 440 / 320) < 0.01, `fit: ${fit.width} x ${fit.height}`);
    // A resampled view keeps the picture's proportions, whatever its size.
    await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      const form = card.querySelector('form.size');
      form.elements.width.value = 160;
      form.elements.height.value = 100;
      form.requestSubmit();
    }, name);
    await page.waitUntil((n) => {
      const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === n);
      return c.dataset.view === 'resampled' && c.dataset.state === 'ready';
    }, { args: [name] });
    await assertCanvasIs(name, 'tall-pixels-160x100.png');
    await call(setZoom, name, '1');
    const resampled = await call(shown, name);
    assert.deepEqual([resampled.width, resampled.height], [160, 220]);
  });

  test('square pixels are shown as they are', async () => {
    const name = 'text-1bit.img';
    await call(setZoom, name, '1');
    const view = await call(shown, name);
    assert.deepEqual([view.width, view.height, view.proportions], [320, 200, 'square']);
  });
});

describe('clipping and resampling', () => {
  const name = 'standard-4planes.img';

  test('a rectangle drawn on the picture imports that part, as quarl convert --rect', async () => {
    await call(() => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === 'standard-4planes.img');
      const zoom = card.querySelector('.zoom');
      zoom.value = '4';
      zoom.dispatchEvent(new Event('change'));
      card.scrollIntoView();
    });
    const box = await call(() => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === 'standard-4planes.img');
      const r = card.querySelector('canvas').getBoundingClientRect();
      return { left: r.left, top: r.top, scale: r.width / 128 };
    });
    const at = (x, y) => [box.left + (x + 0.5) * box.scale, box.top + (y + 0.5) * box.scale];
    await page.mouse('mousePressed', ...at(10, 8));
    await page.mouse('mouseMoved', ...at(40, 30));
    await page.mouse('mouseMoved', ...at(70, 50));
    await page.mouse('mouseReleased', ...at(70, 50));
    await page.waitUntil((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      return card.dataset.view === 'part' && card.dataset.state === 'ready';
    }, { args: [name] });
    const card = await settled(name);
    assert.deepEqual(card.canvas, [61, 43]);
    nativeOk('convert', name, 'part.png', '--rect', '10,8,70,50');
    await assertCanvasIs(name, 'part.png');
    const saved = await downloadFrom(name, '.download-img');
    nativeOk('convert', name, 'part.img', '--rect', '10,8,70,50');
    assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, 'part.img'))), 'part IMG bytes');
  });

  test('the size fields, by keyboard, import resampled, as quarl convert --size', async () => {
    await call(() => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === 'standard-4planes.img');
      const width = card.querySelector('form.size input[name=width]');
      width.focus();
      width.select();
    });
    await page.type('50');
    await page.key('Tab');
    await call(() => document.activeElement.select());
    await page.type('40');
    await page.key('Enter', '\r');
    await page.waitUntil((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      return card.dataset.view === 'resampled' && card.dataset.state === 'ready';
    }, { args: [name] });
    assert.deepEqual((await settled(name)).canvas, [50, 40]);
    nativeOk('convert', name, 'small.png', '--size', '50,40');
    await assertCanvasIs(name, 'small.png');
    const saved = await downloadFrom(name, '.download-png');
    assert.equal(saved.name, 'standard-4planes-50x40.png');
    writeFileSync(join(files, 'page-small.png'), readFileSync(saved.path));
    assert.deepEqual(pngHeader(readFileSync(saved.path)), pngHeader(readFileSync(join(files, 'small.png'))));
    await assertCanvasIs(name, 'page-small.png');
    await press(name, '.whole');
    await page.waitUntil((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      return card.dataset.view === 'whole' && card.dataset.state === 'ready';
    }, { args: [name] });
    await assertCanvasIs(name, 'standard-4planes.png');
  });

  test('a picture shown smaller than its pixels is smoothed, enlarged it shows square pixels', async () => {
    const rendering = (zoom) => call((z) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === 'standard-4planes.img');
      const select = card.querySelector('.zoom');
      select.value = z;
      select.dispatchEvent(new Event('change'));
      return getComputedStyle(card.querySelector('canvas')).imageRendering;
    }, zoom);
    assert.equal(await rendering('0.25'), 'auto');
    assert.equal(await rendering('0.5'), 'auto');
    assert.notEqual(await rendering('1'), 'auto');
    assert.notEqual(await rendering('4'), 'auto');
  });
});

describe('pictures to IMG', () => {
  test('PNG and browser-decoded pictures become the converter\'s IMG files', async () => {
    const inputs = ['page-1bit.png', 'standard-4planes.png', 'grey16-4planes.png', 'grey-8planes.png',
      'rgb-truecolour.png', 'grey-wedge.png', 'colour-alpha.png', 'bitmap.bmp'];
    await openFiles(inputs.map((f) => join(files, f)));
    for (const input of inputs) {
      const card = await settled(input);
      assert.equal(card.state, 'ready', `${input}: ${card.error}`);
      const saved = await downloadFrom(input, '.download-img');
      const stem = input.replace(/\.[a-z]+$/, '');
      assert.equal(saved.name, `${stem}.img`);
      // The page hands the browser's pixels of a BMP to the converter as a PPM.
      nativeOk('convert', input.endsWith('.bmp') ? `${stem}.ppm` : input, `native-${stem}.img`);
      assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, `native-${stem}.img`))), `${input}: IMG bytes`);
    }
  });

  test('a PNG under an IMG name is known by its content and becomes the converter\'s IMG file', async () => {
    const input = 'wedge-png.img';
    await openFiles([join(files, input)]);
    const card = await settled(input);
    assert.equal(card.state, 'ready', card.error);
    await assertCanvasIs(input, 'grey-wedge.png');
  });

  test('a palette no IMG header holds goes to true colour, as the converter writes it', async () => {
    const input = 'five-colours.png';
    await openFiles([join(files, input)]);
    const card = await settled(input);
    assert.equal(card.state, 'ready', card.error);
    const saved = await downloadFrom(input, '.download-img');
    nativeOk('convert', input, 'five-colours.img');
    nativeOk('convert', input, 'five-colours-24.img', '--depth', '24');
    assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, 'five-colours.img'))));
    assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, 'five-colours-24.img'))));
  });
});

describe('downloads queued behind other work', () => {
  test('one download starts per press: files whose conversion ended after another\'s save wait behind Save buttons', async () => {
    // The worker is held in the debugger while Download IMG is pressed on
    // three cards, so that all three conversions end after the last press,
    // as when a person presses them while a long decode runs.
    const names = ['text-1bit.img', 'eightword-4planes.img', 'grey16-4planes.img'];
    for (const n of names) nativeOk('convert', n, `queued-${n}`);
    const worker = await page.waitUntilWorker();
    const begun = [];
    const stop = browser.on('Browser.downloadWillBegin', (p) => begun.push(p.suggestedFilename));
    try {
      await browser.send('Debugger.enable', {}, worker);
      const first = await download(async () => {
        const paused = browser.waitFor('Debugger.paused', (_, sessionId) => sessionId === worker);
        await browser.send('Debugger.pause', {}, worker);
        await press(names[0], '.download-img');
        await paused;
        for (const n of names.slice(1)) await press(n, '.download-img');
        await browser.send('Debugger.resume', {}, worker);
      });
      await browser.send('Debugger.disable', {}, worker);
      assert.equal(first.name, names[0]);
      assert.ok(readFileSync(first.path).equals(readFileSync(join(files, `queued-${names[0]}`))), `${names[0]}: IMG bytes`);
      for (const n of names.slice(1)) {
        const held = await page.waitUntil((card) => {
          const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === card);
          const button = c.querySelector('.held button');
          return c.dataset.state === 'ready' && button && !c.querySelector('.held').hidden
            ? { button: button.textContent, label: c.querySelector('.status .label').textContent } : null;
        }, { args: [n] });
        assert.equal(held.button, `Save ${n}`);
        assert.equal(held.label, `${n} is ready: the browser starts one download per press, so press Save ${n}`);
      }
      assert.deepEqual(begun, [names[0]], 'no download began without a press of its own');
      for (const n of names.slice(1)) {
        const saved = await downloadFrom(n, '.held button');
        assert.equal(saved.name, n);
        assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, `queued-${n}`))), `${n}: IMG bytes`);
        const after = await call((card) => {
          const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === card);
          return { buttons: c.querySelectorAll('.held button').length, hidden: c.querySelector('.held').hidden,
            label: c.querySelector('.status .label').textContent };
        }, n);
        assert.deepEqual(after, { buttons: 0, hidden: true, label: `saved ${n}` }, `${n}: after its Save`);
      }
      assert.deepEqual(begun, names);
    } finally {
      stop();
      await browser.send('Debugger.disable', {}, worker).catch(() => {});
    }
  });
});

// The choices of the form above the cards for pictures made into IMG
// files, set as a person sets them; `{}` puts back the converter's
// defaults.
async function chooseMaking(choices) {
  await call((c) => {
    const f = document.getElementById('making').elements;
    const all = { depth: 'auto', dither: false, background: '#ffffff', palette: 'plain', ...c };
    for (const [name, value] of Object.entries(all)) {
      if (f[name].type === 'checkbox') f[name].checked = value;
      else f[name].value = value;
      f[name].dispatchEvent(new Event('change', { bubbles: true }));
    }
  }, choices);
}

// The converter's notes shown on a card, one line each.
const notesOf = (name) => call((n) => {
  const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
  const notes = card.querySelector('.notes');
  return notes.hidden ? [] : [...notes.children].map((item) => item.textContent);
}, name);

// The converter's command-line options for the form's choices.
function makingArgs({ depth = 'auto', dither = false, background = '#ffffff', palette = 'plain' }) {
  return [...(depth !== 'auto' ? ['--depth', depth] : []), ...(dither ? ['--dither'] : []),
    ...(background !== '#ffffff' ? ['--background', background] : []), ...(palette !== 'plain' ? ['--palette', palette] : [])];
}

describe('pictures made into IMG files: choices and notes', () => {
  // Each picture opened with the choices given, against the converter
  // with the same options: the IMG file's bytes and the notes, which the
  // converter prints on stderr and the card lists. GIF and WebP are
  // decoded by the browser here and by giflib and libwebp there, the
  // transparent ones composited over the background either way.
  const cases = [
    ['colour-alpha.png', {}],
    ['colour-alpha.png', { background: '#c0c0c0', depth: '8', dither: true }],
    ['grey-16bit.png', {}],
    ['low-resolution.png', {}],
    ['grey-wedge.png', { depth: '1' }],
    ['standard-4planes.png', { depth: '1', dither: true }],
    ['five-colours.png', { palette: 'ximg' }],
    ['rgb-truecolour.png', { depth: '4' }],
    ['logo.gif', {}],
    ['logo.gif', { background: '#00ff00' }],
    ['logo.webp', {}],
    ['logo.webp', { background: '#000080', depth: '24' }],
    ['semi.webp', {}],
    ['semi.webp', { background: '#c0c0c0' }],
    ['moving.gif', {}],
    ['moving.webp', {}],
  ];
  after(() => chooseMaking({}));

  cases.forEach(([input, choices], index) => {
    const args = makingArgs(choices);
    test(`${input} ${args.join(' ') || '(defaults)'}: the converter's IMG file, pixels and notes`, async (t) => {
      // Partly transparent pixels keep their exact colours only through a
      // WebGL texture; a browser without WebGL gives the canvas's values,
      // a level off here and there, so there is nothing exact to compare.
      if (input.startsWith('semi.') && !(await call(() => !!new OffscreenCanvas(1, 1).getContext('webgl')))) {
        t.skip('no WebGL in this browser: partly transparent pixels come from the canvas');
        return;
      }
      await chooseMaking(choices);
      await openFiles([join(files, input)]);
      const card = await settled(input);
      assert.equal(card.state, 'ready', `${input}: ${card.error}`);
      const stem = input.replace(/\.[a-z]+$/, '');
      // Files of their own for each case: the page fetches the PNGs it
      // compares with, and the browser may keep an earlier one of a name.
      const made = `made-${index}-${stem}`;
      const native = nativeOk('convert', input, `${made}.img`, ...args);
      const notes = await notesOf(input);
      assert.deepEqual(notes, native.message === '' ? [] : native.message.split('\n'), `${input}: notes`);
      const saved = await downloadFrom(input, '.download-img');
      assert.equal(saved.name, `${stem}.img`);
      assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, `${made}.img`))), `${input}: IMG bytes`);
      // What the card shows is that file's picture; with the colours left
      // as they are, the picture the converter's PNG of the input holds.
      nativeOk('convert', `${made}.img`, `${made}.png`);
      await assertCanvasIs(input, `${made}.png`);
      if (args.every((a) => a === '--background' || a.startsWith('#'))) {
        nativeOk('convert', input, `${made}-direct.png`, ...args);
        await assertCanvasIs(input, `${made}-direct.png`);
      }
    });
  });

  test('a card makes its IMG file again with other choices, and dither goes with depth 1, 4 or 8 only', async () => {
    const input = 'grey-wedge.png';
    await chooseMaking({});
    await openFiles([join(files, input)]);
    assert.equal((await settled(input)).state, 'ready');
    assert.deepEqual(await notesOf(input), []);
    const dither = () => call(() => document.getElementById('making').elements.dither.disabled);
    assert.equal(await dither(), true, 'no dither at auto');
    await chooseMaking({ depth: '4', dither: true });
    assert.equal(await dither(), false);
    await press(input, '.make-again');
    await page.waitUntil((n) => {
      const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === n);
      return c.dataset.state === 'ready' && /--depth 4 --dither/.test(c.querySelector('.origin').textContent);
    }, { args: [input] });
    const native = nativeOk('convert', input, 'again-wedge.img', '--depth', '4', '--dither');
    assert.deepEqual(await notesOf(input), native.message.split('\n'));
    assert.match(native.message, /^grey-wedge\.png: \d+ of 3072 pixels changed/);
    const saved = await downloadFrom(input, '.download-img');
    assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, 'again-wedge.img'))), 'IMG bytes made again');
    await chooseMaking({ depth: '24', dither: true });
    assert.equal(await dither(), true, 'no dither at 24 bits');
    await chooseMaking({});
  });
});

describe('the view', () => {
  // The shown canvas's box, the view's room and the canvas's rendering.
  const box = (n) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const canvas = card.querySelector('canvas:not([hidden])');
    const r = canvas.getBoundingClientRect();
    const view = card.querySelector('.view');
    return { width: r.width, height: r.height, viewWidth: view.clientWidth, scrolls: view.scrollHeight > view.clientHeight,
      window: window.innerHeight, rendering: getComputedStyle(canvas).imageRendering };
  };
  const zoom = (n, value) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const select = card.querySelector('.zoom');
    select.value = value;
    select.dispatchEvent(new Event('change'));
  };

  // Fit in the 1280 x 900 window: an A4 page whole, its height the limit,
  // smoothed; pictures smaller than the view enlarged to its width, their
  // pixels repeated (any rendering but the smoothed 'auto').
  const fits = [
    ['a4-page.img', [1240, 1754], 'height', 'smoothed'],
    ['standard-4planes.img', [128, 96], 'width', 'pixels'],
    ['rgb-truecolour.img', [96, 64], 'width', 'pixels'],
  ];
  for (const [name, [w, h], limit, rendering] of fits) {
    test(`Fit shows ${name} (${w} x ${h}) whole, as large as the view holds it; 100 % shows its pixels`, async () => {
      await openFiles([join(files, name)]);
      assert.equal((await settled(name)).state, 'ready');
      await call(zoom, name, 'fit');
      const fit = await call(box, name);
      assert.ok(Math.abs(fit.width / fit.height - w / h) < 0.01, `proportions ${fit.width} x ${fit.height}`);
      assert.ok(fit.height < fit.window, `${fit.height} px tall in a ${fit.window} px window`);
      assert.equal(fit.scrolls, false, 'the view does not scroll');
      assert.ok(fit.width <= fit.viewWidth, 'within the width');
      if (limit === 'width') assert.ok(fit.width > fit.viewWidth - 2, `${fit.width} px of ${fit.viewWidth}`);
      else assert.ok(fit.width < fit.viewWidth - 2, 'the height is the limit');
      assert.equal(fit.rendering === 'auto' ? 'smoothed' : 'pixels', rendering, fit.rendering);
      await call(zoom, name, '1');
      const own = await call(box, name);
      assert.deepEqual([own.width, own.height], [w, h]);
      await call(zoom, name, 'fit');
    });
  }

  test('Fit follows the window: a lower one shows the A4 page smaller, still whole', async () => {
    const name = 'a4-page.img';
    const heights = [];
    try {
      for (const height of [600, 900]) {
        await page.send('Emulation.setDeviceMetricsOverride', { width: 1280, height, deviceScaleFactor: 1, mobile: false });
        const fit = await page.waitUntil((n, h) => {
          const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
          const r = card.querySelector('canvas:not([hidden])').getBoundingClientRect();
          // 85 % of the window less the caption's line: most of it.
          return window.innerHeight === h && r.height < h && r.height > h * 0.7 ? r.height : null;
        }, { args: [name, height] });
        heights.push(fit);
      }
    } finally {
      await page.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    }
    assert.ok(heights[0] < heights[1], `${heights[0]} px at 600, ${heights[1]} px at 900`);
  });

  test('a batch of files gets its cards in the order chosen, above those already open', async () => {
    const chosen = ['text-1bit.img', 'bands-4planes.img', 'grey-8planes.img', 'eightword-4planes.img'];
    const copies = chosen.map((c, i) => {
      const copy = `order-${i}-${c}`;
      copyFileSync(join(files, c), join(files, copy));
      return copy;
    });
    const before = await call(() => document.querySelectorAll('.card').length);
    await openFiles(copies.map((c) => join(files, c)));
    for (const c of copies) assert.equal((await settled(c)).state, 'ready');
    const names = await call(() => [...document.querySelectorAll('.card .name')].map((e) => e.textContent));
    assert.equal(names.length, before + copies.length);
    assert.deepEqual(names.slice(0, copies.length), copies);
  });

  // The part and size fields, submitted by their buttons' words.
  const submitBy = (n, words) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    return [...card.querySelectorAll('button')].find((b) => b.textContent === words);
  };
  const setFields = (n, form, values) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const f = card.querySelector(`form.${form}`).elements;
    for (const [k, v] of Object.entries(values)) f[k].value = v;
  };

  test('a part whose sides are the wrong way round is refused in the converter\'s words; one off the picture in the filter\'s', async () => {
    const name = 'standard-4planes.img';
    await openFiles([join(files, name)]);
    assert.equal((await settled(name)).state, 'ready');
    const cases = [[50, 0, 10, 10], [0, 60, 10, 20], [200, 200, 300, 300]];
    for (const rect of cases) {
      await call(setFields, name, 'part', { left: rect[0], top: rect[1], right: rect[2], bottom: rect[3] });
      await page.press(`Show this part of ${name}`, submitBy, name, 'Show this part');
      const card = await settled(name);
      assert.equal(card.state, 'failed');
      assert.deepEqual(card.canvas, [128, 96], 'the whole picture stays');
      const run = quarl('convert', name, 'bad-part.png', '--rect', rect.join(','));
      assert.notEqual(run.status, 0);
      if (rect[0] > rect[2] || rect[1] > rect[3]) {
        // The converter refuses the option: "--rect 50,0,10,10: left must
        // not exceed right, nor top bottom" and where its help is.
        const words = run.message.split('\n')[0].replace(/^--rect [0-9,]+: /, '');
        assert.equal(words, 'left must not exceed right, nor top bottom');
        assert.equal(card.error, `${name}: the part ${rect.join(',')}: ${words}`);
      } else {
        assert.equal(card.error, run.message);
      }
    }
    await call(setFields, name, 'size', { width: 64, height: 48 });
    await page.press(`Show at this size of ${name}`, submitBy, name, 'Show at this size');
    await page.waitUntil((n) => {
      const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === n);
      return c.dataset.view === 'resampled' && c.dataset.state === 'ready';
    }, { args: [name] });
    nativeOk('convert', name, 'half.png', '--size', '64,48');
    await assertCanvasIs(name, 'half.png');
  });

  test('the sample page opens from its button, and the page has its icon', async () => {
    await page.press('Try a sample page', () => document.getElementById('sample'));
    const card = await settled('page-1bit.img');
    assert.equal(card.state, 'ready', card.error);
    await assertCanvasIs('page-1bit.img', 'page-1bit.png');
    const icon = await call(async () => {
      const link = document.querySelector('link[rel~="icon"]');
      const response = await fetch(link.href);
      return { ok: response.ok, type: response.headers.get('content-type'), text: await response.text() };
    });
    assert.ok(icon.ok, 'the icon is there');
    assert.match(icon.type, /^image\/svg\+xml/);
    assert.match(icon.text, /^<svg /);
  });
});

describe('bad files', () => {
  test('a file cut short, an XIMG palette in HLS and files that are no picture give the converter\'s messages and no picture', async () => {
    const cases = ['cut-short.img', 'ximg.img', 'text.img'];
    await openFiles([...cases, 'photo.img', 'notes.txt'].map((f) => join(files, f)));
    for (const f of cases) {
      const card = await settled(f);
      assert.equal(card.state, 'failed', f);
      assert.equal(card.canvas, null, `${f}: no picture`);
      const run = quarl('convert', f, 'out.png');
      assert.equal(run.status, 1);
      assert.equal(card.error, run.message, f);
    }
    assert.match((await settled('cut-short.img')).error, /^cut-short\.img: cannot import: the file is cut short, after \d+ of 480 rows$/);
    assert.equal((await settled('ximg.img')).error, 'ximg.img: an XIMG palette in the colour model 2 (HLS), which is not read (only RGB, 0)');
    assert.equal((await settled('text.img')).error,
                 'text.img: a text file; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP');
    // Described first, as every .img file is: info reads it as convert
    // would (the native converter reads this cut JPEG with libjpeg and
    // refuses it in libjpeg's words; the module has no JPEG library).
    const photo = await settled('photo.img');
    assert.equal(photo.state, 'failed');
    assert.equal(photo.error, 'photo.img: JPEG files are not read in this build');
    const notes = await settled('notes.txt');
    assert.equal(notes.state, 'failed');
    assert.equal(notes.error, 'notes.txt: not an IMG file, and not a picture this browser can decode');
  });
});

describe('cancelling', () => {
  test('a large decode shows progress, stops at cancel with the filter\'s ErrAborted, and the page goes on', async () => {
    const name = 'large-page.img';
    // The worker stops in the debugger at the view's first progress past
    // 0 %, so that the press on Cancel comes while the decode runs, however
    // fast the machine decodes.
    const worker = await page.waitUntilWorker();
    await browser.send('Debugger.enable', {}, worker);
    let percent;
    try {
      await page.evaluateIn(worker, () => {
        const post = self.postMessage;
        let begun = false;
        self.postMessage = (message, transfer) => {
          post.call(self, message, transfer);
          begun ||= message.type === 'begin';
          if (begun && message.type === 'progress' && message.percent > 0) {
            self.postMessage = post;
            debugger;  // eslint-disable-line no-debugger
          }
        };
      });
      const paused = browser.waitFor('Debugger.paused', (_, sessionId) => sessionId === worker);
      await openFiles([join(files, name)]);
      await paused;
      percent = await page.waitUntil((n) => {
        const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
        return card && card.dataset.state === 'working' && card.querySelector('canvas') !== null &&
          !card.querySelector('.cancel').hidden && card.querySelector('progress').value;
      }, { args: [name] });
      await press(name, '.cancel');
    } finally {
      await browser.send('Debugger.resume', {}, worker).catch(() => {});
      await browser.send('Debugger.disable', {}, worker).catch(() => {});
    }
    assert.ok(percent < 100, 'cancelled while the decode ran');
    const clickedAt = Date.now();
    const card = await settled(name);
    assert.ok(Date.now() - clickedAt < 5000, 'the cancel took effect at once');
    assert.equal(card.state, 'cancelled');
    assert.equal(card.error, `${name}: cancelled`);
    assert.equal(card.canvas, null, 'no partial picture');
    // Still usable: the same file again, and another.
    await press(name, '.close');
    await openFiles([join(files, 'bands-4planes.img')]);
    const next = await page.waitUntil(() => {
      const cards = [...document.querySelectorAll('.card')].filter((c) => c.querySelector('.name').textContent === 'bands-4planes.img');
      return cards.length === 2 && cards[0].dataset.state === 'ready';
    });
    assert.ok(next);
  });

  test('nothing went to the console as an error', () => {
    assert.deepEqual(page.problems, []);
  });
});
