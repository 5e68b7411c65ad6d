// Scrolls through the page in steps so that lazily loaded images and sections load, then
// returns to the top. A page that grows while scrolling is followed, up to 60 positions.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const step = Math.max(400, 0.8 * window.innerHeight);
let y = 0;
let steps = 0;
while (y < document.documentElement.scrollHeight && steps < 60) {
  window.scrollTo(0, y);
  y += step;
  steps += 1;
  await wait(150);
}
window.scrollTo(0, 0);
await wait(700);
return Math.max(document.body ? document.body.scrollHeight : 0,
                document.documentElement.scrollHeight);
