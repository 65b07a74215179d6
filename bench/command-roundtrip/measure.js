// Shared by the program's probe and the floor page, so that both time their
// calls with the same loop. performance.now() resolves 20 microseconds only in
// a cross-origin isolated page (whole milliseconds otherwise); both pages are
// served with the headers that make them so.
async function measureRoundTrips(call, calls, warmup) {
  for (let i = 0; i < warmup; i++) await call();
  const samples = new Float64Array(calls);
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await call();
    samples[i] = performance.now() - start;
  }
  return Array.from(samples);
}

function settle(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
