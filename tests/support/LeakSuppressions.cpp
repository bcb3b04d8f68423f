// Leaks inside outside libraries that the tests cannot free, read by LeakSanitizer when the
// tests are built with it (ignored otherwise): libx265 keeps a block after its encoder is
// closed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
