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

// A 1-bit page of side x side pixels in a few hundred kilobytes, however
// large: groups of 64 rows (fewer in the last), each one scan line repeated
// by a vertical replication record. A group's line is, every 256 bytes, an
// 8-byte bit string that tells the group and the place apart, then clear
// bytes; every 16th group is a black rule across the page and every 16th
// from the eighth a halftone (AA 55, a grey when averaged).
function bigPage(side) {
  const bytes = (side + 7) >> 3;
  const out = [];
  const words = [1, 8, 1, 2, 85, 85, side, side];
  for (const w of words) out.push(w >> 8, w & 0xFF);
  const runs = (count, record) => {
    for (; count > 0; count -= Math.min(count, 127)) out.push(record | Math.min(count, 127));
  };
  for (let g = 0; g * 64 < side; ++g) {
    out.push(0, 0, 0xFF, Math.min(64, side - g * 64));
    if (g % 16 === 0) {
      runs(bytes, 0x80);
    } else if (g % 16 === 8) {
      for (let pairs = bytes >> 1; pairs > 0; pairs -= Math.min(pairs, 255)) out.push(0, Math.min(pairs, 255), 0xAA, 0x55);
      if (bytes & 1) out.push(0x80, 1, 0xAA);
    } else {
      for (let at = 0; at < bytes; at += 256) {
        const literal = Math.min(8, bytes - at);
        const mark = [g & 0xFF, g >> 8, (at >> 5) & 0xFF, ~(at >> 5) & 0xFF, 0xAA, 0x0F, (g * 7 + (at >> 8)) & 0xFF, 0x81];
        out.push(0x80, literal, ...mark.slice(0, literal));
        runs(Math.min(256, bytes - at) - literal, 0);
      }
    }
  }
  return Buffer.from(out);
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
      canvas: canvas ? (canvas.dataset.picture ? JSON.parse(canvas.dataset.picture) : [canvas.width, canvas.height]) : null,
      info: card.querySelector('.info').textContent,
    };
  },
  // Compares the card's canvas with a PNG the browser decodes: sizes and
  // the RGBA bytes of every pixel.
  // A viewer's pixels are read at 100 %, one square a pixel (the picture
  // fits its box there).
  compareWithPng: async function (name, url) {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    const canvas = card.querySelector('canvas:not([hidden])');
    const viewer = canvas.closest('.viewer')?.viewer;
    const size = viewer ? [viewer.width, viewer.height] : [canvas.width, canvas.height];
    const shown = viewer ? await viewer.readPixels(viewer.origin[0], viewer.origin[1], ...size)
      : canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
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
    return { shown: size, expected: [bitmap.width, bitmap.height], differing, first };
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

// Compares the viewer's canvas as it is (at Fit: the overview made for its
// box) with a PNG, pixel for pixel.
async function assertCanvasOf(name, png) {
  const result = await call(async (n, url) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const viewer = card.querySelector('.viewer').viewer;
    await viewer.settle();
    const c = viewer.canvas;
    const shown = viewer.context.getImageData(0, 0, c.width, c.height).data;
    const bitmap = await createImageBitmap(await (await fetch(url)).blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const other = new OffscreenCanvas(bitmap.width, bitmap.height);
    other.getContext('2d').drawImage(bitmap, 0, 0);
    const expected = other.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
    let differing = 0;
    for (let i = 0; i < Math.min(shown.length, expected.length); ++i) if (shown[i] !== expected[i]) ++differing;
    return { shown: [c.width, c.height], expected: [bitmap.width, bitmap.height], differing };
  }, name, `/files/${png}`);
  assert.deepEqual(result.shown, result.expected, `${name}: the viewer's canvas against ${png}`);
  assert.equal(result.differing, 0, `${name}: ${result.differing} bytes differ from ${png}`);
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
  // The start of an AVIF file, a format the converter does not read.
  writeFileSync(join(files, 'picture.avif'), Buffer.from('0000001c6674797061766966000000006176696600000000', 'hex'));
  copyFileSync(join(files, 'grey-wedge.png'), join(files, 'wedge-png.img'));
  for (const f of ['photo.jpg', 'logo.gif', 'lzw.tif', 'logo.webp', 'bitmap.bmp'])
    copyFileSync(join(files, f), join(files, `${f.replace('.', '-')}.img`));
  // Pictures of the other formats cut short or damaged: a JPEG cut in its
  // coded data and one without a frame (libjpeg's error exit), a TIFF
  // without its directory and one whose LZW codes are garbage, a GIF and a
  // WebP cut short.
  const fixture = (name) => readFileSync(join(files, name));
  writeFileSync(join(files, 'cut.jpg'), fixture('photo.jpg').subarray(0, 900));
  writeFileSync(join(files, 'no-frame.jpg'), Buffer.from('ffd8ffe000104a46494600010100000100010000ffd9', 'hex'));
  writeFileSync(join(files, 'cut.tif'), fixture('lzw.tif').subarray(0, 3000));
  writeFileSync(join(files, 'damaged.tif'), Buffer.from(fixture('lzw.tif')).fill(0xff, 200, 1200));
  writeFileSync(join(files, 'cut.gif'), fixture('logo.gif').subarray(0, 100));
  writeFileSync(join(files, 'cut.webp'), fixture('logo.webp').subarray(0, 60));
  nativeOk('draw', 'page', 'large-page.img', '--size', '8000,8000');
  writeFileSync(join(files, 'huge.img'), bigPage(65535));
  writeFileSync(join(files, 'big-20000.img'), bigPage(20000));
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
  nativeOk('convert', 'a4-page.img', 'a4-page-own.png');
  // Cut short too: a picture larger than any box, which opens through its
  // averaged overview.
  const a4 = readFileSync(join(files, 'a4-page.img'));
  writeFileSync(join(files, 'cut-a4.img'), a4.subarray(0, a4.length >> 1));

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

  // The picture's size on the screen (a viewer's, whether or not its box
  // holds it all; else the canvas's), its proportions and the caption.
  const shown = (n) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const canvas = card.querySelector('canvas:not([hidden])');
    const viewer = canvas.closest('.viewer');
    const r = canvas.getBoundingClientRect();
    const [width, height] = viewer ? [Number(viewer.dataset.shownWidth), Number(viewer.dataset.shownHeight)]
      : [Math.round(r.width), Math.round(r.height)];
    return { width, height, proportions: card.dataset.proportions, caption: card.querySelector('.view-caption').textContent };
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
      caption: 'Whole picture: 320 × 200 pixels, shown at the real proportions of its 169 × 372 µm pixels. Zoom 100 %' });
    await call(setZoom, name, '2');
    assert.deepEqual((({ width, height }) => [width, height])(await call(shown, name)), [640, 880]);
    await press(name, '.raw-pixels');
    assert.deepEqual(await call(shown, name), { width: 640, height: 400, proportions: 'raw',
      caption: 'Whole picture: 320 × 200 pixels, raw pixels (the file\'s are 169 × 372 µm). Zoom 200 %' });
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
    // Shift-drag marks a part; a plain drag moves the picture.
    await page.mouse('mousePressed', ...at(10, 8), 8);
    await page.mouse('mouseMoved', ...at(40, 30), 8);
    await page.mouse('mouseMoved', ...at(70, 50), 8);
    await page.mouse('mouseReleased', ...at(70, 50), 8);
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

  test('shown smaller than its pixels a picture is averaged as quarl convert --size, enlarged it shows square pixels', async () => {
    // The canvas's pixels at a zoom, from the top-left corner of the picture.
    const drawn = (zoom, width, height) => call(async (z, w, h) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === 'standard-4planes.img');
      const select = card.querySelector('.zoom');
      select.value = z;
      select.dispatchEvent(new Event('change'));
      const viewer = card.querySelector('.viewer').viewer;
      await viewer.settle();
      return Array.from(viewer.context.getImageData(0, 0, w, h).data);
    }, zoom, width, height);
    const pngPixels = (png) => call(async (url) => {
      const bitmap = await createImageBitmap(await (await fetch(url)).blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      c.getContext('2d').drawImage(bitmap, 0, 0);
      return Array.from(c.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data);
    }, `/files/${png}`);
    for (const [zoom, w, h] of [['0.25', 32, 24], ['0.5', 64, 48]]) {
      nativeOk('convert', name, `reduced-${w}.png`, '--size', `${w},${h}`);
      assert.deepEqual(await drawn(zoom, w, h), await pngPixels(`reduced-${w}.png`), `${zoom}: averaged as --size ${w},${h}`);
    }
    // At 400 % each pixel is a square of 4 x 4 of the same colour.
    const whole = await pngPixels('standard-4planes.png');
    const big = await drawn('4', 128, 96);
    for (let y = 0; y < 96; ++y) {
      for (let x = 0; x < 128; ++x) {
        const a = ((y >> 2) * 128 + (x >> 2)) * 4;
        const b = (y * 128 + x) * 4;
        assert.deepEqual(big.slice(b, b + 4), whole.slice(a, a + 4), `400 %: pixel ${x}, ${y}`);
      }
    }
    await call(() => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === 'standard-4planes.img');
      const select = card.querySelector('.zoom');
      select.value = 'fit';
      select.dispatchEvent(new Event('change'));
    });
  });
});

