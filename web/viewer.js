// The viewer of one picture (or one rectangle of it) on a card: a canvas the
// size of the box it is shown in, never one the size of the picture, so that
// a page of 65535 x 65535 pixels opens as fast as one screenful.
//
// Fit shows an overview: the whole picture averaged to the box's size in
// device pixels (the library's area reduction, as quarl convert --size makes
// it), imported once. Zoomed in or out, the visible part comes from the
// worker in tiles of TileSize x TileSize pixels at one of the levels 1, 1/2,
// 1/4, ... of the picture's size (the finest whose pixels are no smaller
// than the screen's), each tile the rectangle it covers imported through the
// filter's clipping path and, below level 1, averaged over the square of
// pixels each of its pixels covers. Tiles are kept, least recently drawn
// dropped first, within a memory budget; what is not in yet shows through
// from the overview.
//
// Drag moves the picture, Shift-drag marks a part; the wheel moves it
// (Ctrl + wheel, or a pinch, zooms at the pointer); keys: arrows move, + and
// - zoom, 0 fits, 1 is 100 %.

export const TileSize = 512;
const DefaultBudget = 256 << 20; // bytes of RGBA tiles
const MaxZoom = 32;

// The tile budget of every viewer, in bytes; tests make it smaller.
let budget = DefaultBudget;
export function setTileBudget(bytes) {
  budget = bytes > 0 ? bytes : DefaultBudget;
}
export function tileBudget() {
  return budget;
}
// For the tests: the budget, read and set from the page.
globalThis.quarlTiles = { setBudget: setTileBudget, budget: tileBudget };

// `options`:
//   file            the {id, name, blob} the worker knows
//   width, height   the picture's size
//   region          [left, top, right, bottom] of the picture to show, or null for all of it
//   aspect          () => [sx, sy]: how much wider and taller a pixel shows than it is
//   run(message, label, handlers)  a job with the card's progress bar and Cancel
//   submit(message, handlers)      a job in the background: {job, done}
//   cancel(job)
//   onSelect([l, t, r, b])   a part marked with Shift-drag, in the picture's pixels
//   onZoom(zoom)             the zoom changed: 'fit' or a number
//   onProblem(text)          a tile import failed (the view stays)
export class Viewer {
  constructor(options) {
    this.options = options;
    const region = options.region || [0, 0, options.width - 1, options.height - 1];
    this.origin = [region[0], region[1]];
    this.width = region[2] - region[0] + 1;
    this.height = region[3] - region[1] + 1;
    this.element = document.createElement('div');
    this.element.className = 'viewer';
    this.element.viewer = this;
    this.canvas = document.createElement('canvas');
    this.canvas.tabIndex = 0;
    this.canvas.setAttribute('aria-label', 'The picture: drag or arrow keys to move, + and - to zoom, 0 to fit');
    this.canvas.dataset.picture = JSON.stringify([this.width, this.height]);
    this.context = this.canvas.getContext('2d');
    this.hint = document.createElement('p');
    this.hint.className = 'viewer-hint';
    this.hint.textContent = 'Drag or the arrow keys move the picture; Ctrl + wheel, + and − zoom, 0 fits; Shift-drag marks a part.';
    this.element.append(this.canvas, this.hint);
    this.tiles = new Map();   // "factor:column:row" -> {bitmap, bytes}; oldest drawn first
    this.bytes = 0;
    this.evicted = 0;
    this.overview = null;     // {bitmap, width, height}
    this.zoom = 'fit';
    this.left = 0;            // the picture pixel at the box's top-left corner
    this.top = 0;
    this.loading = null;      // the tile job under way: {job, factor, columns, rows, cancelled}
    this.selection = null;    // [l, t, r, b] being marked, region coordinates
    this.closed = false;
    this.frame = 0;
    this.wire();
    if (typeof ResizeObserver === 'function') {
      this.sizeWatch = new ResizeObserver(() => this.layout());
      this.sizeWatch.observe(this.element);
    }
    // The room's height is the window's share: a lower or higher window
    // is another Fit, though the box's width stays.
    this.onResize = () => this.layout();
    window.addEventListener('resize', this.onResize);
  }

  // ---- opening

  // Shows the picture at Fit: the overview, or for a picture that fits at
  // 100 % or more, its tiles. Resolves to the job's reply ({status, message}).
  async open() {
    this.opening = true;
    try {
      return await this.openView();
    } finally {
      this.opening = false;
    }
  }

