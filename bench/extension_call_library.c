/* The native function of the external-call benchmark: two numbers in, one out. */
double bench_ext_add(double a, double b) { return a + b; }
