// The module's calls into the worker (web/worker.js), which sets the hooks
// pageYield, pageBegin, pageBand and pageProgress on the module object.
mergeInto(LibraryManager.library, {
  // Lets the worker's event loop run (a cancel message may be waiting);
  // resolves to 1 when the page asked to cancel. Asyncify unwinds the
  // module's stack meanwhile.
  quarl_web_yield__sig: 'i',
  quarl_web_yield: function () {
    return Asyncify.handleAsync(function () {
      return Module['pageYield']();
    });
  },
  quarl_web_begin__sig: 'vii',
  quarl_web_begin: function (width, height) {
    Module['pageBegin'](width, height);
  },
  quarl_web_band__sig: 'viiii',
  quarl_web_band: function (rgba, top, rows, width) {
    Module['pageBand'](HEAPU8.subarray(rgba, rgba + rows * width * 4), top, rows, width);
  },
  quarl_web_progress__sig: 'vii',
  quarl_web_progress: function (label, percent) {
    Module['pageProgress'](UTF8ToString(label), percent);
  },
});
