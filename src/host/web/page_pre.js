// Read into the script of a program's page (before the runtime): what the
// page needs of the runtime's own parts.

// The program's end. Once the program has waited for the browser (for the
// clock, or a file read where it reads), its main returns to the runtime
// that took it up again, not to the one that started it, which saw only
// its first wait (and called quit, which the page ignores): the status it
// returns ends it as a return from main does, telling the page (onExit).
(function () {
  var pageQuit = Module['quit'];
  var waiting = false;
  Module['quit'] = function (status, toThrow) {
    if (Asyncify.currData && !waiting) {
      waiting = true;
      Asyncify.whenDone().then(function (status) {
        exit(status, true);
      });
    }
    if (pageQuit) pageQuit(status, toThrow);
  };
})();

// A File of the browser (one the person opened or dropped) as a read-only
// file of the program's memory whose bytes are read from the File only
// where the program reads them: a disc image is never read into memory
// whole. A read of bytes not yet at hand gives the browser its turn while
// they come (the program's stack is unwound and rewound, as in its waits
// for the clock); the pieces read last stay at hand.
//
//   Module.quarvelFileOnDemand(parentPath, name, file, onRead)
//
// makes the file; onRead(bytes) is told of every piece read from the File.
Module['quarvelFileOnDemand'] = function (parentPath, name, file, onRead) {
  var pieceBytes = 1 << 16;
  var keptPieces = 64;  // 4 MiB at most
  var pieces = new Map();  // piece number -> Uint8Array, the last used last

  function take(number) {
    var piece = pieces.get(number);
    pieces.delete(number);
    pieces.set(number, piece);
    return piece;
  }
  function atHand(first, last) {
    for (var n = first; n <= last; ++n) {
      if (!pieces.has(n)) return false;
    }
    return true;
  }
  // Reads the pieces first..last from the File, in one slice.
  function fetch(first, last) {
    var from = first * pieceBytes, to = Math.min(file.size, (last + 1) * pieceBytes);
    return file.slice(from, to).arrayBuffer().then(function (buffer) {
      if (onRead) onRead(buffer.byteLength);
      var bytes = new Uint8Array(buffer);
      for (var n = first; n <= last; ++n) {
        pieces.delete(n);
        pieces.set(n, bytes.subarray((n - first) * pieceBytes, Math.min(bytes.length, (n - first + 1) * pieceBytes)));
      }
      // The oldest pieces go, never those of the read that waits for them.
      for (var old of pieces.keys()) {
        if (pieces.size <= Math.max(keptPieces, last - first + 1)) break;
        if (old < first || old > last) pieces.delete(old);
      }
    });
  }

  var node = FS.createFile(parentPath, name, {}, true, false);
  node.timestamp = file.lastModified;
  Object.defineProperty(node, 'usedBytes', { get: function () { return file.size; } });
  var ops = Object.assign({}, node.stream_ops);
  var failure = null;
  ops.read = function (stream, buffer, offset, length, position) {
    if (position >= file.size || length <= 0) return 0;
    var n = Math.min(length, file.size - position);
    var first = Math.floor(position / pieceBytes), last = Math.floor((position + n - 1) / pieceBytes);
    // A read that waited comes back rewinding: it takes what was read.
    if (Asyncify.state === Asyncify.State.Rewinding) {
      Asyncify.handleSleep(function () {});
      if (failure) {
        failure = null;
        throw new FS.ErrnoError(29);  // EIO
      }
    }
    if (!atHand(first, last)) {
      Asyncify.handleSleep(function (wakeUp) {
        fetch(first, last).then(function () { wakeUp(0); }, function (e) {
          failure = e;
          wakeUp(0);
        });
      });
      // Unwinding: the read is made again once the bytes are here.
      return 0;
    }
    var done = 0;
    for (var p = first; p <= last; ++p) {
      var piece = take(p);
      var start = p === first ? position - p * pieceBytes : 0;
      var end = Math.min(piece.length, position + n - p * pieceBytes);
      buffer.set(piece.subarray(start, end), offset + done);
      done += end - start;
    }
    return done;
  };
  node.stream_ops = ops;
  return node;
};
