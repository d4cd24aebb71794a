// The page's Web Worker: it holds the WebAssembly module (the filter, the
// reference host and the converter, web/wasm/page_host.cpp) and runs the
// page's jobs one at a time, so that the page stays responsive.
//
// Jobs (messages from the page), each answered by one 'done' message:
//   {type: 'info', job, file}            quarl info --json FILE
//   {type: 'view', job, file, mode, numbers}
//                                        the picture's rows, whole (mode 0),
//                                        a rectangle (1: left, top, right,
//                                        bottom) or resampled (2: width,
//                                        height), as 'begin', 'band' and
//                                        'progress' messages; the import's
//                                        notes in 'done'
//   {type: 'convert', job, file, output, options}
//                                        quarl convert FILE out/OUTPUT OPTIONS,
//                                        the output's bytes in 'done'
//   {type: 'forget', job, file}          removes the file's folder
//   {type: 'tiles', job, file, factor, rect, tile, first}
//                                        the viewer's tiles (web/viewer.js):
//                                        the rectangle rect (left, top,
//                                        right, bottom) through the filter's
//                                        clipping path (all -1: the whole
//                                        picture), reduced by factor,
//                                        cut into tiles of tile x tile
//                                        pixels, the first numbered first
//                                        ([column, row]); each as a 'tile'
//                                        message with an ImageBitmap
// A 'convert' job with `stream: true` writes the converter's output into a
// character device whose writes go to Blob parts, never into one buffer of
// the whole file: 'done' then carries a Blob rather than bytes.
// and, at any time:
//   {type: 'cancel', job}                stops a view at its next row
//                                        (the filter's ErrAborted), or
//                                        drops a job still waiting
// The benchmark (bench/web-compare.mjs) calls self.quarlImportTime through
// the DevTools protocol.
// `file` is {id, name, blob}; each file lives in its own folder /files/ID/,
// under its own name, so that the converter's messages name it as the page
// does.
import createQuarlModule from './quarl.js';

const output = { out: [], err: [] };
let bandHandler = null; // a tiles job's: bands go into its tiles
let beginHandler = null;
let cancelled = null; // the job whose cancel arrived while it ran
let running = null;
const waiting = [];

const modulePromise = createQuarlModule({
  print: (line) => output.out.push(line),
  printErr: (line) => output.err.push(line),
  pageYield,
  pageBegin: (width, height) => {
    if (beginHandler !== null) beginHandler(width, height);
    else post({ type: 'begin', job: running.job, width, height });
  },
  pageBand: (rgba, top, rows, width) => {
    if (bandHandler !== null) {
      bandHandler(rgba, top, rows, width);
      return;
    }
    const pixels = rgba.slice();
    post({ type: 'band', job: running.job, top, rows, width, pixels: pixels.buffer }, [pixels.buffer]);
  },
  pageProgress: (label, percent) => post({ type: 'progress', job: running.job, label, percent }),
});

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// A task of its own in the event loop, so that messages that came before it
// (a cancel) are handled first; then whether the running job is to stop.
const channel = new MessageChannel();
let wake = null;
channel.port1.onmessage = () => wake();
function pageYield() {
  return new Promise((resolve) => {
    wake = () => resolve(cancelled !== null && cancelled === running.job ? 1 : 0);
    channel.port2.postMessage(null);
  });
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'cancel') {
    const index = waiting.findIndex((m) => m.job === message.job);
    if (index >= 0) {
      waiting.splice(index, 1);
      post({ type: 'done', job: message.job, status: 2, message: 'cancelled' });
    } else if (running !== null && running.job === message.job) {
      cancelled = message.job;
    }
    return;
  }
  waiting.push(message);
  if (running === null) pump();
};

async function pump() {
  while (waiting.length > 0) {
    running = waiting.shift();
    let reply;
    try {
      reply = await runJob(await modulePromise, running);
    } catch (error) {
      // The module stopped (out of memory, say): the page starts a new
      // worker.
      const fatal = error instanceof WebAssembly.RuntimeError;
      const what = fatal ? `the page's WebAssembly module stopped, out of memory as a rule (${error.message})`
        : String(error.message || error);
      reply = { status: 1, fatal, message: `${running.file ? running.file.name + ': ' : ''}${what}` };
    }
    const done = { type: 'done', job: running.job, ...reply };
    post(done, done.bytes ? [done.bytes] : []);
    running = null;
    cancelled = null;
  }
}

