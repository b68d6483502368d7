// Linked into every test binary of the thread sanitizer build.
//
// GLib's mutexes and conditions are futexes, and GStreamer hands buffers,
// samples and messages between its threads through queues, buffer pools and
// a bus built on them and on atomics, all in code the sanitizer does not
// instrument. It sees none of that synchronisation, so a block that GLib or
// GStreamer allocates, fills or frees on one thread and another thread then
// touches looks like a race. Reports with a frame in those two libraries are
// dropped: the accesses GLib and GStreamer make themselves (through malloc,
// free, memcpy, ...) and, rarely, our code called directly by them (the bus
// handler). Our code called from a streaming thread through appsink, and
// every access between our own threads, is still checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgstreamer-1.0.so\n";
}

// A longer access history, so that the stack of an access by GStreamer on a
// busy streaming thread can still be restored and matched above.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "history_size=7";
}