describe('pictures to IMG', () => {
  test('PNG and BMP pictures become the converter\'s IMG files', async () => {
    const inputs = ['page-1bit.png', 'standard-4planes.png', 'grey16-4planes.png', 'grey-8planes.png',
      'rgb-truecolour.png', 'grey-wedge.png', 'colour-alpha.png', 'bitmap.bmp'];
    await openFiles(inputs.map((f) => join(files, f)));
    for (const input of inputs) {
      const card = await settled(input);
      assert.equal(card.state, 'ready', `${input}: ${card.error}`);
      const saved = await downloadFrom(input, '.download-img');
      const stem = input.replace(/\.[a-z]+$/, '');
      assert.equal(saved.name, `${stem}.img`);
      nativeOk('convert', input, `native-${stem}.img`);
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

  test('JPEG, GIF, TIFF, WebP and BMP files under an IMG name are known by their first bytes and become the converter\'s IMG files', async () => {
    const inputs = ['photo-jpg.img', 'logo-gif.img', 'lzw-tif.img', 'logo-webp.img', 'bitmap-bmp.img'];
    await openFiles(inputs.map((f) => join(files, f)));
    for (const input of inputs) {
      const card = await settled(input);
      assert.equal(card.state, 'ready', `${input}: ${card.error}`);
      const native = nativeOk('convert', input, `named-${input}`);
      assert.deepEqual(await notesOf(input), native.message === '' ? [] : native.message.split('\n'), `${input}: notes`);
      const saved = await downloadFrom(input, '.download-img');
      assert.ok(readFileSync(saved.path).equals(readFileSync(join(files, `named-${input}`))), `${input}: IMG bytes`);
    }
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
  // converter prints on stderr and the card lists. The page's converter
  // reads GIF, WebP, JPEG and TIFF with the same libraries as the native
  // one (giflib, libwebp, libjpeg-turbo without its SIMD code, libtiff):
  // the first image of several, an EXIF orientation, CMYK, 16-bit samples
  // and transparency give the same pixels and notes.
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
    ['photo.jpg', {}],
    ['photo.jpg', { depth: '8', dither: true }],
    ['progressive.jpg', {}],
    ['turned.jpg', {}],
    ['cmyk.jpg', {}],
    ['lzw.tif', {}],
    ['deflate.tif', {}],
    ['jpeg.tif', {}],
    ['alpha.tif', {}],
    ['alpha.tif', { background: '#c0c0c0' }],
    ['grey-16bit.tif', {}],
    ['pages.tif', {}],
    ['cmyk.tif', {}],
    ['turned.tif', {}],
  ];
  after(() => chooseMaking({}));

  cases.forEach(([input, choices], index) => {
    const args = makingArgs(choices);
    test(`${input} ${args.join(' ') || '(defaults)'}: the converter's IMG file, pixels and notes`, async () => {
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
  // The viewer's box (its canvas is the box), the room it may take and
  // what it shows.
  const box = (n) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const element = card.querySelector('.viewer');
    const canvas = element.querySelector('canvas');
    const r = canvas.getBoundingClientRect();
    const view = card.querySelector('.view');
    return { width: r.width, height: r.height, device: [canvas.width, canvas.height], viewWidth: view.clientWidth,
      scrolls: view.scrollHeight > view.clientHeight, window: window.innerHeight, level: element.dataset.level,
      room: element.viewer.room()[1],
      shown: [Number(element.dataset.shownWidth), Number(element.dataset.shownHeight)] };
  };
  const zoom = (n, value) => call(async (name, v) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    const select = card.querySelector('.zoom');
    select.value = v;
    select.dispatchEvent(new Event('change'));
    await card.querySelector('.viewer').viewer.settle();
  }, n, value);
  // Whether the viewer's canvas is the PNG's pixels each repeated as a
  // square of k x k: the number of bytes that differ.
  const enlargedFrom = (n, png, k) => call(async (name, url, f) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    const viewer = card.querySelector('.viewer').viewer;
    await viewer.settle();
    const bitmap = await createImageBitmap(await (await fetch(url)).blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    c.getContext('2d').drawImage(bitmap, 0, 0);
    const source = c.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
    const [w, h] = [bitmap.width * f, bitmap.height * f];
    if (viewer.canvas.width !== w || viewer.canvas.height !== h) return -1;
    const shown = viewer.context.getImageData(0, 0, w, h).data;
    let differing = 0;
    for (let y = 0; y < h; ++y) {
      for (let x = 0; x < w; ++x) {
        const a = (Math.floor(y / f) * bitmap.width + Math.floor(x / f)) * 4;
        for (let i = 0; i < 4; ++i) if (shown[(y * w + x) * 4 + i] !== source[a + i]) ++differing;
      }
    }
    return differing;
  }, n, `/files/${png}`, k);

  // Fit in the 1280 x 900 window: the box at most the view's width and 80 %
  // of the window's height. An A4 page whole, its height the limit, averaged
  // to the box's pixels as quarl convert --size makes it; pictures smaller
  // than the box enlarged by the largest whole factor it holds (8 at most),
  // each pixel a square of the same colour.
  const fits = [
    ['a4-page.img', [1240, 1754], 'height'],
    ['standard-4planes.img', [128, 96], 'width'],
    ['rgb-truecolour.img', [96, 64], 'width'],
  ];
  for (const [name, [w, h], limit] of fits) {
    test(`Fit shows ${name} (${w} x ${h}) whole, as large as the view holds it; 100 % shows its pixels`, async () => {
      await openFiles([join(files, name)]);
      assert.equal((await settled(name)).state, 'ready');
      await zoom(name, 'fit');
      const fit = await call(box, name);
      // 80 % of the window's height (a little more than the width at most).
      const room = fit.room;
      assert.ok(room <= Math.round(fit.window * 0.8), `room of ${room} px`);
      assert.ok(Math.abs(fit.width / fit.height - w / h) < 0.01, `proportions ${fit.width} x ${fit.height}`);
      assert.ok(fit.height <= room, `${fit.height} px tall, more than 80 % of a ${fit.window} px window`);
      assert.equal(fit.scrolls, false, 'the view does not scroll');
      assert.ok(fit.width <= fit.viewWidth, 'within the width');
      if (limit === 'height') {
        assert.ok(fit.height > room - 2, `${fit.height} px of ${room}: the height is the limit`);
        assert.ok(fit.width < fit.viewWidth - 2, 'the height is the limit');
        assert.equal(fit.level, 'overview');
        nativeOk('convert', name, `fit-${name}.png`, '--size', fit.device.join(','));
        await assertCanvasOf(name, `fit-${name}.png`);
      } else {
        const k = fit.width / w;
        assert.ok(Number.isInteger(k) && k > 1 && k <= 8, `enlarged ${k} times`);
        assert.equal(fit.height, h * k);
        assert.ok(k === 8 || (k + 1) * w > fit.viewWidth, `${fit.width} px of ${fit.viewWidth}: the width is the limit`);
        assert.equal(await enlargedFrom(name, name.replace(/\.img$/, '.png'), k), 0, `each pixel a square of ${k} x ${k}`);
      }
      await zoom(name, '1');
      const own = await call(box, name);
      assert.deepEqual(own.shown, [w, h]);
      assert.deepEqual([own.width, own.height], [Math.min(w, fit.viewWidth), Math.min(h, room)], 'the box holds what fits of it');
      await assertCanvasIs(name, name === 'a4-page.img' ? `a4-page-own.png` : name.replace(/\.img$/, '.png'));
      await zoom(name, 'fit');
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
          const viewer = card.querySelector('.viewer').viewer;
          const r = viewer.canvas.getBoundingClientRect();
          // 80 % of the window, and the overview made again for the box.
          return window.innerHeight === h && r.height === viewer.room()[1] && viewer.complete()
            ? [r.height, viewer.canvas.width, viewer.canvas.height] : null;
        }, { args: [name, height] });
        nativeOk('convert', name, `fit-${height}.png`, '--size', `${fit[1]},${fit[2]}`);
        await assertCanvasOf(name, `fit-${height}.png`);
        heights.push(fit[0]);
      }
    } finally {
      await page.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
      // Its overview made again for the old window before the next test.
      await page.waitUntil((n) => {
        const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
        return window.innerHeight === 900 && card.querySelector('.viewer').viewer.complete();
      }, { args: [name] });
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
    const cases = ['cut-short.img', 'cut-a4.img', 'ximg.img', 'text.img'];
    await openFiles([...cases, 'photo.img', 'notes.txt', 'picture.avif'].map((f) => join(files, f)));
    for (const f of cases) {
      const card = await settled(f);
      assert.equal(card.state, 'failed', f);
      assert.equal(card.canvas, null, `${f}: no picture`);
      const run = quarl('convert', f, 'out.png');
      assert.equal(run.status, 1);
      assert.equal(card.error, run.message, f);
    }
    assert.match((await settled('cut-short.img')).error, /^cut-short\.img: cannot import: the file is cut short, after \d+ of 480 rows$/);
    assert.match((await settled('cut-a4.img')).error, /^cut-a4\.img: cannot import: the file is cut short, after \d+ of 1754 rows$/);
    assert.equal((await settled('ximg.img')).error, 'ximg.img: an XIMG palette in the colour model 2 (HLS), which is not read (only RGB, 0)');
    assert.equal((await settled('text.img')).error,
                 'text.img: a text file; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP');
    // A JPEG under an IMG name is known by its first bytes and read as a
    // JPEG, as the converter reads it: this one has no frame.
    const photo = await settled('photo.img');
    assert.equal(photo.state, 'failed');
    assert.equal(photo.canvas, null, 'photo.img: no picture');
    assert.equal(photo.error, quarl('convert', 'photo.img', 'photo.img.img').message);
    assert.equal(photo.error, 'photo.img: cannot read the JPEG: JPEG datastream contains no image');
    // A file that is no picture under another name: the converter refuses
    // it, as it does on the command line.
    const notes = await settled('notes.txt');
    assert.equal(notes.state, 'failed');
    assert.equal(notes.canvas, null, 'notes.txt: no picture');
    assert.equal(notes.error, quarl('convert', 'notes.txt', 'notes.img').message);
    assert.equal(notes.error, 'notes.txt: a text file; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP');
    // A picture of a format the converter does not read: refused in its
    // words, whether or not this browser could decode it.
    const avif = await settled('picture.avif');
    assert.equal(avif.state, 'failed');
    assert.equal(avif.error, quarl('convert', 'picture.avif', 'picture.img').message);
    assert.equal(avif.error, 'picture.avif: an AVIF file; quarl reads IMG, PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP');
  });
});

describe('bad pictures of other formats', () => {
  test('JPEG, TIFF, GIF and WebP files cut short or damaged give the converter\'s messages and no picture', async () => {
    const cases = ['cut.jpg', 'no-frame.jpg', 'cut.tif', 'damaged.tif', 'cut.gif', 'cut.webp'];
    await openFiles(cases.map((f) => join(files, f)));
    for (const f of cases) {
      const card = await settled(f);
      assert.equal(card.state, 'failed', f);
      assert.equal(card.canvas, null, `${f}: no picture`);
      const run = quarl('convert', f, 'out.img');
      assert.equal(run.status, 1, f);
      assert.equal(card.error, run.message, f);
    }
    assert.equal((await settled('cut.jpg')).error, 'cut.jpg: the file ends early');
    assert.match((await settled('no-frame.jpg')).error, /^no-frame\.jpg: cannot read the JPEG: /);
    assert.match((await settled('damaged.tif')).error, /^damaged\.tif: cannot read the TIFF: /);
  });

  test('a TIFF coding the page\'s libtiff is built without (ZSTD) is refused in one line, where the native converter reads it', async () => {
    nativeOk('convert', 'zstd.tif', 'zstd-native.img');
    await openFiles([join(files, 'zstd.tif')]);
    const card = await settled('zstd.tif');
    assert.equal(card.state, 'failed');
    assert.equal(card.canvas, null);
    assert.equal(card.error, 'zstd.tif: cannot read the TIFF: Sorry, requested compression method is not configured');
  });
});

describe('pictures of any size', () => {
  const huge = 'huge.img';
  const viewerOf = (n) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
    const v = card.querySelector('.viewer');
    return { ...v.dataset, box: [v.viewer.canvas.width, v.viewer.canvas.height] };
  };
  // The viewer's canvas against a PNG of the converter's, pixel for pixel.
  const canvasAgainst = (n, url) => call(async (name, u) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    const viewer = card.querySelector('.viewer').viewer;
    await viewer.settle();
    const c = viewer.canvas;
    const shown = viewer.context.getImageData(0, 0, c.width, c.height).data;
    const bitmap = await createImageBitmap(await (await fetch(u)).blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const other = new OffscreenCanvas(bitmap.width, bitmap.height);
    other.getContext('2d').drawImage(bitmap, 0, 0);
    const expected = other.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
    // The canvas against the PNG's top-left corner of the canvas's size.
    let differing = 0;
    const w = Math.min(c.width, bitmap.width);
    for (let y = 0; y < Math.min(c.height, bitmap.height); ++y)
      for (let i = 0; i < w * 4; ++i) if (shown[y * c.width * 4 + i] !== expected[y * bitmap.width * 4 + i]) ++differing;
    return { shown: [c.width, c.height], expected: [bitmap.width, bitmap.height], differing };
  }, n, url);
  const assertViewerIs = async (n, png) => {
    const r = await canvasAgainst(n, `/files/${png}`);
    assert.deepEqual(r.shown, r.expected, `${n}: canvas size against ${png}`);
    assert.equal(r.differing, 0, `${n}: ${r.differing} bytes differ from ${png}`);
  };
  const settle = (n) => call(async (name) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === name);
    await card.querySelector('.viewer').viewer.settle();
  }, n);

  test('a 65535 x 65535 page opens: an averaged overview at Fit on a canvas of the box, and what quarl info says', async () => {
    await openFiles([join(files, huge)]);
    const card = await settled(huge, 180000);
    assert.equal(card.state, 'ready', card.error);
    assert.equal(card.error, '');
    assert.deepEqual(card.canvas, [65535, 65535]);
    assert.equal(card.info.trim(), quarl('info', huge).stdout.trim());
    const v = await call(viewerOf, huge);
    assert.equal(v.level, 'overview');
    assert.ok(v.box[0] <= 1280 && v.box[1] <= 900, `a canvas of the box, not of the picture: ${v.box}`);
    // The overview is the library's averaged reduction to the box.
    nativeOk('convert', huge, 'huge-fit.png', '--size', v.box.join(','));
    await assertViewerIs(huge, 'huge-fit.png');
  });

  test('at 100 % the viewer shows the exact pixels of the region, a drag moves them, the keys and the wheel zoom', async () => {
    const at = [40000, 29990];
    await call((n, x, y) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      card.scrollIntoView();
      card.querySelector('.viewer').viewer.showAt(x, y, 1);
    }, huge, ...at);
    await settle(huge);
    let v = await call(viewerOf, huge);
    assert.deepEqual([Number(v.left), Number(v.top), v.level, v.zoom], [...at, '1', '1']);
    const clip = (name, [x, y]) => nativeOk('convert', huge, name, '--rect', [x, y, x + v.box[0] - 1, y + v.box[1] - 1].join(','));
    clip('huge-at.png', at);
    await assertViewerIs(huge, 'huge-at.png');
    assert.equal((await settled(huge)).info.includes('65535'), true);
    // A drag of 100 x 60 pixels up and left moves the view as far right and down.
    const box = await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      const r = card.querySelector('.viewer canvas').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }, huge);
    await page.mouse('mousePressed', ...box);
    await page.mouse('mouseMoved', box[0] - 50, box[1] - 30);
    await page.mouse('mouseMoved', box[0] - 100, box[1] - 60);
    await page.mouse('mouseReleased', box[0] - 100, box[1] - 60);
    await settle(huge);
    v = await call(viewerOf, huge);
    const moved = [at[0] + 100, at[1] + 60];
    assert.deepEqual([Number(v.left), Number(v.top)], moved);
    clip('huge-moved.png', moved);
    await assertViewerIs(huge, 'huge-moved.png');
    // Keys: + doubles the zoom, - halves it, 0 fits; Ctrl + wheel zooms
    // in at the pointer, which keeps its pixel.
    await page.key('+', '+');
    assert.equal((await call(viewerOf, huge)).zoom, '2');
    await page.key('-', '-');
    await page.key('-', '-');
    v = await call(viewerOf, huge);
    assert.deepEqual([v.zoom, v.level], ['0.5', '2']);
    await settle(huge);
    const under = await call((n, x, y) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      return card.querySelector('.viewer').viewer.toPicture(x, y);
    }, huge, ...box);
    await page.wheel(...box, 0, -200, 2);
    v = await call(viewerOf, huge);
    assert.ok(Number(v.zoom) > 0.5, `the wheel zoomed in: ${v.zoom}`);
    const still = await call((n, x, y) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      return card.querySelector('.viewer').viewer.toPicture(x, y);
    }, huge, ...box);
    assert.ok(Math.abs(still[0] - under[0]) <= 1 && Math.abs(still[1] - under[1]) <= 1, `${under} stays under the pointer: ${still}`);
    await page.key('0', '0');
    assert.equal((await call(viewerOf, huge)).level, 'overview');
  });

  test('zoomed out to 1/8 each pixel is the mean of 8 x 8, as quarl convert --size makes it; a part opens at Fit', async () => {
    await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      card.querySelector('.viewer').viewer.showAt(40960, 30720, 0.125);
    }, huge);
    await settle(huge);
    const v = await call(viewerOf, huge);
    assert.deepEqual([v.level, Number(v.left), Number(v.top)], ['8', 40960, 30720]);
    const [w, h] = v.box.map((side) => Math.ceil(side / 8) * 8);
    nativeOk('convert', huge, 'huge-part.img', '--rect', [40960, 30720, 40960 + 8 * w - 1, 30720 + 8 * h - 1].join(','));
    nativeOk('convert', 'huge-part.img', 'huge-eighth.png', '--size', `${w},${h}`);
    const r = await canvasAgainst(huge, '/files/huge-eighth.png');
    assert.ok(r.expected[0] >= r.shown[0] && r.expected[1] >= r.shown[1], `${r.expected} holds ${r.shown}`);
    assert.equal(r.differing, 0, `${r.differing} bytes differ from --size ${w},${h} of the part`);
    // At the page's right and bottom edges (65535 = 8 x 8191 + 7) the last
    // blocks hold 7 pixels a side: their means, from the pixels themselves.
    await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      card.querySelector('.viewer').viewer.showAt(65535, 65535, 0.125);
    }, huge);
    await settle(huge);
    const e = await call(viewerOf, huge);
    const [ex, ey] = [Number(e.left), Number(e.top)];
    assert.ok(ex % 8 === 0 && ey % 8 === 0 && ex + 8 * e.box[0] >= 65535, `the view's corner: ${ex}, ${ey}`);
    nativeOk('convert', huge, 'huge-edge.png', '--rect', [ex, ey, 65534, 65534].join(','));
    const edge = await call(async (n, url) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      const viewer = card.querySelector('.viewer').viewer;
      const bitmap = await createImageBitmap(await (await fetch(url)).blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      c.getContext('2d').drawImage(bitmap, 0, 0);
      const source = c.getContext('2d').getImageData(0, 0, bitmap.width, bitmap.height).data;
      const [w, h] = [Math.ceil(bitmap.width / 8), Math.ceil(bitmap.height / 8)];
      const shown = viewer.context.getImageData(0, 0, w, h).data;
      let differing = 0;
      for (let y = 0; y < h; ++y) {
        for (let x = 0; x < w; ++x) {
          let sum = 0;
          let count = 0;
          for (let sy = 8 * y; sy < Math.min(8 * y + 8, bitmap.height); ++sy)
            for (let sx = 8 * x; sx < Math.min(8 * x + 8, bitmap.width); ++sx, ++count) sum += source[(sy * bitmap.width + sx) * 4];
          if (shown[(y * w + x) * 4] !== Math.floor((sum + Math.floor(count / 2)) / count)) ++differing;
        }
      }
      return { differing, size: [w, h], box: [viewer.canvas.width, viewer.canvas.height] };
    }, huge, '/files/huge-edge.png');
    assert.equal(edge.differing, 0, `${edge.differing} of the ${edge.size} edge pixels differ from the means`);
    assert.deepEqual(edge.size, edge.box, 'the view ends at the page\'s edges');
    // A part of the page: typed, shown at Fit, and at 100 % its pixels.
    await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      const f = card.querySelector('form.part').elements;
      [f.left.value, f.top.value, f.right.value, f.bottom.value] = [30000, 20000, 50000, 45000];
      card.querySelector('form.part').requestSubmit();
    }, huge);
    await page.waitUntil((n) => {
      const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === n);
      return c.dataset.view === 'part' && c.dataset.state === 'ready';
    }, { args: [huge] });
    assert.deepEqual((await settled(huge)).canvas, [20001, 25001]);
    await settle(huge);
    assert.equal((await call(viewerOf, huge)).level, 'overview');
    await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      card.querySelector('.viewer').viewer.showAt(49900, 44900, 1);
    }, huge);
    await settle(huge);
    const p = await call(viewerOf, huge);
    // The part's corner: the view stops at its right and bottom edges.
    const [x, y] = [50000 - p.box[0] + 1, 45000 - p.box[1] + 1];
    assert.deepEqual([Number(p.left), Number(p.top)], [x, y]);
    nativeOk('convert', huge, 'huge-corner.png', '--rect', [x, y, 50000, 45000].join(','));
    await assertViewerIs(huge, 'huge-corner.png');
    await press(huge, '.whole');
    await page.waitUntil((n) => {
      const c = [...document.querySelectorAll('.card')].find((e) => e.querySelector('.name').textContent === n);
      return c.dataset.view === 'whole' && c.dataset.state === 'ready';
    }, { args: [huge] });
  });

  test('panning across the page keeps the tiles within their memory budget', async () => {
    const budget = 12 << 20;
    await call((n, b) => {
      globalThis.quarlTiles.setBudget(b);
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      const viewer = card.querySelector('.viewer').viewer;
      viewer.showAt(1000, 60000, 1);
      viewer.canvas.focus();
    }, huge, budget);
    let most = 0;
    try {
      for (let step = 0; step < 12; ++step) {
        await settle(huge);
        const v = await call(viewerOf, huge);
        most = Math.max(most, Number(v.tileBytes));
        assert.ok(Number(v.tileBytes) <= budget, `step ${step}: ${v.tileBytes} bytes of tiles, more than ${budget}`);
        // The arrow keys, and drags of a screenful.
        if (step % 3 === 0) {
          await page.key('ArrowRight');
          await page.key('ArrowDown');
        } else {
          await call((n) => {
            const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
            card.querySelector('.viewer').viewer.panBy(700, 150);
          }, huge);
        }
      }
      const v = await call(viewerOf, huge);
      assert.ok(Number(v.evicted) > 0, 'tiles drawn long ago were dropped');
      assert.ok(most > budget / 2, `the budget was used: ${most}`);
    } finally {
      await call(() => globalThis.quarlTiles.setBudget(0));
    }
    // Still the page's pixels after the evictions.
    const v = await call(viewerOf, huge);
    const [x, y] = [Math.round(Number(v.left)), Math.round(Number(v.top))];
    nativeOk('convert', huge, 'huge-panned.png', '--rect', [x, y, x + v.box[0] - 1, y + v.box[1] - 1].join(','));
    await assertViewerIs(huge, 'huge-panned.png');
    await press(huge, '.close');
  });

  test('a 20000 x 20000 page is no longer refused, and its downloads are the converter\'s files', async () => {
    const name = 'big-20000.img';
    await openFiles([join(files, name)]);
    const card = await settled(name, 120000);
    assert.equal(card.state, 'ready', card.error);
    assert.deepEqual(card.canvas, [20000, 20000]);
    assert.equal(card.info.trim(), quarl('info', name).stdout.trim());
    const v = await call(viewerOf, name);
    nativeOk('convert', name, 'big-fit.png', '--size', v.box.join(','));
    await assertViewerIs(name, 'big-fit.png');
    // The IMG file is the converter's byte for byte; the PNG file (zlib's
    // bytes may differ) has the converter's header and pixels, which the
    // converter's IMG file of it shows.
    const img = await downloadFrom(name, '.download-img');
    assert.equal(img.name, 'big-20000.img');
    nativeOk('convert', name, 'native-big.img');
    assert.ok(readFileSync(img.path).equals(readFileSync(join(files, 'native-big.img'))), 'IMG bytes');
    const png = await downloadFrom(name, '.download-png');
    assert.equal(png.name, 'big-20000.png');
    nativeOk('convert', name, 'native-big.png');
    assert.deepEqual(pngHeader(readFileSync(png.path)), pngHeader(readFileSync(join(files, 'native-big.png'))));
    writeFileSync(join(files, 'page-big.png'), readFileSync(png.path));
    nativeOk('convert', 'page-big.png', 'page-big-again.img');
    assert.ok(readFileSync(join(files, 'page-big-again.img')).equals(readFileSync(join(files, 'native-big.img'))), 'PNG pixels');
    // A resampled view is drawn whole, on one canvas: at its size it is
    // refused in a line, and the viewer stays.
    await call((n) => {
      const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
      card.querySelector('form.size').requestSubmit();
    }, name);
    const refused = await settled(name);
    assert.equal(refused.state, 'failed');
    assert.equal(refused.error, `${name}: 20000 x 20000 pixels are more than a resampled view holds (268435456 pixels, ` +
      'one canvas); Whole picture and Zoom show any size');
    assert.deepEqual(refused.canvas, [20000, 20000]);
    await press(name, '.close');
  });

  test('screenshots at 1280, 800 and 390 pixels wide, light and dark, with the 65535 x 65535 page', async () => {
    const folder = join(repo, 'build/web-screenshots');
    mkdirSync(folder, { recursive: true });
    await openFiles([join(files, huge)]);
    assert.equal((await settled(huge, 180000)).state, 'ready');
    try {
      for (const width of [1280, 800, 390]) {
        for (const scheme of ['light', 'dark']) {
          await page.send('Emulation.setDeviceMetricsOverride', { width, height: 900, deviceScaleFactor: 1, mobile: width < 500 });
          await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: scheme }] });
          await call((n) => {
            const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
            card.scrollIntoView();
          }, huge);
          for (const zoom of ['fit', 1]) {
            // At Fit the overview; at 100 % the tiles of a busy corner.
            await call((n, z) => {
              const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.name').textContent === n);
              const viewer = card.querySelector('.viewer').viewer;
              if (z === 'fit') viewer.setZoom('fit');
              else viewer.showAt(40900, 30600, z);
            }, huge, zoom);
            await settle(huge);
            const shot = await page.send('Page.captureScreenshot', { format: 'png' });
            writeFileSync(join(folder, `huge-${width}-${scheme}-${zoom === 'fit' ? 'fit' : '100'}.png`), Buffer.from(shot.data, 'base64'));
          }
        }
      }
    } finally {
      await page.send('Emulation.setEmulatedMedia', { features: [] });
      await page.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    }
    await press(huge, '.close');
  });
});

describe('cancelling', () => {
  test('a large decode shows progress, stops at cancel with the filter\'s ErrAborted, and the page goes on', async () => {
    const name = 'large-page.img';
    // No view works in the background first (overviews made again for
    // boxes that earlier window sizes changed): the pause below is to
    // catch this file's decode.
    await page.waitUntil(() => [...document.querySelectorAll('.viewer')].every((v) => v.viewer.complete()), { timeoutMs: 60000 });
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
