// The input's pieces for gpxwkt_js_read: Module.gpxwktRead(buffer, size) copies up to `size`
// bytes to memory at `buffer` and returns their number, 0 at the input's end; it throws when
// reading fails, and the error's message becomes Sys_error's text. It answers at once: the
// module has no way to wait (js/api.mjs gives it a source that blocks, or one in memory).
mergeInto(LibraryManager.library, {
  gpxwkt_js_read: function (buffer, size) {
    try {
      return Module.gpxwktRead(buffer, size);
    } catch (e) {
      Module.gpxwktReadError = String(e && e.message !== undefined ? e.message : e);
      return -1;
    }
  },
  // The text as UTF-8, cut to whole characters within `size` bytes with its NUL; the number of
  // bytes written before the NUL.
  gpxwkt_js_read_error: function (buffer, size) {
    return stringToUTF8(Module.gpxwktReadError || '', buffer, size);
  },
});
