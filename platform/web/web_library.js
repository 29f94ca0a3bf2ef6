// The web device's calls into the page (platform/web/web_device.cpp). They go
// to Module.web, the page's side (index.html): its canvas, the queue its input
// handlers fill, and its wait. Two calls yield to the browser (ASYNCIFY
// imports, scripts/build-web): qsurvey_web_wait, which returns when an input is
// queued or the time is up, and fdatasync, which returns when the data file's
// bytes are on the server.
mergeInto(LibraryManager.library, {
  // Waking the program runs it on from where it waited, up to its next wait or
  // its end; its end is exit(), which ends by throwing ExitStatus (the page has
  // had it by onExit): that is no error of the page's.
  $qsurvey_resume: function(wakeUp) {
    return function(value) {
      try {
        wakeUp(value);
      } catch (e) {
        if (!(e instanceof ExitStatus)) throw e;
      }
    };
  },

  qsurvey_web_now: function() { return performance.now(); },
  qsurvey_web_open: function(width, height) { Module.web.open(width, height); },
  qsurvey_web_begun: function() { return Module.web.begun ? 1 : 0; },
  // The frame shown from where it is in the module's memory, through a view
  // made for this call: no copy. Rows top.. are the ones that changed.
  qsurvey_web_show: function(rgba, width, height, top, rows) {
    Module.web.show(new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height, top, rows);
  },
  qsurvey_web_next_event: function(event) {
    var e = Module.web.queue.shift();
    if (!e) return 0;
    for (var i = 0; i < 4; i++) HEAP32[(event >> 2) + i] = e[i] | 0;
    return 1;
  },
  qsurvey_web_wait__deps: ['$Asyncify', '$qsurvey_resume'],
  qsurvey_web_wait: function(milliseconds) {
    return Asyncify.handleSleep(function(wakeUp) { Module.web.wait(milliseconds, qsurvey_resume(wakeUp)); });
  },
  qsurvey_web_close: function(whole) { Module.web.close(whole !== 0); },
  // The program waits for keys (1) or no longer does (0): the page's keypad.
  qsurvey_web_keys: function(wanted) { Module.web.keys(wanted !== 0); },

  // fdatasync as it means on Linux: the file's data are on their storage when
  // it returns. emscripten's own does nothing; this one asks the file system
  // the file is on to sync (the page's for the data file sends the bytes to the
  // server and waits for its answer), and fails with EIO when that fails.
  __syscall_fdatasync__deps: ['$Asyncify', '$SYSCALLS', '$qsurvey_resume'],
  __syscall_fdatasync: function(fd) {
    var stream;
    try {
      stream = SYSCALLS.getStreamFromFD(fd);
    } catch (e) {
      return -e.errno;
    }
    return Asyncify.handleSleep(function(wakeUp) {
      var mount = stream.node.mount;
      if (!mount.type.syncfs) return wakeUp(0);
      var wake = qsurvey_resume(wakeUp);
      mount.type.syncfs(mount, false, function(error) { wake(error ? -29 : 0); });  // EIO
    });
  },
});