  async openView() {
    this.layout();
    const fit = this.fitZoom();
    const [sx, sy] = this.stretch();
    const dpr = window.devicePixelRatio || 1;
    const ow = Math.max(1, Math.round(this.width * sx * fit * dpr));
    const oh = Math.max(1, Math.round(this.height * sy * fit * dpr));
    if (ow >= this.width && oh >= this.height) {
      // Shown at its own size or larger: the pixels themselves.
      const reply = await this.loadTiles(1, true);
      this.draw();
      return reply;
    }
    let reply;
    if (this.options.region === null || this.options.region === undefined) {
      reply = await this.loadOverview(ow, oh);
      if (reply.status === 1) reply = await this.wholeImportWords(reply);
    } else {
      // A part: the clipping path, averaged here by a whole factor.
      const factor = Math.max(Math.ceil(this.width / ow), Math.ceil(this.height / oh));
      reply = await this.loadPartOverview(factor);
    }
    this.layout();
    return reply;
  }

  // The library's averaged reduction of the whole picture to ow x oh.
  async loadOverview(ow, oh, box = [this.canvas.width, this.canvas.height]) {
    let pixels = null;
    let size = [0, 0];
    const begin = (m) => {
      size = [m.width, m.height];
      pixels = new Uint8ClampedArray(m.width * m.height * 4);
    };
    const band = (m) => {
      if (pixels !== null) pixels.set(new Uint8ClampedArray(m.pixels), m.top * m.width * 4);
    };
    const reply = await this.options.run({ type: 'view', file: this.options.file, mode: 2, numbers: [ow, oh, 0, 0] },
      'reading', { begin, band });
    if (reply.status !== 0 || pixels === null || this.closed) return reply;
    const bitmap = await createImageBitmap(new ImageData(pixels, size[0], size[1]));
    // `box`: the canvas it was made for (its size may be a pixel off the
    // canvas's where the device's pixel ratio rounds).
    this.overview = { bitmap, width: size[0], height: size[1], averaged: 'area', box };
    return reply;
  }

  // The overview's import is a resampled one, whose failure on a file cut
  // short does not say how far the rows got; the whole picture's import
  // does, in the words quarl convert uses for the file. So a failed
  // overview asks the whole import once more (reduced by a power of two to
  // a few tiles, which are dropped) and gives its message when it fails
  // too; otherwise the overview's reply stands. Only a failure costs the
  // second pass over the file.
  async wholeImportWords(failed) {
    const factor = 2 ** Math.ceil(Math.log2(Math.max(1, this.width / 1024, this.height / 1024)));
    const tile = (m) => m.bitmap.close();
    const reply = await this.options.run({ type: 'tiles', file: this.options.file, factor, rect: [-1, -1, -1, -1],
      tile: 65536, first: [0, 0] }, 'reading', { tile });
    return reply.status === 1 ? { ...failed, message: reply.message } : failed;
  }

  // A new overview for a box of w x h device pixels, in the background,
  // once the box stopped changing for a moment.
  refreshOverview(w, h) {
    if (this.options.region || this.opening) return;
    clearTimeout(this.refreshTimer);
    this.refreshTimer = setTimeout(async () => {
      if (this.closed || this.zoom !== 'fit' || (this.canvas.width !== w || this.canvas.height !== h)) return;
      const run = this.options.run;
      this.options.run = (message, label, handlers) => this.options.submit(message, handlers).done;
      this.refreshing = true;
      try {
        const old = this.overview;
        const reply = await this.loadOverview(w, h, [w, h]);
        if (reply.status === 0 && this.overview !== old && old) old.bitmap.close();
      } finally {
        this.options.run = run;
        this.refreshing = false;
      }
      this.draw();
    }, 250);
  }

  // A part's overview: one tile of the whole part, reduced by `factor`.
  async loadPartOverview(factor) {
    let overview = null;
    const tile = (m) => {
      overview = { bitmap: m.bitmap, width: m.bitmap.width, height: m.bitmap.height, averaged: 'box' };
    };
    const rect = [this.origin[0], this.origin[1], this.origin[0] + this.width - 1, this.origin[1] + this.height - 1];
    const reply = await this.options.run({ type: 'tiles', file: this.options.file, factor, rect, tile: 65536, first: [0, 0] },
      'reading', { tile });
    if (reply.status === 0 && overview !== null && !this.closed) this.overview = overview;
    else if (overview !== null) overview.bitmap.close();
    return reply;
  }

