// The page's paint and layout-shift timings since its load, from buffered performance
// observers: Largest and First Contentful Paint in milliseconds (null when none came) and the
// Cumulative Layout Shift, as the largest session window of shifts not caused by input
// (shifts less than 1 s apart, a window at most 5 s long). One JSON text.
new Promise((resolve) => {
  let lcp = null;
  const shifts = [];
  const observe = (type, take) => {
    try {
      new PerformanceObserver((list) => list.getEntries().forEach(take)).observe({ type, buffered: true });
    } catch (e) {
      // An engine without this entry type measures nothing of it.
    }
  };
  observe("largest-contentful-paint", (entry) => { lcp = entry.renderTime || entry.loadTime || entry.startTime; });
  observe("layout-shift", (entry) => { if (!entry.hadRecentInput) shifts.push(entry); });
  // Buffered entries arrive in a task of their own.
  setTimeout(() => {
    let cls = 0, window = 0, first = 0, last = 0;
    shifts.sort((a, b) => a.startTime - b.startTime).forEach((shift) => {
      if (window > 0 && shift.startTime - last < 1000 && shift.startTime - first < 5000) {
        window += shift.value;
      } else {
        window = shift.value;
        first = shift.startTime;
      }
      last = shift.startTime;
      cls = Math.max(cls, window);
    });
    const paint = performance.getEntriesByName("first-contentful-paint")[0];
    resolve(JSON.stringify({ lcp, fcp: paint ? paint.startTime : null, cls }));
  }, 100);
})
