// The one list of leaks that LeakSanitizer ignores, linked into every
// sanitized executable: the app, each test binary and the page fixtures.
//
// Only system libraries are named here, never a function or file of ours.
// These libraries keep caches and thread-local buffers for the life of the
// process (fontconfig's configuration, GTK's and WebKit's type data, the
// D-Bus connection of the accessibility bridge, GLib's main-context
// sources); whether the leak checker finds them unreachable at exit depends
// on how far their worker threads got, which is why they come and go with the
// number of cores.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libsecret-1.so\n"
         "leak:libasound.so\n"
         "leak:libportaudio.so\n";
}
