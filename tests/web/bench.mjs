// Figures of the web page, in Debian's chromium on this machine's loopback
// (a benchmark: it reports and asserts nothing):
// - the bytes the intro's page transfers, each file compressed with gzip as
//   a static host sends it (goal: at most 4 MB);
// - the time from opening the page to its first picture (goal: 1.5 s), the
//   median of five loads;
// - the pace of the intro played in real time: wall time over emulated time
//   from the first picture to the program's end (goal: 1.00 +- 0.01), the
//   emulated span from the native headless capture of the same run.
//
// - the processor time of a looping animation (LOOP akt2.fli of the demo
//   medium) in the page, all of the browser's processes and its page's
//   renderer alone, against the native window's under Xvfb in the same run
//   (goal: at most twice the window's), each over ten seconds after two.
//
//   node bench.mjs NATIVE_BUILD WEB_BUILD
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const [nativeBuild, webBuild] = process.argv.slice(2);
const pageDir = path.join(webBuild, 'page');

let sent = 0;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  const file = path.join(pageDir, path.normalize(name));
  if (!file.startsWith(pageDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404).end();
    return;
  }
  const body = zlib.gzipSync(fs.readFileSync(file), { level: 9 });
  sent += body.length;
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
    'Content-Encoding': 'gzip', 'Content-Length': body.length });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;

// The intro's emulated span from its first picture to its end.
const capture = fs.mkdtempSync(path.join(os.tmpdir(), 'quarvel-bench-'));
spawnSync(path.join(nativeBuild, 'apps/quarvel-fli/quarvel-fli'), ['--headless', '--drive',
  `D=${path.join(nativeBuild, 'medium')},ro`, '--cwd', 'D:\\ANI', '--capture', path.join(capture, 'c'), '--', 'intro.dat'],
{ stdio: 'ignore' });
const lines = fs.readFileSync(path.join(capture, 'c', 'timing.tsv'), 'utf8').trim().split('\n').slice(1);
const emulatedMs = Number(lines[lines.length - 1].split('\t')[1]) - Number(lines[0].split('\t')[1]);
fs.rmSync(capture, { recursive: true, force: true });

const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, args, headless: true });
const firsts = [];
let bytes = 0;
for (let i = 0; i < 5; ++i) {
  const context = await browser.newContext();
  const page = await context.newPage();
  sent = 0;
  const start = Date.now();
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('screen').dataset.firstAt, null, { timeout: 30000, polling: 10 });
  firsts.push(Date.now() - start);
  await page.waitForLoadState('networkidle');
  bytes = sent;
  if (i < 4) {
    await context.close();
    continue;
  }
  const held = await page.waitForFunction(() => document.body.dataset.heldAt, null, { timeout: 180000 });
  await held.dispose();
  const wallMs = await page.evaluate(() => Number(document.body.dataset.heldAt) - Number(document.getElementById('screen').dataset.firstAt));
  console.log(`intro in real time: ${(wallMs / 1000).toFixed(3)} s wall over ${(emulatedMs / 1000).toFixed(3)} s emulated = ${(wallMs / emulatedMs).toFixed(4)} (goal 1.00 +- 0.01)`);
  await context.close();
}
// Processor seconds of a process (and of all below it), from /proc.
const tick = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), cpu: (Number(rest[11]) + Number(rest[12])) / tick, comm: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) };
  } catch {
    return null;
  }
}
function tree(root) {
  const all = fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const parent = new Map(all.map((p) => [p, stat(p)]).filter(([, s]) => s).map(([p, s]) => [p, s.ppid]));
  const below = (p) => p === root || (parent.has(p) && parent.get(p) > 1 && below(parent.get(p)));
  return all.filter((p) => parent.has(p) && below(p));
}
function cpuOf(pids) {
  return pids.reduce((n, p) => n + (stat(p)?.cpu || 0), 0);
}
async function share(pids, seconds) {
  const c0 = cpuOf(pids), t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return (cpuOf(pids) - c0) / ((performance.now() - t0) / 1000) * 100;
}
const loopArgs = ['--drive', `D=${path.join(nativeBuild, 'medium')},ro`, '--cwd', 'D:\\ANI', '--', 'LOOP', 'akt2.fli'];

// The native window on an Xvfb of its own.
let windowCpu = null;
const display = ':' + (90 + (process.pid % 100));
const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
await new Promise((r) => setTimeout(r, 1000));
if (xvfb.exitCode === null) {
  const native = spawn(path.join(nativeBuild, 'apps/quarvel-fli/quarvel-fli'), loopArgs,
    { stdio: 'ignore', env: { ...process.env, DISPLAY: display, SDL_AUDIODRIVER: 'dummy' } });
  await new Promise((r) => setTimeout(r, 2000));
  if (native.exitCode === null) windowCpu = await share([native.pid], 10);
  native.kill('SIGTERM');
  await new Promise((r) => native.once('exit', r));
}
xvfb.kill('SIGTERM');

// The same animation in the page, its sound started by a key.
const loopContext = await browser.newContext({ viewport: { width: 1000, height: 800 } });
const loopPage = await loopContext.newPage();
await loopPage.goto(address + '?dos=' + encodeURIComponent('LOOP akt2.fli'));
await loopPage.waitForFunction(() => document.getElementById('screen').dataset.firstAt, null, { timeout: 30000 });
await loopPage.keyboard.press('Shift');
await new Promise((r) => setTimeout(r, 2000));
// The browser runs below this process (playwright starts it).
const browserPids = tree(process.pid).filter((p) => p !== process.pid);
const renderers = browserPids.filter((p) => {
  try {
    return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
});
// The renderer that shows the page is the busiest one.
const before = new Map(renderers.map((p) => [p, stat(p)?.cpu || 0]));
const t0 = performance.now();
const browserCpu = await share(browserPids, 10);
const seconds = (performance.now() - t0) / 1000;
const rendererCpu = Math.max(0, ...renderers.map((p) => ((stat(p)?.cpu || 0) - before.get(p)) / seconds * 100));
const pictures = await loopPage.evaluate(() => Number(document.getElementById('screen').dataset.pictures));
await loopContext.close();
if (windowCpu === null) console.log('the native window could not be measured (no Xvfb, or the window did not open)');
console.log(`looping LOOP akt2.fli: the browser ${browserCpu.toFixed(1)} % of a core (its page's renderer ${rendererCpu.toFixed(1)} %), ` +
  (windowCpu === null ? '' : `the native window ${windowCpu.toFixed(1)} %: ${(browserCpu / windowCpu).toFixed(2)}x (renderer alone ` +
    `${(rendererCpu / windowCpu).toFixed(2)}x; goal <= 2x)`) + `; ${pictures} pictures drawn in the page`);

firsts.sort((a, b) => a - b);
console.log(`bytes transferred for the intro, gzip: ${bytes} (${(bytes / 1e6).toFixed(2)} MB; goal <= 4 MB)`);
console.log(`first picture after opening the page: median ${firsts[2]} ms of ${firsts.join(', ')} (goal <= 1500 ms)`);
await browser.close();
server.close();