  close() {
    this.closed = true;
    if (this.loading) this.options.cancel(this.loading.job);
    if (this.sizeWatch) this.sizeWatch.disconnect();
    window.removeEventListener('resize', this.onResize);
    clearTimeout(this.refreshTimer);
    for (const t of this.tiles.values()) t.bitmap.close();
    this.tiles.clear();
    this.bytes = 0;
    if (this.overview) this.overview.bitmap.close();
    this.overview = null;
    this.element.remove();
  }

  // ---- geometry

  stretch() {
    return this.options.aspect ? this.options.aspect() : [1, 1];
  }

  // The largest size the box may take, in CSS pixels.
  room() {
    const parent = this.element.parentElement;
    const width = Math.max(64, (parent ? parent.clientWidth : 0) || this.element.clientWidth || 640);
    // Most of the window's height; on a narrow one (a phone upright) a
    // little more than the width, so that a finger beside the box still
    // reaches the rest of the page.
    const height = Math.max(64, Math.round(Math.min((window.innerHeight || 800) * 0.8, Math.max(320, width * 1.25))));
    return [width, height];
  }

  // The zoom at which the whole picture (or part) fits the room: never
  // smaller pictures enlarged past a whole number of screen pixels a pixel,
  // so that they stay crisp.
  fitZoom() {
    const [rw, rh] = this.room();
    const [sx, sy] = this.stretch();
    const o = this.overview;
    if (o && o.averaged === 'box') {
      // A part's overview, reduced by a whole factor: Fit is its size.
      const dpr = window.devicePixelRatio || 1;
      return Math.min(o.width / (this.width * sx), o.height / (this.height * sy)) / dpr;
    }
    const z = Math.min(rw / (this.width * sx), rh / (this.height * sy));
    return z >= 1 ? Math.min(Math.floor(z), 8) : z;
  }

  scale() {
    return this.zoom === 'fit' ? this.fitZoom() : this.zoom;
  }