const stored = new Map(); // file id -> its folder

async function folderOf(Module, file) {
  const FS = Module.FS;
  let folder = stored.get(file.id);
  if (folder === undefined) {
    folder = `/files/${file.id}`;
    FS.mkdirTree(`${folder}/out`);
    FS.writeFile(`${folder}/${file.name}`, new Uint8Array(await file.blob.arrayBuffer()));
    stored.set(file.id, folder);
  }
  FS.chdir(folder);
  return folder;
}

// The converter's command line; its standard streams come back as lines.
function runConverter(Module, args) {
  output.out = [];
  output.err = [];
  const words = new TextEncoder().encode(args.map((a) => a + '\0').join('') + '\0');
  const status = Module.ccall('quarl_web_run', 'number', ['array'], [words]);
  return { status, out: output.out.join('\n'), err: output.err };
}

// The converter's messages without its program name.
function messageOf(lines) {
  return lines.map((line) => line.replace(/^quarl: /, '')).filter((line) => line !== '').join('\n');
}

async function runJob(Module, message) {
  if (message.type === 'forget') {
    const folder = stored.get(message.file.id);
    if (folder !== undefined) {
      Module.FS.chdir('/');
      removeTree(Module.FS, folder);
      stored.delete(message.file.id);
    }
    return { status: 0 };
  }
  const folder = await folderOf(Module, message.file);
  const name = message.file.name;
  switch (message.type) {
    case 'info': {
      const json = runConverter(Module, ['info', '--json', name]);
      if (json.status !== 0) return { status: 1, message: messageOf(json.err) };
      const text = runConverter(Module, ['info', name]);
      return { status: 0, info: JSON.parse(json.out)[0], text: text.out, head: headerBytes(Module.FS, `${folder}/${name}`) };
    }
    case 'view': {
      const [a, b, c, d] = message.numbers || [0, 0, 0, 0];
      output.err = [];
      const status = await Module.ccall('quarl_web_view', 'number',
        ['string', 'string', 'number', 'number', 'number', 'number', 'number'],
        [`${folder}/${name}`, name, message.mode, a, b, c, d], { async: true });
      // What the import said on the way (XIMG palette values clamped),
      // naming the file as the page does.
      const notes = messageOf(output.err).split(`${folder}/`).join('');
      return { status, notes, message: Module.ccall('quarl_web_message', 'string', [], []) };
    }
    case 'tiles':
      return runTiles(Module, folder, message);
    case 'convert': {
      if (message.stream) return convertStreamed(Module, folder, message);
      const target = `out/${message.output}`;
      const run = runConverter(Module, ['convert', name, target, ...(message.options || [])]);
      // The target is named as the page names it; on success the messages
      // are the converter's notes of what it changed.
      const said = messageOf(run.err).split(target).join(message.output);
      if (run.status !== 0) return { status: 1, message: said };
      const bytes = Module.FS.readFile(`${folder}/${target}`);
      Module.FS.unlink(`${folder}/${target}`);
      return { status: 0, message: said, bytes: bytes.buffer };
    }
    default:
      return { status: 1, message: `unknown job ${message.type}` };
  }
}

