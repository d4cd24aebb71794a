// The page: opens files, shows each IMG file on a canvas of its own beside
// what the filter reports, and makes IMG files of other pictures. All the
// work runs in the worker (worker.js), which holds the filter, the
// reference host and the converter compiled to WebAssembly; this side only
// draws what comes back and saves files.

import { showInViewer, zoomViewer } from './viewer.js';

const filesElement = document.getElementById('files');
const template = document.getElementById('card-template');
const making = document.getElementById('making');
const dropZone = document.getElementById('drop');
const picker = document.getElementById('picker');

// ---------------------------------------------------------------- the worker

let worker = null;
let nextJob = 1;
let nextFile = 1;
const pending = new Map(); // job -> handlers of its messages, and resolve

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = (event) => {
    const message = event.data;
    const handlers = pending.get(message.job);
    if (handlers === undefined) return;
    if (message.type === 'done') {
      pending.delete(message.job);
      handlers.resolve(message);
      if (message.fatal) restartWorker(message.message);
    } else if (handlers[message.type]) {
      handlers[message.type](message);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    restartWorker(event.message || 'the worker could not start');
  };
}

// A worker whose module stopped (or never started) is replaced; the jobs it
// held fail with the reason, and files are handed to the new one again.
function restartWorker(reason) {
  worker.terminate();
  const stranded = [...pending.values()];
  pending.clear();
  for (const handlers of stranded) handlers.resolve({ status: 1, message: `the page's worker stopped: ${reason}` });
  startWorker();
}

// Sends a job; returns its number and a promise of its 'done' message.
function submit(message, handlers = {}) {
  const job = nextJob++;
  const done = new Promise((resolve) => pending.set(job, { ...handlers, resolve }));
  worker.postMessage({ ...message, job });
  return { job, done };
}

function cancelJob(job) {
  worker.postMessage({ type: 'cancel', job });
}

// ---------------------------------------------------------------- files

const netpbmExtensions = ['.pbm', '.pgm', '.ppm', '.pnm'];

function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
}

function stemOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// What to do with a file: 'img' (open it) or 'convert' (make an IMG file of
// it: the converter reads PNG, netpbm, JPEG, GIF, BMP, TIFF and WebP, and
// refuses anything else in its own words).
async function kindOf(file) {
  const extension = extensionOf(file.name);
  if (extension === '.png' || netpbmExtensions.includes(extension)) return 'convert';
  const head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  // A JPEG, GIF, BMP, TIFF or WebP file under an IMG name too, known by
  // its first bytes as the converter knows it (tools/quarl/signatures.cpp;
  // an IMG file's first byte is 0).
  const text = String.fromCharCode(...head);
  if (/^(\xff\xd8\xff|GIF8[79]a|BM[^]{4}\0{4}|II\*\0|MM\0\*|RIFF[^]{4}WEBP)/.test(text)) return 'convert';
  if (extension === '.img' || extension === '.ximg') return 'img';
  // An IMG file under another name: a version word of 0 to 3 (the header
  // variants' too), a header of 8 words or more and a plane count some
  // variant holds.
  if (head.length >= 6 && head[0] === 0 && head[1] <= 3 && (head[2] << 8 | head[3]) >= 8 && head[4] === 0 &&
      ((head[5] >= 1 && head[5] <= 8) || [16, 24, 32].includes(head[5]))) return 'img';
  return 'convert';
}

// ---------------------------------------------------------------- making IMG files

// The converter's options for pictures made into IMG files, as the form
// above the cards holds them: its arguments to quarl convert (only those
// that differ from its defaults) and the background colour as #rrggbb.
function makingChoice() {
  const f = making.elements;
  const args = [];
  if (f.depth.value !== 'auto') args.push('--depth', f.depth.value);
  if (f.dither.checked && !f.dither.disabled) args.push('--dither');
  const background = f.background.value.toLowerCase();
  if (background !== '#ffffff') args.push('--background', background);
  if (f.palette.value !== 'plain') args.push('--palette', f.palette.value);
  return { args, background };
}