  // Sizes the box to the picture at the zoom, within the room.
  layout() {
    if (this.closed) return;
    const [rw, rh] = this.room();
    const z = this.scale();
    const [sx, sy] = this.stretch();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.min(rw, Math.round(this.width * sx * z)));
    const h = Math.max(1, Math.min(rh, Math.round(this.height * sy * z)));
    this.canvas.style.width = `${w}px`;
    this.canvas.style.height = `${h}px`;
    const dw = Math.round(w * dpr);
    const dh = Math.round(h * dpr);
    if (this.canvas.width !== dw) this.canvas.width = dw;
    if (this.canvas.height !== dh) this.canvas.height = dh;
    this.box = [w, h];
    // A finger on a picture that fits its box scrolls the page; on one
    // larger than its box it moves the picture.
    const fits = Math.round(this.width * sx * z) <= w && Math.round(this.height * sy * z) <= h;
    this.canvas.style.touchAction = fits ? 'pan-x pan-y' : 'none';
    this.clamp();
    this.draw();
    // At Fit a box of another size is another zoom.
    if (this.zoom === 'fit' && this.shownScale !== undefined && this.shownScale !== z && this.options.onZoom)
      this.options.onZoom('fit');
    this.shownScale = z;
  }

  // Keeps the picture inside the box: no blank beyond its edges.
  clamp() {
    const z = this.scale();
    const [sx, sy] = this.stretch();
    const spanX = this.box[0] / (z * sx);
    const spanY = this.box[1] / (z * sy);
    this.left = Math.min(Math.max(this.left, 0), Math.max(0, this.width - spanX));
    this.top = Math.min(Math.max(this.top, 0), Math.max(0, this.height - spanY));
    if (z >= 1) {
      // Whole picture pixels at the corner: pixels land on device pixels.
      this.left = Math.round(this.left * z * sx) / (z * sx);
      this.top = Math.round(this.top * z * sy) / (z * sy);
    } else {
      // A zoom of 1/2, 1/4 ... of the device: the corner on the level's
      // grid, so that each tile pixel is one device pixel (at the right
      // and bottom edges the view may pass them by less than a pixel).
      const f = this.level();
      const dpr = window.devicePixelRatio || 1;
      if (f * z * sx * dpr === 1) this.left = Math.round(this.left / f) * f;
      if (f * z * sy * dpr === 1) this.top = Math.round(this.top / f) * f;
    }
  }

  // The picture pixel under a point of the window, in the picture's
  // coordinates (the part's origin added), clamped to the part.
  toPicture(clientX, clientY) {
    const [x, y] = this.toRegion(clientX, clientY);
    return [Math.floor(x) + this.origin[0], Math.floor(y) + this.origin[1]];
  }

  toRegion(clientX, clientY) {
    const box = this.canvas.getBoundingClientRect();
    const z = this.scale();
    const [sx, sy] = this.stretch();
    const x = this.left + (clientX - box.left) / (z * sx);
    const y = this.top + (clientY - box.top) / (z * sy);
    return [Math.min(Math.max(x, 0), this.width - 1e-6), Math.min(Math.max(y, 0), this.height - 1e-6)];
  }

  // ---- moving and zooming

  setZoom(zoom, anchor = null) {
    const before = this.scale();
    const [sx, sy] = this.stretch();
    // The point that stays put: the anchor (CSS pixels in the box), else the box's centre.
    const [ax, ay] = anchor || [this.box[0] / 2, this.box[1] / 2];
    const px = this.left + ax / (before * sx);
    const py = this.top + ay / (before * sy);
    if (zoom !== 'fit') zoom = Math.min(Math.max(zoom, this.minZoom()), MaxZoom);
    this.zoom = zoom;
    const z = this.scale();
    this.layout();
    // The box may have changed size: keep the anchor's share of it.
    const bx = anchor ? Math.min(ax, this.box[0]) : this.box[0] / 2;
    const by = anchor ? Math.min(ay, this.box[1]) : this.box[1] / 2;
    this.left = px - bx / (z * sx);
    this.top = py - by / (z * sy);
    this.clamp();
    this.draw();
    if (this.options.onZoom) this.options.onZoom(this.zoom);
  }

  minZoom() {
    return Math.min(this.fitZoom(), 1) / 4;
  }

  zoomBy(factor, anchor = null) {
    this.setZoom(this.scale() * factor, anchor);
  }

  // Moves the view by CSS pixels of the screen.
  panBy(dx, dy) {
    const z = this.scale();
    const [sx, sy] = this.stretch();
    const before = [this.left, this.top];
    this.left += dx / (z * sx);
    this.top += dy / (z * sy);
    this.clamp();
    this.draw();
    return this.left !== before[0] || this.top !== before[1];
  }

  // Puts the picture pixel (x, y) (picture coordinates) at the box's
  // top-left corner, at `zoom`.
  showAt(x, y, zoom) {
    if (zoom !== undefined) {
      this.zoom = zoom === 'fit' ? 'fit' : Math.min(Math.max(zoom, this.minZoom()), MaxZoom);
      this.layout();
    }
    this.left = x - this.origin[0];
    this.top = y - this.origin[1];
    this.clamp();
    this.draw();
    if (zoom !== undefined && this.options.onZoom) this.options.onZoom(this.zoom);
  }

  wire() {
    const c = this.canvas;
    let drag = null;
    c.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      c.focus({ preventScroll: true });
      c.setPointerCapture(event.pointerId);
      if (event.shiftKey && this.options.onSelect) {
        const at = this.toRegion(event.clientX, event.clientY).map(Math.floor);
        drag = { select: true, start: at };
        this.selection = [...at, ...at];
      } else {
        drag = { select: false, x: event.clientX, y: event.clientY };
        c.classList.add('moving');
      }
      this.draw();
    });
    c.addEventListener('pointermove', (event) => {
      if (drag === null) return;
      if (drag.select) {
        const at = this.toRegion(event.clientX, event.clientY).map(Math.floor);
        this.selection = [Math.min(drag.start[0], at[0]), Math.min(drag.start[1], at[1]),
          Math.max(drag.start[0], at[0]), Math.max(drag.start[1], at[1])];
        this.draw();
      } else {
        this.panBy(drag.x - event.clientX, drag.y - event.clientY);
        drag.x = event.clientX;
        drag.y = event.clientY;
      }
    });
    const end = (event, done) => {
      if (drag === null) return;
      const was = drag;
      drag = null;
      c.classList.remove('moving');
      if (!was.select) return;
      const s = this.selection;
      this.selection = null;
      this.draw();
      if (done && s) {
        const [ox, oy] = this.origin;
        this.options.onSelect([s[0] + ox, s[1] + oy, s[2] + ox, s[3] + oy]);
      }
    };
    c.addEventListener('pointerup', (event) => {
      if (drag && drag.select) {
        const at = this.toRegion(event.clientX, event.clientY).map(Math.floor);
        this.selection = [Math.min(drag.start[0], at[0]), Math.min(drag.start[1], at[1]),
          Math.max(drag.start[0], at[0]), Math.max(drag.start[1], at[1])];
      }
      end(event, true);
    });
    c.addEventListener('lostpointercapture', (event) => end(event, false));
    c.addEventListener('pointercancel', (event) => end(event, false));
    c.addEventListener('wheel', (event) => {
      const box = c.getBoundingClientRect();
      const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? box.height : 1;
      if (event.ctrlKey) {
        event.preventDefault();
        this.zoomBy(Math.exp(-event.deltaY * unit * 0.002), [event.clientX - box.left, event.clientY - box.top]);
        return;
      }
      // A picture larger than its box moves; at its edge the page scrolls.
      if (this.panBy(event.deltaX * unit, event.deltaY * unit)) event.preventDefault();
    }, { passive: false });
    c.addEventListener('keydown', (event) => {
      const step = event.shiftKey ? 0.9 : 0.2;
      const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
      if (moves[event.key]) {
        const [mx, my] = moves[event.key];
        this.panBy(mx * step * this.box[0], my * step * this.box[1]);
      } else if (event.key === '+' || event.key === '=') {
        this.zoomBy(2);
      } else if (event.key === '-' || event.key === '_') {
        this.zoomBy(0.5);
      } else if (event.key === '0') {
        this.setZoom('fit');
      } else if (event.key === '1') {
        this.setZoom(1);
      } else if (event.key === 'Escape' && drag && drag.select) {
        drag = null;
        this.selection = null;
        this.draw();
      } else {
        return;
      }
      event.preventDefault();
    });
  }

  // ---- tiles

  // The level for the zoom: the factor by which tiles are reduced, a power
  // of two, 1 when the picture is shown at 100 % or larger.
  level() {
    const [sx, sy] = this.stretch();
    const device = this.scale() * Math.max(sx, sy) * (window.devicePixelRatio || 1);
    if (device >= 1) return 1;
    return 2 ** Math.floor(Math.log2(1 / device) + 1e-9);
  }

  // The tile columns and rows at `factor` the box shows: [c0, c1, r0, r1].
  visibleTiles(factor) {
    const z = this.scale();
    const [sx, sy] = this.stretch();
    const span = TileSize * factor;
    const right = Math.min(this.width, this.left + this.box[0] / (z * sx));
    const bottom = Math.min(this.height, this.top + this.box[1] / (z * sy));
    return [Math.floor(this.left / span), Math.ceil(right / span) - 1,
      Math.floor(this.top / span), Math.ceil(bottom / span) - 1];
  }

  // Whether the overview alone is the view: at Fit, where it was made for.
  overviewOnly() {
    return this.zoom === 'fit' && this.overview !== null;
  }

  // Imports the missing tiles the box shows at `factor`, one rectangle for
  // them all (the filter decodes the rows above it once). `opening`: through
  // the card's progress bar. Resolves to the job's reply.
  async loadTiles(factor, opening = false) {
    const [c0, c1, r0, r1] = this.visibleTiles(factor);
    let mc0 = Infinity, mc1 = -1, mr0 = Infinity, mr1 = -1;
    for (let r = r0; r <= r1; ++r) {
      for (let c = c0; c <= c1; ++c) {
        if (this.tiles.has(`${factor}:${c}:${r}`)) continue;
        mc0 = Math.min(mc0, c);
        mc1 = Math.max(mc1, c);
        mr0 = Math.min(mr0, r);
        mr1 = Math.max(mr1, r);
      }
    }
    if (mc1 < 0) return { status: 0, idle: true };
    const span = TileSize * factor;
    const [ox, oy] = this.origin;
    let rect = [ox + mc0 * span, oy + mr0 * span,
      ox + Math.min(this.width, (mc1 + 1) * span) - 1, oy + Math.min(this.height, (mr1 + 1) * span) - 1];
    // The whole picture: imported whole (a file cut short is then said
    // with how far it got, as the converter says it).
    const all = [0, 0, this.options.width - 1, this.options.height - 1];
    if (rect.every((v, i) => v === all[i])) rect = [-1, -1, -1, -1];
    const message = { type: 'tiles', file: this.options.file, factor, rect, tile: TileSize, first: [mc0, mr0] };
    const tile = (m) => this.addTile(m);
    if (opening) return this.options.run(message, 'reading', { tile });
    const { job, done } = this.options.submit(message, { tile });
    this.loading = { job, factor, columns: [mc0, mc1], rows: [mr0, mr1] };
    this.element.dataset.loading = 'true';
    const reply = await done;
    this.loading = null;
    delete this.element.dataset.loading;
    return reply;
  }

  addTile(m) {
    if (this.closed) {
      m.bitmap.close();
      return;
    }
    const key = `${m.factor}:${m.column}:${m.row}`;
    const old = this.tiles.get(key);
    if (old) {
      this.bytes -= old.bytes;
      old.bitmap.close();
      this.tiles.delete(key);
    }
    const bytes = m.bitmap.width * m.bitmap.height * 4;
    this.tiles.set(key, { bitmap: m.bitmap, bytes });
    this.bytes += bytes;
    this.evict(new Set());
    this.draw();
  }

  // Drops the tiles drawn longest ago until they fit the budget; those the
  // box shows now stay (a budget smaller than one screenful holds that
  // screenful).
  evict(keep) {
    for (const [key, t] of this.tiles) {
      if (this.bytes <= budget) break;
      if (keep.has(key)) continue;
      t.bitmap.close();
      this.tiles.delete(key);
      this.bytes -= t.bytes;
      ++this.evicted;
    }
  }

  // After a change: fetch what the box lacks, one job at a time; a job whose
  // tiles went out of the view is cancelled.
  async fetch() {
    if (this.closed || this.opening || this.overviewOnly() || this.failed) return;
    const factor = this.level();
    if (this.loading) {
      const [c0, c1, r0, r1] = this.visibleTiles(factor);
      const l = this.loading;
      const overlaps = l.factor === factor && l.columns[0] <= c1 && l.columns[1] >= c0 && l.rows[0] <= r1 && l.rows[1] >= r0;
      if (!overlaps && !l.cancelled) {
        l.cancelled = true;
        this.options.cancel(l.job);
      }
      return;
    }
    const reply = await this.loadTiles(factor);
    if (this.closed || reply.idle) return;
    if (reply.status === 1) {
      // Shown once; the view keeps what it has.
      this.failed = true;
      if (this.options.onProblem) this.options.onProblem(reply.message);
      return;
    }
    this.draw();
  }

  // ---- drawing

  draw() {
    if (this.closed) return;
    this.publish();
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
      this.fetch();
    });
  }

  paint() {
    const ctx = this.context;
    const w = this.canvas.width;
    const h = this.canvas.height;
    const z = this.scale();
    const [sx, sy] = this.stretch();
    const dpr = w / this.box[0];
    const zx = z * sx * dpr;
    const zy = z * sy * dpr;
    ctx.clearRect(0, 0, w, h);
    const o = this.overview;
    if (this.overviewOnly()) {
      // Made for this box: its pixels as they are. A box that changed
      // size (the window did) shows it scaled until its new one is in,
      // even by one pixel (a size the window took on its way).
      if (this.madeFor(o)) {
        ctx.imageSmoothingEnabled = false;
        ctx.drawImage(o.bitmap, 0, 0);
      } else {
        ctx.imageSmoothingEnabled = true;
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(o.bitmap, 0, 0, w, h);
        this.refreshOverview(w, h);
      }
    } else {
      if (o) {
        ctx.imageSmoothingEnabled = true;
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(o.bitmap, Math.round(-this.left * zx), Math.round(-this.top * zy),
          Math.round(this.width * zx), Math.round(this.height * zy));
      }
      const factor = this.level();
      const [c0, c1, r0, r1] = this.visibleTiles(factor);
      const span = TileSize * factor;
      const keep = new Set();
      let missing = 0;
      ctx.imageSmoothingEnabled = factor * zx < 1;
      ctx.imageSmoothingQuality = 'high';
      for (let r = r0; r <= r1; ++r) {
        for (let c = c0; c <= c1; ++c) {
          const key = `${factor}:${c}:${r}`;
          const t = this.tiles.get(key);
          if (!t) {
            ++missing;
            continue;
          }
          // Drawn now: the newest.
          this.tiles.delete(key);
          this.tiles.set(key, t);
          keep.add(key);
          const x0 = Math.round((c * span - this.left) * zx);
          const y0 = Math.round((r * span - this.top) * zy);
          const x1 = Math.round((c * span + t.bitmap.width * factor - this.left) * zx);
          const y1 = Math.round((r * span + t.bitmap.height * factor - this.top) * zy);
          ctx.drawImage(t.bitmap, x0, y0, x1 - x0, y1 - y0);
        }
      }
      this.evict(keep);
      this.element.dataset.missing = String(missing);
    }
    if (this.selection) {
      const s = this.selection;
      const x0 = (s[0] - this.left) * zx;
      const y0 = (s[1] - this.top) * zy;
      const x1 = (s[2] + 1 - this.left) * zx;
      const y1 = (s[3] + 1 - this.top) * zy;
      const accent = getComputedStyle(this.element).getPropertyValue('--accent').trim() || '#1d5fbf';
      ctx.save();
      ctx.fillStyle = accent;
      ctx.globalAlpha = 0.18;
      ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
      ctx.globalAlpha = 1;
      ctx.strokeStyle = accent;
      ctx.setLineDash([4 * dpr, 3 * dpr]);
      ctx.lineWidth = dpr;
      ctx.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
      ctx.restore();
    }
    this.publish();
  }

  // What the tests (and curious people) can read off the element.
  publish() {
    const d = this.element.dataset;
    d.zoom = String(this.zoom === 'fit' ? 'fit' : this.zoom);
    d.scale = String(this.scale());
    d.level = this.overviewOnly() ? 'overview' : String(this.level());
    d.left = String(this.left + this.origin[0]);
    d.top = String(this.top + this.origin[1]);
    d.tileBytes = String(this.bytes);
    d.tiles = String(this.tiles.size);
    d.evicted = String(this.evicted);
    d.budget = String(budget);
    // The picture's size on the screen, whether or not the box holds it all.
    const [sx, sy] = this.stretch();
    d.shownWidth = String(Math.round(this.width * sx * this.scale()));
    d.shownHeight = String(Math.round(this.height * sy * this.scale()));
  }

  // Resolves once everything the box shows is drawn (complete()).
  async settle() {
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (this.closed || (this.complete() && this.frame === 0)) return;
    }
  }

  // The picture's own pixels in the w x h rectangle from (x, y) (picture
  // coordinates), as the viewer draws them at 100 % with one square a
  // pixel: RGBA bytes, read back from the canvas; the view then goes back
  // to what it was. For the tests, which compare them with the
  // converter's files.
  async readPixels(x, y, w, h) {
    const saved = { zoom: this.zoom, left: this.left, top: this.top, aspect: this.options.aspect };
    this.options.aspect = () => [1, 1];
    this.zoom = 1;
    this.layout();
    // A rectangle larger than the box (a card narrower than the picture)
    // is read a boxful at a time.
    const pixels = new Uint8ClampedArray(w * h * 4);
    const [stepX, stepY] = [Math.max(1, this.canvas.width), Math.max(1, this.canvas.height)];
    for (let py = 0; py < h; py += stepY) {
      for (let px = 0; px < w; px += stepX) {
        this.left = x + px - this.origin[0];
        this.top = y + py - this.origin[1];
        this.clamp();
        this.draw();
        await this.settle();
        const dx = Math.round(x + px - this.origin[0] - this.left);
        const dy = Math.round(y + py - this.origin[1] - this.top);
        const [pw, ph] = [Math.min(stepX, w - px), Math.min(stepY, h - py)];
        const piece = this.context.getImageData(dx, dy, pw, ph).data;
        for (let r = 0; r < ph; ++r) pixels.set(piece.subarray(r * pw * 4, (r + 1) * pw * 4), ((py + r) * w + px) * 4);
      }
    }
    Object.assign(this, { zoom: saved.zoom, left: saved.left, top: saved.top });
    this.options.aspect = saved.aspect;
    this.layout();
    return pixels;
  }

  // Whether everything the box shows is drawn from what it is to be drawn
  // from (the overview at Fit, else the tiles of the level).
  complete() {
    if (this.frame !== 0 || this.loading || this.refreshing) return false;
    if (this.overviewOnly()) return this.madeFor(this.overview);
    return this.element.dataset.missing === '0';
  }

  // Whether the overview `o` was made for the canvas as it is now.
  madeFor(o) {
    const c = this.canvas;
    if (o.box) return o.box[0] === c.width && o.box[1] === c.height;
    return Math.abs(o.width - c.width) <= 1 && Math.abs(o.height - c.height) <= 1;
  }

  // What the view shows, for the caption.
  describe() {
    const z = this.scale();
    const percent = z >= 0.1 ? Math.round(z * 100) : Math.round(z * 1000) / 10;
    const what = this.overviewOnly() ? ', averaged to the window' : '';
    return `${this.zoom === 'fit' ? 'Fit' : 'Zoom'} ${percent} %${what}`;
  }
}

