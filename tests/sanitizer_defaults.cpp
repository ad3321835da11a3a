// Sanitizer defaults of everything that runs peer links under the sanitizers:
// the link and session tests, their peer processes and the engine itself. GStreamer and GLib are built
// without frame pointers, so only full (slow) malloc stacks let the leak suppression in tests/lsan.supp
// recognise GLib's load-time buffer; the other suites keep the fast unwinder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
