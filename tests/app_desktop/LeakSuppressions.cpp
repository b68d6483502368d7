// fontconfig keeps, for the life of the process, font patterns that Qt's font
// database leaves it; the leak checker of sanitizer builds is told so.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
