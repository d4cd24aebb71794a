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
let cancelled = null; // the job whose cancel arrived while it ran
let running = null;
const waiting = [];

const modulePromise = createQuarlModule({
  print: (line) => output.out.push(line),
  printErr: (line) => output.err.push(line),
  pageYield,
  pageBegin: (width, height) => post({ type: 'begin', job: running.job, width, height }),
  pageBand: (rgba, top, rows, width) => {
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
    case 'convert': {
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
