// Leaks that the leak checker finds in the libraries under the native windows
// (caches they keep for the life of the process), not in our code. They are
// suppressed for this test binary only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}
