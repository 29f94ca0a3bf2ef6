// The web device's calls into the page (platform/web/web_device.cpp). They go
// to Module.web, the page's side (index.html): its canvas, the queue its input
// handlers fill, and its wait. qsurvey_web_wait is the one call that yields to
// the browser (an ASYNCIFY import): it returns when an input is queued or the
// time is up.
mergeInto(LibraryManager.library, {
  qsurvey_web_now: function() { return performance.now(); },
  qsurvey_web_open: function(width, height) { Module.web.open(width, height); },
  qsurvey_web_begun: function() { return Module.web.begun ? 1 : 0; },
  qsurvey_web_show: function(rgba, width, height) {
    Module.web.show(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
  },
  qsurvey_web_next_event: function(event) {
    var e = Module.web.queue.shift();
    if (!e) return 0;
    for (var i = 0; i < 4; i++) HEAP32[(event >> 2) + i] = e[i] | 0;
    return 1;
  },
  qsurvey_web_wait__deps: ['$Asyncify'],
  qsurvey_web_wait: function(milliseconds) {
    return Asyncify.handleSleep(function(wakeUp) { Module.web.wait(milliseconds, wakeUp); });
  },
  qsurvey_web_close: function() { Module.web.close(); },
});