// The converter takes --dither with --depth 1, 4 or 8 only.
function pairDither() {
  const f = making.elements;
  f.dither.disabled = !['1', '4', '8'].includes(f.depth.value);
}

// A batch of files gets its cards in the order chosen, above the cards
// already open.
function openFiles(list) {
  const cards = list.map((file) => new Card(file.name));
  filesElement.prepend(...cards.map((card) => card.element));
  cards.forEach((card, i) => card.begin(list[i]));
}

// The sample beside the page (scripts/build-web.sh copies it there).
async function openSample() {
  const name = 'page-1bit.img';
  const card = new Card(name);
  filesElement.prepend(card.element);
  card.setState('working', 'fetching the sample');
  let blob;
  try {
    const response = await fetch(new URL(`./samples/${name}`, import.meta.url));
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    blob = await response.blob();
  } catch (error) {
    card.setState('failed');
    card.showError(`${name}: the sample could not be fetched (${error.message})`);
    return;
  }
  card.begin(new File([blob], name));
}

// Chromium lets a page start one download per press of a mouse button or
// a key. A second download with no press in between makes it ask whether
// the site may "download multiple files", and once the person answers
// Block, every download after the first of a page load is dropped without
// a word, on presses too. Conversions queue in the worker, so presses of
// Download on two cards can end in two saves after the last press: the
// page starts a download only as the first since a press, and otherwise
// the card holds the file behind a Save button of its own.
let pressed = false;
for (const type of ['pointerdown', 'keydown']) {
  window.addEventListener(type, (event) => {
    if (event.isTrusted) pressed = true;
  }, true);
}

// Starts the download of `bytes` as `name` if a press allows one; false
// when the caller is to hold it.
function saveOnPress(bytes, name) {
  if (!pressed) return false;
  pressed = false;
  save(bytes, name);
  return true;
}

