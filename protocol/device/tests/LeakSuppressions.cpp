// libx264 and libx265 keep a few parameter strings that FFmpeg 5.1's wrappers never hand back; they are the
// libraries' own and would otherwise fail every leak check of a test that encodes.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx264.so\nleak:libx265.so\n"; }
