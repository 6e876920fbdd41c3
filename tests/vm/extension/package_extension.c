/* A native extension of a packed game's package: initialise and finalise functions that say when
   they run, and a two-number function the game calls by its package name. */
#include <stdio.h>

double pkg_init(void) {
  fprintf(stderr, "native init\n");
  return 0.0;
}

double pkg_final(void) {
  fprintf(stderr, "native final\n");
  return 0.0;
}

double pkg_add(double a, double b) { return a + b; }