function save(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---------------------------------------------------------------- a card

const wordNames = ['version', 'header length (words)', 'bit planes', 'pattern length (bytes)',
  'pixel width (µm)', 'pixel height (µm)', 'scan-line width (pixels)', 'scan lines', 'colour mode'];

class Card {
  constructor(title) {
    this.element = template.content.firstElementChild.cloneNode(true);
    const find = (selector) => this.element.querySelector(selector);
    this.parts = {
      name: find('.name'), origin: find('.origin'), label: find('.status .label'),
      progress: find('.status progress'), cancel: find('.cancel'), error: find('.error'),
      retry: find('.retry'), remake: find('.remake'), notes: find('.notes'), body: find('.body'),
      view: find('.view'), stage: find('.stage'),
      selection: find('.selection'), caption: find('.view-caption'), zoom: find('.zoom'),
      part: find('form.part'), size: find('form.size'), whole: find('.whole'),
      png: find('.download-png'), img: find('.download-img'), held: find('.held'), info: find('.info'),
      palette: find('.palette'), words: find('.words tbody'), pixelSize: find('.pixel-size'),
      raw: find('.raw-pixels'),
    };
    this.parts.name.textContent = title;
    this.file = null;      // {id, name, blob} of the IMG file the card shows
    this.madeBytes = null; // the converter's IMG output when the card shows one
    this.original = null;  // {name, blob, kind} of a picture the card made an IMG file of
    this.canvas = null;
    this.viewer = null;    // the viewer (viewer.js) of the whole picture or a part
    this.viewed = { mode: 0, numbers: [0, 0, 0, 0] };
    this.micrometres = [0, 0]; // the file's pixel size, header words 5 and 6
    this.running = null;   // the job at work, and whether it can be cancelled
    this.wire();
  }

  wire() {
    const p = this.parts;
    this.element.querySelector('.close').addEventListener('click', () => this.close());
    p.cancel.addEventListener('click', () => {
      if (this.running) cancelJob(this.running.job);
    });
    p.zoom.addEventListener('change', () => this.applyZoom());
    p.raw.addEventListener('change', () => {
      this.applyZoom();
      if (!this.viewer) this.parts.caption.textContent = this.describeView(this.viewed.mode, this.viewed.numbers, this.canvas);
    });
    p.part.addEventListener('submit', (event) => {
      event.preventDefault();
      const f = p.part.elements;
      this.view(1, [f.left, f.top, f.right, f.bottom].map((e) => Number(e.value)));
    });
    p.size.addEventListener('submit', (event) => {
      event.preventDefault();
      const f = p.size.elements;
      this.view(2, [Number(f.width.value), Number(f.height.value), 0, 0]);
    });
    p.whole.addEventListener('click', () => this.view(0, [0, 0, 0, 0]));
    p.png.addEventListener('click', () => this.download('.png'));
    p.img.addEventListener('click', () => this.download('.img'));
    this.wireSelection();
  }

  // ---- state shown to people (and to the tests)

  setState(state, label = '') {
    this.element.dataset.state = state;
    this.parts.label.textContent = label;
    const busy = state === 'working';
    for (const button of this.element.querySelectorAll('.tools button, .true-colour-retry, .make-again')) button.disabled = busy;
  }

  showError(text) {
    this.parts.error.textContent = text;
    this.parts.error.hidden = text === '';
  }

  // The converter's notes of what it changed in the picture (compositing,
  // nearest colours, 16-bit samples...), one line each, as it prints them.
  showNotes(lines) {
    const items = lines.filter((line) => line !== '').map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    });
    this.parts.notes.replaceChildren(...items);
    this.parts.notes.hidden = items.length === 0;
  }

  addNotes(text) {
    const known = [...this.parts.notes.children].map((item) => item.textContent);
    const fresh = text.split('\n').filter((line) => line !== '' && !known.includes(line));
    if (fresh.length > 0) this.showNotes([...known, ...fresh]);
  }

  async run(message, label, handlers = {}, cancellable = false) {
    this.showError('');
    this.setState('working', label);
    this.parts.progress.value = 0;
    const progress = (m) => {
      this.parts.label.textContent = m.label;
      this.parts.progress.value = m.percent;
    };
    const { job, done } = submit(message, { progress, ...handlers });
    this.running = { job };
    this.parts.cancel.hidden = !cancellable;
    const reply = await done;
    this.running = null;
    this.parts.cancel.hidden = true;
    return reply;
  }

  finish(reply, label) {
    if (reply.status === 0) {
      this.setState('ready', label);
      return true;
    }
    if (reply.status === 2) {
      this.setState('cancelled', 'cancelled');
      this.showError(reply.message || `${this.parts.name.textContent}: cancelled`);
      return false;
    }
    this.setState('failed', '');
    this.showError(reply.message || `${this.parts.name.textContent}: failed`);
    return false;
  }

  // ---- opening

  async begin(file) {
    const kind = await kindOf(file);
    if (kind === 'img') {
      this.file = { id: nextFile++, name: file.name, blob: file };
      await this.openImg();
      return;
    }
    await this.makeFrom({ name: file.name, blob: file, kind });
  }

  // A picture the converter reads, made into an IMG file and opened; the
  // card can make it again with other choices.
  async makeFrom(original) {
    this.original = original;
    this.parts.retry.querySelector('button').addEventListener('click', () => this.makeImg(['--depth', '24']));
    this.parts.remake.querySelector('button').addEventListener('click', () => this.makeImg());
    await this.makeImg();
  }

  // The converter's IMG file of the picture, with the choices of the form
  // above the cards, or with `forced` options instead.
  async makeImg(forced = null) {
    const { name, blob } = this.original;
    const choice = makingChoice();
    const options = forced || choice.args;
    const output = `${stemOf(name)}.img`;
    this.parts.retry.hidden = true;
    // The converter reads the file itself, whatever its format: the notes
    // of what reading changed (the first image of several, an orientation,
    // CMYK, compositing) are its own.
    const source = { id: nextFile++, name, blob };
    const reply = await this.run({ type: 'convert', file: source, output, options }, `making ${output}`);
    const said = reply.message || '';
    submit({ type: 'forget', file: source });
    if (!this.finish(reply, '')) {
      // A palette no IMG header holds: the converter says so and names
      // --depth 24; the button does the same here.
      this.parts.retry.hidden = forced !== null || !/--depth 24/.test(said);
      return;
    }
    this.madeBytes = new Uint8Array(reply.bytes);
    this.showNotes(said.split('\n'));
    const how = options.length > 0 ? ` (${options.join(' ')})` : '';
    this.parts.origin.textContent = `${output}, made from ${name}${how}`;
    this.parts.origin.hidden = false;
    this.parts.remake.hidden = false;
    if (this.file) submit({ type: 'forget', file: this.file });
    this.file = { id: nextFile++, name: output, blob: new Blob([this.madeBytes]) };
    await this.openImg();
  }

  async openImg() {
    const reply = await this.run({ type: 'info', file: this.file }, 'opening');
    if (!this.finish(reply, '')) return;
    if (reply.info.format !== 'IMG' && !this.original) {
      // A PNG or netpbm file under an IMG name: quarl info knows it by its
      // content; the converter makes the IMG file of it, as for any PNG.
      const { name, blob } = this.file;
      submit({ type: 'forget', file: this.file });
      this.file = null;
      await this.makeFrom({ name, blob, kind: 'convert' });
      return;
    }
    this.describe(reply);
    this.parts.body.hidden = false;
    await this.view(0, [0, 0, 0, 0]);
  }

  describe(reply) {
    const p = this.parts;
    p.info.textContent = reply.text;
    const info = reply.info;
    p.palette.replaceChildren();
    if (info.palette) {
      for (const colour of info.palette.entries) {
        const swatch = document.createElement('span');
        swatch.style.background = colour;
        swatch.title = colour;
        p.palette.append(swatch);
      }
      p.palette.hidden = false;
    }
    const head = reply.head;
    const count = Math.min(Math.floor(head.length / 2), head.length >= 4 && (head[2] << 8 | head[3]) === 9 ? 9 : 8);
    const rows = [];
    const words = [];
    for (let n = 1; n <= count; ++n) {
      const value = head[2 * n - 2] << 8 | head[2 * n - 1];
      words.push(value);
      const row = document.createElement('tr');
      for (const text of [String(n), wordNames[n - 1], String(value)]) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
      }
      rows.push(row);
    }
    p.words.replaceChildren(...rows);
    const [pw, ph] = [words[4], words[5]];
    p.pixelSize.textContent = pw > 0 && ph > 0
      ? `Pixel size ${pw} × ${ph} µm (${(25400 / pw).toFixed(1)} × ${(25400 / ph).toFixed(1)} dots per inch)`
      : '';
    this.size = { width: info.width, height: info.height };
    this.micrometres = [info.pixel_width_um || 0, info.pixel_height_um || 0];
    const f = p.part.elements;
    f.left.value = 0;
    f.top.value = 0;
    f.right.value = info.width - 1;
    f.bottom.value = info.height - 1;
    p.size.elements.width.value = info.width;
    p.size.elements.height.value = info.height;
  }

  // ---- the view: the filter's rows on a canvas

  async view(mode, numbers) {
    // The whole picture and its parts: the viewer (viewer.js), of any size.
    if (mode !== 2 && this.file) {
      const shown = await showInViewer(this, mode, numbers, { submit, cancel: cancelJob });
      if (shown !== null) return shown;
    }
    let canvas = null;
    let context = null;
    let failure = '';
    // A picture no canvas holds stops the import at once.
    const refuse = (text) => {
      failure = text;
      canvas = null;
      cancelJob(this.running.job);
    };
    const begin = (m) => {
      if (m.width * m.height > 268435456) {
        // Only a resampled view comes here: it is drawn whole, on one canvas.
        refuse(`${this.file.name}: ${m.width} x ${m.height} pixels are more than a resampled view holds ` +
          '(268435456 pixels, one canvas); Whole picture and Zoom show any size');
        return;
      }
      canvas = document.createElement('canvas');
      canvas.width = m.width;
      canvas.height = m.height;
      canvas.dataset.aspect = String(this.pixelAspect(mode, m.width, m.height));
      context = canvas.getContext('2d');
      if (context === null) {
        refuse(`${this.file.name}: the browser has no canvas of ${m.width} x ${m.height} pixels`);
        return;
      }
      this.parts.stage.prepend(canvas);
      if (this.canvas) this.canvas.hidden = true;
      this.applyZoom(canvas);
      this.watchFit();
    };
    const band = (m) => {
      if (context === null) return;
      context.putImageData(new ImageData(new Uint8ClampedArray(m.pixels), m.width, m.rows), 0, m.top);
    };
    this.parts.selection.hidden = true;
    const reply = await this.run({ type: 'view', file: this.file, mode, numbers }, 'reading', { begin, band }, true);
    if (failure !== '') Object.assign(reply, { status: 1, message: failure });
    const ok = this.finish(reply, '');
    if (!ok) {
      // No partial picture: the previous view comes back, if there was
      // one; without one the message stands alone. The viewer of the whole
      // picture or a part stays as it was (its own box, not the stage).
      if (canvas) canvas.remove();
      if (this.viewer) this.parts.stage.hidden = true;
      else if (this.canvas) this.canvas.hidden = false;
      else this.parts.body.hidden = true;
      return false;
    }
    if (reply.notes) this.addNotes(reply.notes);
    if (this.canvas) this.canvas.remove();
    if (this.viewer) this.viewer.close();
    this.viewer = null;
    this.parts.stage.hidden = false;
    this.canvas = canvas;
    this.viewed = { mode, numbers };
    this.element.dataset.view = ['whole', 'part', 'resampled'][mode];
    this.parts.caption.textContent = this.describeView(mode, numbers, canvas);
    return true;
  }

  describeView(mode, numbers, canvas) {
    if (canvas === null) return '';
    const size = `${canvas.width} × ${canvas.height} pixels`;
    let text = `Whole picture: ${size}`;
    if (mode === 1) {
      const [l, t] = numbers;
      text = `Part from (${l}, ${t}) to (${l + canvas.width - 1}, ${t + canvas.height - 1}): ${size}`;
    } else if (mode === 2) {
      text = `Resampled to ${size}`;
    }
    if (Number(canvas.dataset.aspect) === 1) return text;
    const [pw, ph] = this.micrometres;
    return this.parts.raw.checked
      ? `${text}, raw pixels (the file's are ${pw} × ${ph} µm)`
      : `${text}, shown at the real proportions of its ${pw} × ${ph} µm pixels`;
  }

  // Width over height of one pixel of a view, from the file's pixel size:
  // the file's own for the whole picture and a part; for a resampled view
  // of W x H, the picture's extent over W and H. 1 where a side of the
  // pixel size is unknown (0).
  pixelAspect(mode, width, height) {
    const [pw, ph] = this.micrometres;
    if (!(pw > 0 && ph > 0)) return 1;
    if (mode === 2) return (pw * this.size.width / width) / (ph * this.size.height / height);
    return pw / ph;
  }

  // Pixels that are not square are shown at their real proportions, as the
  // desktop thumbnails show them: the axis across the longer pixel side
  // stretched (320 x 200 pixels of 169 x 372 µm take the room of 320 x
  // 440), unless Raw pixels is ticked. The canvas keeps the file's pixels;
  // only its size on the screen changes.
  applyZoom(canvas = this.canvas) {
    if (this.viewer && canvas === this.canvas) {
      zoomViewer(this);
      return;
    }
    if (!canvas) return;
    const zoom = this.parts.zoom.value;
    const own = Number(canvas.dataset.aspect) || 1;
    const aspect = this.parts.raw.checked ? 1 : own;
    const [sx, sy] = aspect >= 1 ? [aspect, 1] : [1, 1 / aspect];
    this.parts.view.classList.toggle('fit', zoom === 'fit');
    this.element.dataset.proportions = own === 1 ? 'square' : aspect === 1 ? 'raw' : 'real';
    const width = canvas.width * sx * (zoom === 'fit' ? this.fitScale(canvas.width * sx, canvas.height * sy) : Number(zoom));
    canvas.style.width = `${Math.max(1, Math.floor(width))}px`;
    canvas.style.aspectRatio = aspect === 1 ? '' : `${canvas.width * sx} / ${canvas.height * sy}`;
    // A resampled view (the whole picture and its parts are the viewer's,
    // viewer.js): enlarged, every pixel shows as a square; shown smaller
    // than its pixels, the canvas is smoothed rather than picked.
    const reduced = () => {
      const box = canvas.getBoundingClientRect();
      canvas.classList.toggle('reduced', box.width < canvas.width || box.height < canvas.height);
    };
    reduced();
    if (!canvas.sizeWatch && typeof ResizeObserver === 'function') {
      canvas.sizeWatch = new ResizeObserver(reduced);
      canvas.sizeWatch.observe(canvas);
    }
  }

  // Fit: the picture as large as the view holds it whole, its width in the
  // view's and its height in the view's greatest height (85 % of the
  // window) less the caption's line; small pictures are enlarged to it,
  // their pixels repeated (nearest neighbour: the canvas is drawn
  // pixelated whenever it is not shown smaller than its pixels).
  fitScale(width, height) {
    const view = this.parts.view;
    const style = getComputedStyle(view);
    const most = parseFloat(style.maxHeight) || window.innerHeight;
    const caption = this.parts.caption.getBoundingClientRect().height +
      parseFloat(getComputedStyle(this.parts.caption).marginTop || '0');
    const room = [view.clientWidth, most - caption - 2];
    if (!(room[0] > 0 && room[1] > 0)) return 1;
    return Math.min(room[0] / width, room[1] / height);
  }

  // Fit follows the view's width and the window's height.
  watchFit() {
    if (this.fitWatch) return;
    const refit = () => {
      if (this.parts.zoom.value === 'fit') this.applyZoom();
    };
    this.fitWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(refit) : null;
    if (this.fitWatch) this.fitWatch.observe(this.parts.view);
    this.refit = refit;
    window.addEventListener('resize', refit);
  }

  // ---- drawing a rectangle on the picture

  wireSelection() {
    const p = this.parts;
    let start = null;
    let end = null;
    const at = (event) => {
      const box = this.canvas.getBoundingClientRect();
      const x = Math.floor((event.clientX - box.left) * this.canvas.width / box.width);
      const y = Math.floor((event.clientY - box.top) * this.canvas.height / box.height);
      return [Math.min(Math.max(x, 0), this.canvas.width - 1), Math.min(Math.max(y, 0), this.canvas.height - 1)];
    };
    const show = () => {
      const [l, t, r, b] = [Math.min(start[0], end[0]), Math.min(start[1], end[1]),
        Math.max(start[0], end[0]), Math.max(start[1], end[1])];
      const s = p.selection.style;
      s.left = `${100 * l / this.canvas.width}%`;
      s.top = `${100 * t / this.canvas.height}%`;
      s.width = `${100 * (r - l + 1) / this.canvas.width}%`;
      s.height = `${100 * (b - t + 1) / this.canvas.height}%`;
      p.selection.hidden = false;
      return [l, t, r, b];
    };
    p.stage.addEventListener('pointerdown', (event) => {
      // Rectangles are drawn on the whole picture or on a part; a
      // resampled view has no picture coordinates to give.
      if (!this.canvas || this.element.dataset.state === 'working' || this.viewed.mode === 2 || event.button !== 0) return;
      p.stage.setPointerCapture(event.pointerId);
      start = end = at(event);
      show();
    });
    p.stage.addEventListener('pointermove', (event) => {
      if (start === null) return;
      end = at(event);
      show();
    });
    p.stage.addEventListener('pointerup', (event) => {
      if (start === null) return;
      end = at(event);
      let [l, t, r, b] = show();
      start = null;
      if (this.viewed.mode === 1) {
        l += this.viewed.numbers[0];
        r += this.viewed.numbers[0];
        t += this.viewed.numbers[1];
        b += this.viewed.numbers[1];
      }
      const f = p.part.elements;
      [f.left.value, f.top.value, f.right.value, f.bottom.value] = [l, t, r, b];
      this.view(1, [l, t, r, b]);
    });
    p.stage.addEventListener('lostpointercapture', () => {
      start = null;
    });
    this.element.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && start !== null) {
        start = null;
        p.selection.hidden = true;
      }
    });
  }

  // ---- downloads: the converter's files of what the view shows

  async download(extension) {
    const { mode, numbers } = this.viewed;
    const stem = stemOf(this.file.name);
    let name = `${stem}${extension}`;
    let options = [];
    if (mode === 1) {
      options = ['--rect', numbers.join(',')];
      name = `${stem}-part-${numbers.join('-')}${extension}`;
    } else if (mode === 2) {
      options = ['--size', `${numbers[0]},${numbers[1]}`];
      name = `${stem}-${numbers[0]}x${numbers[1]}${extension}`;
    }
    if (extension === '.img' && mode === 0 && this.madeBytes !== null) {
      this.deliver(this.madeBytes, name);
      return;
    }
    // Streamed: a Blob of the converter's output, however large.
    const reply = await this.run({ type: 'convert', file: this.file, output: name, options, stream: true }, `writing ${name}`);
    const label = this.parts.caption.textContent;
    if (!this.finish(reply, label)) return;
    this.addNotes(reply.message || '');
    this.deliver(reply.blob, name);
  }

  // Saves a file the person asked for, or, when the download it would
  // start is not the first since a press (see saveOnPress), holds it
  // behind a Save button.
  deliver(bytes, name) {
    if (saveOnPress(bytes, name)) {
      this.parts.label.textContent = `saved ${name}`;
      return;
    }
    for (const other of this.parts.held.querySelectorAll('button')) {
      if (other.dataset.name === name) other.remove();
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'save-held';
    button.dataset.name = name;
    button.textContent = `Save ${name}`;
    button.addEventListener('click', () => {
      if (!saveOnPress(bytes, name)) return;
      button.remove();
      this.parts.held.hidden = this.parts.held.childElementCount === 0;
      this.parts.label.textContent = `saved ${name}`;
    });
    this.parts.held.append(button);
    this.parts.held.hidden = false;
    this.parts.label.textContent = `${name} is ready: the browser starts one download per press, so press Save ${name}`;
  }

  close() {
    if (this.refit) window.removeEventListener('resize', this.refit);
    if (this.fitWatch) this.fitWatch.disconnect();
    if (this.running) cancelJob(this.running.job);
    if (this.viewer) this.viewer.close();
    if (this.file) submit({ type: 'forget', file: this.file });
    this.element.remove();
  }
}

// ---------------------------------------------------------------- wiring

startWorker();

document.getElementById('open').addEventListener('click', () => picker.click());
document.getElementById('sample').addEventListener('click', () => openSample());
making.elements.depth.addEventListener('change', pairDither);
making.addEventListener('submit', (event) => event.preventDefault());
pairDither();
picker.addEventListener('change', () => {
  openFiles([...picker.files]);
  picker.value = '';
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) dropZone.classList.remove('over');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('over');
  if (event.dataTransfer && event.dataTransfer.files.length > 0) openFiles([...event.dataTransfer.files]);
});