// ---------------------------------------------------------------- on a card

// Shows the whole picture (mode 0) or the part `numbers` (mode 1: left,
// top, right, bottom) of the card's IMG file in a viewer, in place of the
// one it had, once the new one shows; null when the part lies outside the
// picture (the card's own view then reports it in the converter's words).
// Returns whether it shows.
export async function showInViewer(card, mode, numbers, { submit, cancel }) {
  const { width, height } = card.size;
  let region = null;
  if (mode === 1) {
    const [l, t, r, b] = numbers;
    region = [Math.max(l, 0), Math.max(t, 0), Math.min(r, width - 1), Math.min(b, height - 1)];
    if (!(l <= r && t <= b) || region[0] > region[2] || region[1] > region[3]) return null;
  }
  const p = card.parts;
  const shownWidth = region ? region[2] - region[0] + 1 : width;
  const shownHeight = region ? region[3] - region[1] + 1 : height;
  let viewer = null;
  viewer = new Viewer({
    file: card.file, width, height, region,
    aspect: () => stretchOf(card, mode, shownWidth, shownHeight),
    run: (message, label, handlers) => card.run(message, label, handlers, true),
    submit, cancel,
    onSelect: (rect) => {
      const f = p.part.elements;
      [f.left.value, f.top.value, f.right.value, f.bottom.value] = rect;
      card.view(1, rect);
    },
    onZoom: (zoom) => {
      showZoom(p.zoom, zoom);
      caption(card, viewer);
    },
    onProblem: (text) => card.showError(text),
  });
  const previous = card.viewer || null;
  if (previous) previous.element.hidden = true;
  if (card.canvas) card.canvas.hidden = true;
  p.stage.hidden = true;
  p.view.insertBefore(viewer.element, p.caption);
  viewer.zoom = 'fit';
  const reply = await viewer.open();
  const ok = card.finish(reply, '');
  if (!ok) {
    // No partial picture: the previous view comes back, if there was one.
    viewer.close();
    if (previous) previous.element.hidden = false;
    else if (card.canvas) {
      card.canvas.hidden = false;
      p.stage.hidden = false;
    } else p.body.hidden = true;
    return false;
  }
  // What the import said on the way (XIMG palette values clamped), as the
  // converter prints it.
  if (reply.notes) card.addNotes(reply.notes);
  if (previous) previous.close();
  if (card.canvas) card.canvas.remove();
  card.canvas = null;
  card.viewer = viewer;
  card.viewed = { mode, numbers };
  card.element.dataset.view = ['whole', 'part'][mode];
  showZoom(p.zoom, viewer.zoom);
  proportions(card, mode, shownWidth, shownHeight);
  caption(card, viewer);
  return true;
}

