// Sanitizer_Options: the sanitizer runtime's defaults for every executable of the sanitizer build.
//
// intercept_tls_get_addr=0: the runtime of this compiler (GCC 12's, as of LLVM before 17) takes a
// dynamic TLS block whose start lies 16 bytes into a page for the header glibc dropped in 2.25
// and reads the two words before it as the block's place and size. The GL driver's libraries
// (Mesa, LLVM) hold their thread data in dynamic TLS, and where their blocks land depends on the
// environment's size, so the leak check's stop-the-world tracer crashed at exit now and then
// ("Tracer caught signal 11") after the test itself had passed. Without the interceptor glibc's
// own dynamic TLS blocks are ordinary heap blocks the threads' descriptors reach, so the leak
// check still sees what they point to.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
