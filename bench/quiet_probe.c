/* Probes of the processor for the benchmarks' timing (common.py): eight
   independent multiply-add chains keep the core's units busy and slow down
   when another thread shares the core; one dependent chain is bound by the
   latency of each operation and hardly does. Built without vectorisation so
   that the work is the same wherever it is compiled. */
double throughput_chains(long n) {
  double a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (long i = 0; i < n; ++i)
    for (int j = 0; j < 8; ++j) a[j] = a[j] * 0.9999999 + 1e-9;
  return a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7];
}

double latency_chain(long n) {
  double x = 1.0;
  for (long i = 0; i < n; ++i) x = x * 0.9999999 + 1e-9;
  return x;
}
