// The programs run under node from the command line: their standard
// streams are node's own file descriptors, which are terminals only where
// node's are (a redirected stdout is a file, as it is natively).
Module['onRuntimeInitialized'] = function () {
  if (typeof process !== 'object' || !process.versions || !process.versions.node) return;
  var tty = require('tty');
  for (var fd = 0; fd < 3; ++fd) {
    if (FS.streams[fd]) FS.streams[fd].tty = tty.isatty(fd);
  }
};
