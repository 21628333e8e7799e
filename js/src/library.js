// The input's pieces for gpxwkt_js_read: Module.gpxwktRead(buffer, size) returns the number of
// bytes it copied to memory at `buffer`, or a promise of it; it throws (or rejects) when
// reading fails, and the error's message becomes Sys_error's text.
mergeInto(LibraryManager.library, {
  gpxwkt_js_read: function (buffer, size) {
    function failed(e) {
      Module.gpxwktReadError = String(e && e.message !== undefined ? e.message : e);
      return -1;
    }
    return Asyncify.handleSleep(function (wakeUp) {
      var given;
      try {
        given = Module.gpxwktRead(buffer, size);
      } catch (e) {
        wakeUp(failed(e));
        return;
      }
      if (typeof given === 'number') {
        wakeUp(given);
        return;
      }
      given.then(wakeUp, function (e) { wakeUp(failed(e)); });
    });
  },
  gpxwkt_js_read_error: function (buffer, size) {
    var text = Module.gpxwktReadError || '';
    stringToUTF8(text, buffer, size);
    return Math.min(lengthBytesUTF8(text), size - 1);
  },
});