// The viewer's tiles of one rectangle: the module's rows (reduced by the
// factor) cut into tiles as they come, each made an ImageBitmap once its
// last row is in. A row of tiles is all that is held.
async function runTiles(Module, folder, message) {
  const { factor, rect, tile, first } = message;
  const name = message.file.name;
  const made = [];
  let row = null; // the tile row under way: {index, top, height, tiles: [{width, pixels}]}
  let outWidth = 0;
  let outHeight = 0;
  const finishRow = () => {
    for (let k = 0; k < row.tiles.length; ++k) {
      const t = row.tiles[k];
      const at = [first[0] + k, first[1] + row.index];
      made.push(createImageBitmap(new ImageData(t.pixels, t.width, row.height)).then((bitmap) => {
        post({ type: 'tile', job: message.job, factor, column: at[0], row: at[1], bitmap }, [bitmap]);
      }));
    }
    row = null;
  };
  beginHandler = (width, height) => {
    outWidth = width;
    outHeight = height;
  };
  bandHandler = (rgba, top, rows, width) => {
    for (let r = 0; r < rows; ++r) {
      const y = top + r;
      const index = Math.floor(y / tile);
      if (row === null) {
        const height = Math.min(tile, outHeight - index * tile);
        const tiles = [];
        for (let x = 0; x < width; x += tile) {
          const w = Math.min(tile, width - x);
          tiles.push({ width: w, pixels: new Uint8ClampedArray(w * height * 4) });
        }
        row = { index, top: index * tile, height, tiles };
      }
      const from = rgba.subarray(r * width * 4, (r + 1) * width * 4);
      const inTile = y - row.top;
      for (let k = 0; k < row.tiles.length; ++k) {
        const t = row.tiles[k];
        t.pixels.set(from.subarray(k * tile * 4, (k * tile + t.width) * 4), inTile * t.width * 4);
      }
      if (inTile === row.height - 1) finishRow();
    }
  };
  let status;
  output.err = [];
  try {
    status = await Module.ccall('quarl_web_tiles', 'number',
      ['string', 'string', 'number', 'number', 'number', 'number', 'number'],
      [`${folder}/${name}`, name, factor, ...rect], { async: true });
  } finally {
    beginHandler = null;
    bandHandler = null;
  }
  await Promise.all(made);
  // The import's notes, as a 'view' job gives them.
  const notes = messageOf(output.err).split(`${folder}/`).join('');
  return { status, notes, message: Module.ccall('quarl_web_message', 'string', [], []), width: outWidth, height: outHeight };
}

// The converter's output streamed: its target is a character device (the
// converter writes into one directly, as into /dev/null), whose writes are
// gathered into Blob parts of a few megabytes each, so that no buffer ever
// holds the whole file (the browser keeps large Blobs on disk). A failed
// conversion drops what was written.
let streamDevice = null;
let streamParts = null;
const streamChunkBytes = 8 << 20;
function streamTo() {
  const chunks = [];
  let held = 0;
  return {
    write(bytes) {
      chunks.push(bytes.slice());
      held += bytes.length;
      if (held >= streamChunkBytes) this.fold();
    },
    fold() {
      if (chunks.length === 0) return;
      this.parts.push(new Blob(chunks.splice(0)));
      held = 0;
    },
    parts: [],
  };
}

function convertStreamed(Module, folder, message) {
  const FS = Module.FS;
  if (streamDevice === null) {
    streamDevice = FS.makedev(64, 0);
    FS.registerDevice(streamDevice, {
      open() {},
      close() {},
      read() {
        return 0;
      },
      write(stream, buffer, offset, length) {
        if (streamParts !== null) streamParts.write(buffer.subarray(offset, offset + length));
        return length;
      },
    });
  }
  const target = `out/${message.output}`;
  FS.mkdev(`${folder}/${target}`, 0o666, streamDevice);
  streamParts = streamTo();
  let run;
  try {
    run = runConverter(Module, ['convert', name(message), target, ...(message.options || [])]);
  } finally {
    FS.unlink(`${folder}/${target}`);
  }
  const sink = streamParts;
  streamParts = null;
  if (run.status !== 0) return { status: 1, message: messageOf(run.err).split(target).join(message.output) };
  sink.fold();
  return { status: 0, message: messageOf(run.err), blob: new Blob(sink.parts, { type: 'application/octet-stream' }) };
}

function name(message) {
  return message.file.name;
}

// The first 18 bytes of a file: the nine header words at most.
function headerBytes(FS, path) {
  const stream = FS.open(path, 'r');
  const head = new Uint8Array(18);
  const got = FS.read(stream, head, 0, head.length, 0);
  FS.close(stream);
  return Array.from(head.subarray(0, got));
}

function removeTree(FS, path) {
  for (const entry of FS.readdir(path)) {
    if (entry === '.' || entry === '..') continue;
    const child = `${path}/${entry}`;
    if (FS.isDir(FS.stat(child).mode)) removeTree(FS, child);
    else FS.unlink(child);
  }
  FS.rmdir(path);
}

// The median milliseconds of `repeats` opens and imports of the IMG file at
// `url`, from memory, rows dropped (web/wasm/page_host.cpp).
self.quarlImportTime = async (url, repeats) => {
  const Module = await modulePromise;
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  Module.FS.writeFile('/timed.img', bytes);
  const ms = Module.ccall('quarl_web_import_time', 'number', ['string', 'number'], ['/timed.img', repeats]);
  Module.FS.unlink('/timed.img');
  return ms;
};
