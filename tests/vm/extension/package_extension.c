/* A native extension of a packed game's package: initialise and finalise functions that say when
   they run, a two-number function the game calls by its package name, and one that crashes. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

double pkg_init(void) {
  fprintf(stderr, "native init\n");
  return 0.0;
}

double pkg_final(void) {
  fprintf(stderr, "native final\n");
  return 0.0;
}

double pkg_add(double a, double b) { return a + b; }

/* A native function that crashes, for the crash report's stack. */
double pkg_crash(void) {
  raise(SIGSEGV);
  return 0.0;
}

/* The length of a text; -1 if it came as a null pointer. */
double pkg_text_len(const char* text) { return text != NULL ? (double)strlen(text) : -1.0; }

/* Exported only under the builtin routines' mangled signature: (result, self, other, count, args). */
struct PkgValue {
  double val;
  unsigned flags;
  unsigned kind;
};
void pkg_builtin(struct PkgValue* result, void* self, void* other, int argc, struct PkgValue* args)
    __asm__("_Z11pkg_builtinR6RValueP9CInstanceS2_iPS_");
void pkg_builtin(struct PkgValue* result, void* self, void* other, int argc, struct PkgValue* args) {
  (void)self;
  (void)other;
  result->val = argc * 100.0 + (argc > 0 && args[0].kind == 0 ? args[0].val : 0.0);
  result->flags = 0;
  result->kind = 0;
}