// The zoom list's choice for the viewer's zoom; a zoom the list lacks (the
// wheel's, say) gets an entry of its own.
function showZoom(select, zoom) {
  const value = zoom === 'fit' ? 'fit' : String(zoom);
  let custom = select.querySelector('option[data-custom]');
  if ([...select.options].some((o) => o.value === value && !o.dataset.custom)) {
    if (custom) custom.remove();
    select.value = value;
    return;
  }
  if (!custom) {
    custom = document.createElement('option');
    custom.dataset.custom = 'true';
    select.append(custom);
  }
  custom.value = value;
  const percent = zoom * 100;
  custom.textContent = `${percent >= 10 ? Math.round(percent) : percent.toFixed(1)} %`;
  select.value = value;
}

// The card's zoom list or Raw pixels changed.
export function zoomViewer(card) {
  const viewer = card.viewer;
  const value = card.parts.zoom.value;
  viewer.setZoom(value === 'fit' ? 'fit' : Number(value));
  proportions(card, card.viewed.mode, viewer.width, viewer.height);
  caption(card, viewer);
}

function stretchOf(card, mode, width, height) {
  const own = card.pixelAspect(mode, width, height);
  const aspect = card.parts.raw.checked ? 1 : own;
  return aspect >= 1 ? [aspect, 1] : [1, 1 / aspect];
}

function proportions(card, mode, width, height) {
  const own = card.pixelAspect(mode, width, height);
  card.element.dataset.proportions = own === 1 ? 'square' : card.parts.raw.checked ? 'raw' : 'real';
}

function caption(card, viewer) {
  const { mode, numbers } = card.viewed;
  const shown = { width: viewer.width, height: viewer.height,
    dataset: { aspect: String(card.pixelAspect(mode, viewer.width, viewer.height)) } };
  card.parts.caption.textContent = `${card.describeView(mode, numbers, shown)}. ${viewer.describe()}`;
}
