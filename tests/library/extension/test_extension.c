/* A tiny native extension for the external-call tests: numbers, texts, mixed signatures, the
   widest all-number signature and a text result that is null. */
#include <stdio.h>
#include <string.h>

double ext_add(double a, double b) { return a + b; }

double ext_none(void) { return 42.0; }

const char* ext_greet(const char* name) {
  static char text[256];
  snprintf(text, sizeof text, "hello %s", name != NULL ? name : "(null)");
  return text;
}

/* text, number, text, number: every position by its own type */
double ext_mixed(const char* a, double b, const char* c, double d) {
  return (double)strlen(a) * 1000.0 + b * 100.0 + (double)strlen(c) * 10.0 + d;
}

/* one to four numbers, each place weighed apart */
double ext_weigh1(double a) { return a * 3; }
double ext_weigh3(double a, double b, double c) { return a + b * 10 + c * 100; }
double ext_weigh4(double a, double b, double c, double d) { return a + b * 10 + c * 100 + d * 1000; }

/* four numbers, text result */
const char* ext_digits(double a, double b, double c, double d) {
  static char text[64];
  snprintf(text, sizeof text, "%g %g %g %g", a, b, c, d);
  return text;
}

double ext_sum5(double a, double b, double c, double d, double e) { return a + b * 2 + c * 3 + d * 4 + e * 5; }

double ext_sum16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
                 double a9, double a10, double a11, double a12, double a13, double a14, double a15) {
  return a0 + a1 * 2 + a2 * 3 + a3 * 4 + a4 * 5 + a5 * 6 + a6 * 7 + a7 * 8 + a8 * 9 + a9 * 10 + a10 * 11 +
         a11 * 12 + a12 * 13 + a13 * 14 + a14 * 15 + a15 * 16;
}

const char* ext_nothing(void) { return NULL; }

static double calls = 0;
double ext_count(void) { return ++calls; }
